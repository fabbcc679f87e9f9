// Media in the transcript: the measures of image bubbles, grids, file cards and voice clips,
// what lies under the pointer, and a transcript over the fake service on loopback that loads
// each picture once, opens a file through the opened-file cache and starts a clip.
#include "app/core/image/network_image_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/logic/attachments/media_rules.h"
#include "app/core/files/open_file_cache.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/features/chat/presentation/media/file_badge_glyphs.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/features/chat/presentation/media/media_block_layout.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/features/chat/presentation/media/transcript_media_library.h"
#include "app/features/chat/presentation/selection/selection_bar.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "platform/async/completer.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"

#include <QDBusConnection>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::spinUntil;

// A media source that answers with empty state, so a layout measured against it depends on the
// fragment, the window width and two inputs the tests control: the probed size and the pixel
// ratio.
class MediaStubSource : public TranscriptMediaSource {
public:
    MediaImageState image(const MediaFragment&, int) override { return {}; }
    std::optional<QSize> probedSize(const MediaFragment& f) const override
    {
        // Only the address "probed" has a known size, so any other image without dimensions leaves
        // the layout to its fallback shape.
        return f.url == "probed" ? std::optional<QSize>(QSize(200, 400)) : std::nullopt;
    }
    VoiceClipState voice(const QString&) const override { return {}; }
    FileFooterState fileFooter(const Message&, const MediaFragment&, int) override { return {}; }
    std::optional<double> uploadFraction(const QString&) const override { return std::nullopt; }
    double devicePixelRatio() const override { return dpr; }
    double dpr = 1;
};

// Builds a message in the one chat "c1". The id has to be one character followed by digits,
// because the time is read from it, and the sender "me" must match the ownUserId that show() sets
// for a row to count as the user's own.
Message mediaMessage(const QString& id, std::vector<Fragment> fragments, const QString& sender = "p")
{
    Message m;
    m.id = id;
    m.chatId = "c1";
    m.senderId = sender;
    m.senderDisplayName = sender == "me" ? QString("Me") : QString("Pat");
    // One minute per id number keeps messages in id order: "m2" lies 60,000 ms after "m1". An id
    // whose tail is not a number adds nothing, since toInt() returns 0.
    m.emittedAt = 1'765'000'000'000 + id.mid(1).toInt() * 60'000;
    m.fragments = std::move(fragments);
    return m;
}

// Leaving out width and height makes an image of unknown size, which is what sends the layout to
// the probe. The name is the part after the last slash, so "/files/p1/wide.png" becomes "wide.png"
// and "a" stays "a".
MediaFragment mediaImage(const QString& url, std::optional<int64_t> w = {}, std::optional<int64_t> h = {})
{
    return {.kind = "image", .url = url, .name = url.section('/', -1), .mime = "image/png", .width = w, .height = h};
}

MediaFragment mediaFile(const QString& url, const QString& name, int64_t size, const QString& mime = "application/pdf")
{
    return {.kind = "file", .url = url, .name = name, .mime = mime, .size = size};
}

// Lays the message out as a received one, with an available width 100 below the window's. A window
// of 400 therefore leaves 300, which is how the narrow file card is tested.
MediaBlockLayout mediaLayoutOf(const Message& m, MediaStubSource& source, int window = 1000)
{
    return MediaBlockLayout(m, computeBubbleContent(m), false, window, window - 100, AppPalette::light(), false, &source, false);
}

TEST(MediaBlockLayoutTest, ImageBoxesFollowTheirDimensionsThenTheProbe)
{
    MediaStubSource source;
    struct Case {
        MediaFragment image;
        double dpr;
        QSize box;
    };
    // In order: 4000 x 3000 shrinks to the 320 x 240 limit; 40 x 20 grows by 2.4 to the least
    // width of 96, giving 96 x 48; no size at all gives the 4:3 box of 320 x 240; and the probed
    // 200 x 400 is held by the height limit, 240 / 400 = 0.6, so its width is 120.
    const Case cases[] = {{mediaImage("a", 4000, 3000), 2, {320, 240}},
                          {mediaImage("b", 40, 20), 1, {96, 48}},
                          {mediaImage("c"), 1, {320, 240}},
                          {mediaImage("probed"), 1, {120, 240}}};
    for (const Case& c : cases) {
        // The ratio has to be set before the layout is built, because the boxes are already fixed
        // when the constructor returns.
        source.dpr = c.dpr;
        const MediaBlockLayout layout = mediaLayoutOf(mediaMessage("m1", {Fragment(c.image)}), source);
        ASSERT_EQ(layout.elements().size(), 1u);
        EXPECT_EQ(layout.elements()[0].box.size(), c.box) << c.image.url.toStdString();
    }
}

TEST(MediaBlockLayoutTest, StacksPutTheGridThenOneFileCardHoldingTheCaption)
{
    MediaStubSource source;
    // Two 78 px tiles with a gap of 4 put the second tile at x = 82 and the file row at y = 82.
    // The size 1536 / 1024 shows as "1.5KB", written without a space here, unlike the history
    // placeholder's line.
    const Message m = mediaMessage("m2", {Fragment(mediaImage("i0", 10, 10)), Fragment(mediaImage("i1", 10, 10)),
                                          Fragment(mediaFile("f", "plan.pdf", 1536)), Fragment(TextFragment{"Look at this"})});
    const MediaBlockLayout layout = mediaLayoutOf(m, source);
    ASSERT_EQ(layout.elements().size(), 3u);
    EXPECT_EQ(layout.elements()[0].box, QRect(0, 0, 78, 78));
    EXPECT_EQ(layout.elements()[1].box, QRect(82, 0, 78, 78));
    const auto& row = layout.elements()[2];
    EXPECT_EQ(row.kind, MediaBlockLayout::ElementKind::fileRow);
    EXPECT_EQ(row.box.top(), 78 + 4);
    EXPECT_EQ(row.attachmentIndex, 2); // the file rows count on after the images
    EXPECT_EQ(row.sizeText, "1.5KB");
    EXPECT_EQ(layout.captionText(), "Look at this");
    EXPECT_GT(layout.size().height(), row.box.bottom() + 20); // the caption sits inside the card
    // The second tile is the second image; the gap between tiles is no attachment.
    EXPECT_EQ(layout.mediaIndexAt(QPoint(100, 40)), 1);
    // x = 80 lies between the first tile's last column, 77, and the second tile's first, 82, so
    // the answer is -1 and not the nearer tile.
    EXPECT_EQ(layout.mediaIndexAt(QPoint(80, 40)), -1);
    EXPECT_EQ(layout.mediaIndexAt(row.box.center()), 2);
}

// The short name is held up at 200 and the 200-letter one is held down at 340. The same long name
// in a 400 window gets 272, so the window can lower the upper bound. A clip is checked against its
// own range of 120 to 280.
TEST(MediaBlockLayoutTest, FileCardsStayBetween200And340WideAndClipsHaveTheirLength)
{
    MediaStubSource source;
    const MediaBlockLayout small = mediaLayoutOf(mediaMessage("m3", {Fragment(mediaFile("f", "a.pdf", 10))}), source);
    EXPECT_EQ(small.elements()[0].box.width(), 200);
    EXPECT_EQ(small.elements()[0].kind, MediaBlockLayout::ElementKind::fileCard);
    const MediaBlockLayout wide =
        mediaLayoutOf(mediaMessage("m4", {Fragment(mediaFile("f", QString(200, 'w') + ".pdf", 10))}), source);
    EXPECT_EQ(wide.elements()[0].box.width(), 340);
    const MediaBlockLayout narrow =
        mediaLayoutOf(mediaMessage("m5", {Fragment(mediaFile("f", QString(200, 'w') + ".pdf", 10))}), source, 400);
    EXPECT_EQ(narrow.elements()[0].box.width(), 272);
    MediaFragment clip{.kind = "audio", .url = "v.wav", .duration = 2500};
    const MediaBlockLayout voice = mediaLayoutOf(mediaMessage("m6", {Fragment(clip)}), source);
    EXPECT_EQ(voice.elements()[0].kind, MediaBlockLayout::ElementKind::audio);
    // The 2500 ms clip reads 3 seconds, not 2, followed by the double prime sign U+2033.
    EXPECT_EQ(voice.elements()[0].sizeText, QString("3") + QChar(0x2033));
    EXPECT_GE(voice.elements()[0].box.width(), 120);
    EXPECT_LE(voice.elements()[0].box.width(), 280);
}

// Makes a picture whose middle half in each direction is darker than the rest. For 800 x 600 the
// dark part covers x 200 to 599 and y 150 to 449, and its place in a scaled copy tells cropping
// from squashing.
QByteArray mediaPng(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QPainter p(&image);
    p.fillRect(QRect(w / 4, h / 4, w / 2, h / 2), color.darker(150));
    p.end();
    return testsupport::pngBytes(image);
}

// Audio output without sound: play() records the address and then waits until the test completes
// `pending`, so a test decides when, and whether, a clip has started. Positions are sent by
// emitting the signal from the test.
class MediaTestAudio : public AudioOutput {
public:
    Task<bool> play(QString url) override
    {
        played.append(url);
        pending = std::make_shared<Completer<bool>>();
        // The coroutine keeps its own reference to the completer. A later play() replaces
        // `pending`, and without this copy the completer being awaited could be destroyed while
        // the coroutine is suspended.
        auto p = pending;
        co_return co_await p->future();
    }
    void stop() override
    {
        // Ends a waiting play() with false. Before the first play() there is no completer, so the
        // check makes stop() do nothing then.
        if (pending) pending->complete(false);
    }
    QStringList played;
    std::shared_ptr<Completer<bool>> pending;
};

// The window the transcript tests run in. The view fills it without margins, and the 760 x 900
// size decides which rows fit, so changing it can change which rows are realised and what gets
// loaded.
class MediaTranscriptHost : public ThemeScope {
public:
    MediaTranscriptHost()
    {
        setTheme(AppTheme::light());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new TranscriptView(this);
        layout->addWidget(view);
        resize(760, 900);
    }
    void use(const AppTheme& theme)
    {
        setTheme(theme);
        // Repaints at once instead of waiting for the event loop, so a screen saved straight after
        // the switch already has the new colours.
        view->viewport()->repaint();
    }
    TranscriptView* view;
};

// Wires a real image cache, opened-file cache, clip player and media library to a transcript view,
// with the fake service at the far end and recorded audio in place of sound. Tests call show()
// with messages and then look at the requests made, the state the library reports, or what a click
// caused.
class MediaTranscriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths are relative in the messages and are resolved against the fake service's
        // origin. The pictures differ in shape, 4:3 and 1:2, so a wrong box shows up in the
        // measures.
        fake.route("GET", "/files/p1/wide.png").reply(FakeResponse::status(200, mediaPng(800, 600, QColor("#2E6F95")), "image/png"));
        fake.route("GET", "/files/p2/tall.png").reply(FakeResponse::status(200, mediaPng(300, 600, QColor("#C4534E")), "image/png"));
        for (int i = 0; i < 4; ++i)
            fake.route("GET", QString("/files/t%1/tile.png").arg(i))
                .reply(FakeResponse::status(200, mediaPng(200, 200, QColor::fromHsv(i * 80, 120, 200)), "image/png"));
        fake.route("GET", "/files/broken/x.png").reply(FakeResponse::status(404));
        // The route is kept so tests can count how often the file was really fetched through
        // calls().
        fileRoute = &fake.route("GET", "/files/d1/agenda.pdf").reply(FakeResponse::status(200, QByteArray(3000, 'p'), "application/pdf"));
        // Both caches live in the test's own temporary directory, so each test begins with nothing
        // cached and the request counts start from zero.
        images = std::make_shared<NetworkImageCache>(tmp.filePath("images"));
        files = std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = tmp.filePath("open_files"), .mediaOrigin = fake.origin()});
        playback = std::make_shared<VoicePlayback>(audio);
        clips = std::make_shared<VoiceClips>(*playback);
        library = new TranscriptMediaLibrary({.images = images,
                                              .files = files,
                                              .clips = clips,
                                              .mediaOrigin = fake.origin(),
                                              .downloads = [this] { return downloads; },
                                              .chats = [] { return QList<Chat>{}; }},
                                             host.view);
        host.view->setMediaSource(library);
        connectTranscriptMediaActions(host.view, library, files, clips);
        // `changed` needs only a repaint, while `measuresChanged` means a box may have another
        // size, as when a probe comes in, so the rows' measurements have to be thrown away. With a
        // plain repaint the tall picture would keep its guessed 4:3 box.
        QObject::connect(library, &TranscriptMediaLibrary::changed, host.view, [this] { host.view->viewport()->update(); });
        QObject::connect(library, &TranscriptMediaLibrary::measuresChanged, host.view, [this] { host.view->invalidateMeasurements(); });
        host.show();
        // Rows are realised and pictures requested as the view paints, so the window must be
        // exposed before a test begins.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    void show(QList<Message> messages)
    {
        TranscriptRows rows;
        // The size must be read before the list is moved on the next line; afterwards it would no
        // longer give the number of messages.
        rows.splitIndex = messages.size();
        rows.messages = std::move(messages);
        rows.ownUserId = "me";
        rows.peerId = QString("p");
        host.view->setRows(std::move(rows));
        // Lets the pending layout and paint events run, so callers can ask for realised rows as
        // soon as show() returns.
        QApplication::processEvents();
    }
    // The element's centre in viewport coordinates.
    QPoint centreOf(const QString& rowKey, int element)
    {
        // The row must be realised, because realisedLayout() gives null for one that is not and
        // the pointer is used unchecked. Element boxes are relative to their row, so the row's top
        // is added to reach viewport coordinates.
        const TranscriptRowLayout* row = host.view->realisedLayout(rowKey);
        const QRect geometry = host.view->realisedRowGeometry().value(rowKey);
        return row->mediaBlock()->elements().at(element).box.center() + QPoint(0, geometry.top());
    }

    // Members are destroyed in reverse order: the window goes first, then the players and caches,
    // then the fake service, and this directory last. Keep that order when adding members, so
    // nothing still in use loses its files or its service.
    QTemporaryDir tmp;
    FakeChatService fake;
    FakeChatService::Route* fileRoute = nullptr;
    std::shared_ptr<NetworkImageCache> images;
    std::shared_ptr<OpenFileCache> files;
    std::shared_ptr<MediaTestAudio> audio = std::make_shared<MediaTestAudio>();
    std::shared_ptr<VoicePlayback> playback;
    std::shared_ptr<VoiceClips> clips;
    TranscriptMediaLibrary* library = nullptr;
    std::vector<DownloadItem> downloads;
    MediaTranscriptHost host;
};

// One message of each media form: a picture with its size, one without, a captioned grid of four,
// a single file, two files together and a clip. Tests look rows up by these ids, and the clip has
// to stay last because the voice test reads it with messages.last().
QList<Message> mediaConversation()
{
    MediaFragment voice{.kind = "audio", .url = "/files/v1/voice.wav", .name = "voice.wav", .mime = "audio/wav", .duration = 2400};
    return {mediaMessage("m1", {Fragment(mediaImage("/files/p1/wide.png", 800, 600))}),
            mediaMessage("m2", {Fragment(mediaImage("/files/p2/tall.png"))}, "me"),
            mediaMessage("m3", {Fragment(mediaImage("/files/t0/tile.png")), Fragment(mediaImage("/files/t1/tile.png")),
                                Fragment(mediaImage("/files/t2/tile.png")), Fragment(mediaImage("/files/t3/tile.png")),
                                Fragment(TextFragment{"The whole team on day two"})}),
            mediaMessage("m4", {Fragment(mediaFile("/files/d1/agenda.pdf", "agenda.pdf", 3000))}),
            mediaMessage("m5", {Fragment(mediaFile("/files/d2/numbers.xlsx", "Quarterly numbers.xlsx", 120'000, "application/vnd.ms-excel")),
                                Fragment(mediaFile("/files/d3/notes.md", "release-notes.md", 800, "text/markdown"))}, "me"),
            mediaMessage("m6", {Fragment(voice)})};
}

TEST_F(MediaTranscriptTest, PicturesLoadOnceAndAPictureWithoutSizeTakesItsProbedShape)
{
    show(mediaConversation());
    // The probed size exists only after the picture has come in, and the bubble's box is checked
    // after that.
    spinUntil([&] { return library->probedSize(mediaImage("/files/p2/tall.png")).has_value(); });
    // The conversation names six pictures: the wide one, the tall one and four tiles. The result
    // is not asserted, so running out of time here simply goes on to the checks below.
    spinUntil([&] { return fake.requests().size() >= 6; });
    QApplication::processEvents();
    ASSERT_TRUE(host.view->realisedLayout("m2"));
    const QRect tall = host.view->realisedLayout("m2")->mediaBlock()->elements()[0].box;
    EXPECT_EQ(tall.height(), 240);
    EXPECT_EQ(tall.width(), 120); // 1 : 2, no longer the 4:3 guess
    // Another paint asks the library for the same pictures again, and the counts below show that
    // it causes no new request.
    host.view->viewport()->repaint();
    EXPECT_EQ(fake.requests("GET", "/files/p2/tall.png").size(), 1u);
    EXPECT_EQ(fake.requests("GET", "/files/t0/tile.png").size(), 1u);
    // A distance far beyond the content's height brings the view to its top, where the first
    // picture is.
    host.view->scrollByPixels(-100000);
    // The first picture starts loading once it is painted at the top.
    host.view->viewport()->repaint();
    spinUntil([&] { return !library->image(mediaImage("/files/p1/wide.png", 800, 600), 320).image.isNull(); });
    host.view->viewport()->repaint();
    saveScreen(host, "chat-media-image");
}

// A bubble is painted from a copy at its shown size, cropped to cover it: made on a worker from
// the decoded picture, which stands in until it comes.
TEST_F(MediaTranscriptTest, APictureComesAtItsShownSizeCroppedToCoverTheBox)
{
    const MediaFragment wide = mediaImage("/files/p1/wide.png", 800, 600);
    const QSize box(300, 100);
    // No message is shown in this test, so it is the image() call itself that starts the load; the
    // repeated calls then wait for it.
    ASSERT_TRUE(spinUntil([&] { return !library->image(wide, 300).image.isNull(); }));
    // This first shownImage() call is also what asks for the copy. The wait below repeats it until
    // the answer has the size of the box.
    EXPECT_NE(library->shownImage(wide, box, false).image.size(), box) << "the decoded picture until the copy is made";
    ASSERT_TRUE(spinUntil([&] { return library->shownImage(wide, box, false).image.size() == box; }));
    // To cover 300 x 100, the 800 x 600 picture is scaled by 0.375 to 300 x 225, and the middle
    // 100 rows are kept. The dark part then spans x 75 to 225 and runs past both the top and the
    // bottom. Squashed to the box it would cover only rows 25 to 75, and the checks at y = 4 and y
    // = 95 would fail.
    const QImage shown = library->shownImage(wide, box, false).image;
    // The limit lies between the two shades: the plain colour has a value of 149, the dark one
    // about 99, and darker(125) gives about 119, which leaves room for blending at the edges.
    const auto dark = [&](int x, int y) { return QColor(shown.pixel(x, y)).value() < QColor("#2E6F95").darker(125).value(); };
    // The picture's dark middle (its middle half each way) fills the box's height once cropped;
    // squashed whole it would reach only the middle half of it.
    EXPECT_TRUE(dark(150, 4));
    EXPECT_TRUE(dark(150, 95));
    EXPECT_FALSE(dark(10, 50));
    EXPECT_FALSE(dark(290, 50));
    EXPECT_EQ(fake.requests("GET", "/files/p1/wide.png").size(), 1u);
}

TEST_F(MediaTranscriptTest, ABrokenPictureIsRetriedOnceAutomaticallyThenOffersATap)
{
    // The retry delay runs on this clock and passes only when the test advances it, while the
    // requests still travel in real time through spinUntil(). The clock must be in place before
    // the picture first fails, or the delay would be set on the real one.
    VirtualClock clock;
    ScopedClock use(clock);
    const MediaFragment broken = mediaImage("/files/broken/x.png", 400, 300);
    int changes = 0;
    QObject::connect(library, &TranscriptMediaLibrary::changed, [&] { ++changes; });
    show({mediaMessage("m1", {Fragment(broken)})});
    const int px = 320; // the box is 320 x 240 at ratio 1
    ASSERT_TRUE(spinUntil([&] { return changes >= 1; })); // the first failure came in
    // After the first failure the library reports neither a picture nor a failure, so the bubble
    // does not offer a tap while a retry is still to come.
    EXPECT_FALSE(library->image(broken, px).failed); // the placeholder while the retry waits
    clock.advance(TranscriptMediaLibrary::kRetryDelayMs - 1);
    // A condition that is never true just runs the event loop for the given time. A request sent
    // too early gets the chance to arrive and be counted.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(fake.requests("GET", "/files/broken/x.png").size(), 1u);
    clock.advance(1); // two seconds after the failure
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/files/broken/x.png").size() >= 2; }));
    // The second request going out is not enough to check for; `retryable` turns true once that
    // one has failed as well.
    ASSERT_TRUE(spinUntil([&] { return library->image(broken, px).retryable; }));
    EXPECT_EQ(fake.requests("GET", "/files/broken/x.png").size(), 2u);
    // No third automatic try: a tap retries.
    clock.advance(10 * TranscriptMediaLibrary::kRetryDelayMs);
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(fake.requests("GET", "/files/broken/x.png").size(), 2u);
    // An explicit retry sends a request straight away, without the clock moving.
    library->retry(broken);
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/files/broken/x.png").size() >= 3; }));
}

TEST_F(MediaTranscriptTest, APictureShownFromItsLocalCopyIsNotRetried)
{
    VirtualClock clock;
    ScopedClock use(clock);
    fake.route("GET", "/files/g1/gone.png").reply(FakeResponse::status(500));
    const QString local = tmp.filePath("sent.png");
    {
        // The inner scope closes the file before the message is shown, so the picture is
        // completely on disk when the library reads it.
        QFile out(local);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(mediaPng(400, 300, QColor("#C29249")));
    }
    MediaFragment kept = mediaImage("/files/g1/gone.png", 400, 300);
    kept.localPath = local;
    show({mediaMessage("m1", {Fragment(kept)})});
    const int px = 320;
    // The remote address is still tried once although a local copy exists; the copy is used when
    // that try fails.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/files/g1/gone.png").size() == 1; }));
    spinUntil([] { return false; }, 100);
    // A retry could come from the delay running out or from a paint asking again, so the test does
    // both: ten delays pass, and then the view is painted three times.
    clock.advance(10 * TranscriptMediaLibrary::kRetryDelayMs);
    for (int i = 0; i < 3; ++i) host.view->viewport()->repaint();
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(fake.requests("GET", "/files/g1/gone.png").size(), 1u) << "retried while the local copy shows";
    EXPECT_FALSE(library->image(kept, px).image.isNull()) << "the local copy stands in";
    EXPECT_FALSE(library->image(kept, px).failed);
    // The bubble counts as whole, so a click on it has nothing to retry.
    EXPECT_FALSE(library->isBroken(kept));
}

// Grid tiles: a remote picture decoded as a cover thumbnail (short side 78 at the ratio), each
// address fetched once; a failing address gives the broken tile at once, with no retry, or the
// local copy when the message has one.
TEST_F(MediaTranscriptTest, GridTilesAreCoverThumbnailsFetchedOnceAndBrokenWithoutRetry)
{
    VirtualClock clock;
    ScopedClock use(clock);
    fake.route("GET", "/files/w1/wide.png").reply(FakeResponse::status(200, mediaPng(400, 300, QColor("#6F8E5D")), "image/png"));
    fake.route("GET", "/files/w2/gone.png").reply(FakeResponse::status(500));
    const QString local = tmp.filePath("kept.png");
    {
        QFile out(local);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(mediaPng(300, 600, QColor("#C29249")));
    }
    const MediaFragment wide = mediaImage("/files/w1/wide.png");
    const MediaFragment broken = mediaImage("/files/broken/x.png");
    MediaFragment kept = mediaImage("/files/w2/gone.png");
    kept.localPath = local;
    // Several pictures in one message form a grid, and its tiles go through thumbnail(), which has
    // other failure rules than the image() used for a single picture.
    show({mediaMessage("m1", {Fragment(wide), Fragment(broken), Fragment(kept)})});
    const auto fetched = [&](const QString& path) { return fake.requests("GET", path).size(); };
    ASSERT_TRUE(spinUntil([&] { return !library->thumbnail(wide, 78).image.isNull(); }));
    // The short side of 300 becomes 78, a factor of 0.26, so the long side of 400 becomes 104. The
    // part outside the square tile is kept here, not cut off.
    EXPECT_EQ(library->thumbnail(wide, 78).image.size(), QSize(104, 78));
    // One failure is final for a tile. A single picture would still show its placeholder at this
    // point and wait for the automatic retry.
    ASSERT_TRUE(spinUntil([&] { return library->thumbnail(broken, 78).failed; }));
    EXPECT_FALSE(library->thumbnail(broken, 78).retryable);
    EXPECT_FALSE(library->isBroken(broken)) << "a tap on a broken tile opens, never retries";
    ASSERT_TRUE(spinUntil([&] { return fetched("/files/w2/gone.png") == 1; }));
    spinUntil([] { return false; }, 100);
    // The local copy is 300 x 600, so its width is the short side: 78 wide and 156 high, by the
    // same rule as the remote picture.
    EXPECT_EQ(library->thumbnail(kept, 78).image.size(), QSize(78, 156)) << "the local copy stands in";
    EXPECT_FALSE(library->thumbnail(kept, 78).failed);
    clock.advance(10 * TranscriptMediaLibrary::kRetryDelayMs);
    for (int i = 0; i < 3; ++i) host.view->viewport()->repaint();
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(fetched("/files/w1/wide.png"), 1u);
    EXPECT_EQ(fetched("/files/broken/x.png"), 1u);
    EXPECT_EQ(fetched("/files/w2/gone.png"), 1u);
    // At ratio 2 the thumbnail is decoded at twice the size, from the same fetch.
    library->setDevicePixelRatio(2);
    // The size passed in is already in device pixels: 78 x 2 = 156. The factor is then 156 / 300 =
    // 0.52, which makes the 400 side 208.
    ASSERT_TRUE(spinUntil([&] { return !library->thumbnail(wide, 156).image.isNull(); }));
    EXPECT_EQ(library->thumbnail(wide, 156).image.size(), QSize(208, 156));
    EXPECT_EQ(fetched("/files/w1/wide.png"), 1u);
}

TEST_F(MediaTranscriptTest, OpeningAFileFetchesItOnceAndHandsTheCopyToTheSystem)
{
    QStringList opened;
    // desktopFileOpener() hands out a reference to an opener shared by the whole process. It is
    // replaced for this test and put back at the end, so that later tests do not call a lambda
    // whose captured list is gone.
    SystemFileOpener previous = desktopFileOpener();
    desktopFileOpener() = [&](const QString& path) {
        opened << path;
        return true;
    };
    show(mediaConversation());
    QApplication::processEvents();
    const QPoint card = centreOf("m4", 0);
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, card);
    // The second click comes while the first may still be fetching. The two have to share one
    // fetch, which the count of 1 below confirms.
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, card);
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(QFileInfo(opened[0]).fileName(), "agenda.pdf");
    // The system gets the copy inside the opened-file cache, still under the attachment's own
    // name, so it can choose a program by the extension.
    EXPECT_TRUE(opened[0].startsWith(tmp.filePath("open_files") + "/"));
    EXPECT_EQ(fileRoute->calls(), 1);
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, card);
    spinUntil([&] { return opened.size() >= 2; });
    EXPECT_EQ(fileRoute->calls(), 1); // the second open is local
    desktopFileOpener() = previous;
}

TEST_F(MediaTranscriptTest, ATapOnAClipPlaysItAndTheBarsLight)
{
    show(mediaConversation());
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, centreOf("m6", 0));
    // The click reaches play() without any wait in between. The audio stub only records the
    // address, so the service needs no route for the clip.
    ASSERT_EQ(audio->played.size(), 1);
    EXPECT_EQ(audio->played[0], fake.origin() + "/files/v1/voice.wav");
    // True means that playback has started. The clip counts as playing only after the event loop
    // has let the waiting coroutine go on.
    audio->pending->complete(true);
    QApplication::processEvents();
    EXPECT_TRUE(library->voice(voiceClipKey(host.view->rows().messages.last(), 0)).playing);
    // 1200 of the clip's 2400 is the halfway point. No check reads it; it decides how the bars
    // look in the saved screens.
    emit audio->positionChanged(1200);
    spinUntil([&] { return fake.requests().size() >= 6; });
    host.view->scrollByPixels(100000);
    saveScreen(host, "chat-media-voice");
    host.use(AppTheme::dark());
    saveScreen(host, "chat-media-files-dark");
    host.use(AppTheme::light());
    saveScreen(host, "chat-media-files-light");
    // The clip plays on once its bubble has scrolled out of view.
    host.resize(760, 400);
    QApplication::processEvents();
    host.view->scrollByPixels(-100000);
    QApplication::processEvents();
    // This holds whether the row is still realised or not: for a missing key value() gives a null
    // rectangle, which intersects nothing.
    EXPECT_FALSE(host.view->realisedRowGeometry().value("m6").intersects(host.view->viewport()->rect()));
    EXPECT_TRUE(clips->state(voiceClipKey(host.view->rows().messages.last(), 0)).playing);
    EXPECT_EQ(audio->played.size(), 1);
}

// The footer's states in their order: an own upload, a download of the same address from any
// card, an open fetch, a saved copy under the expected name, the cloud; the "Downloaded" tag
// says where a click shows the copy, and a click beside it still opens the file.
TEST_F(MediaTranscriptTest, FileFootersFollowTheDownloadsListAndTheTagRevealsTheSavedCopy)
{
    QStringList opened;
    QStringList revealed;
    SystemFileOpener previousOpener = desktopFileOpener();
    SystemFileOpener previousRevealer = desktopFileRevealer();
    desktopFileOpener() = [&](const QString& path) {
        opened << path;
        return true;
    };
    desktopFileRevealer() = [&](const QString& path) {
        revealed << path;
        return true;
    };
    const MediaFragment agenda = mediaFile("/files/d1/agenda.pdf", "agenda.pdf", 3000);
    Message again = mediaMessage("m7", {Fragment(agenda)});
    // Two messages carry the same address, so the loop below can show that one entry in the
    // downloads list drives every card for that file.
    show({mediaMessage("m4", {Fragment(agenda)}), again});
    const QString url = fake.origin() + "/files/d1/agenda.pdf";
    const Message first = host.view->rows().messages.first();

    // The index -1 stands for a single file card; a row in a message with several attachments
    // passes its own index instead.
    EXPECT_TRUE(library->fileFooter(first, agenda, -1).cloudOnly);
    // A running download is matched by its remote address. 1500 of 3000 bytes gives a fraction of
    // 0.5.
    downloads = {{.fileName = "agenda.pdf", .remoteUrl = url, .receivedBytes = 1500, .totalBytes = 3000}};
    for (const Message& card : host.view->rows().messages) {
        const FileFooterState footer = library->fileFooter(card, agenda, -1);
        EXPECT_TRUE(footer.transferring);
        EXPECT_EQ(footer.fraction, 0.5);
    }
    // With no total there is nothing to divide by, so the fraction is left empty and not reported
    // as 0.
    downloads[0].totalBytes = 0;
    EXPECT_EQ(library->fileFooter(first, agenda, -1).fraction, std::nullopt); // indeterminate

    // A finished entry is matched by the address and the name it was saved from. No file is
    // written at this path, so the footer's answer comes from the list alone.
    downloads[0] = {.fileName = "agenda.pdf", .localPath = tmp.filePath("agenda.pdf"), .status = DownloadStatus::completed,
                    .sourceUrl = url, .sourceName = "agenda.pdf"};
    const FileFooterState saved = library->fileFooter(first, agenda, -1);
    EXPECT_FALSE(saved.transferring);
    EXPECT_FALSE(saved.cloudOnly);
    EXPECT_EQ(saved.downloadedPath, tmp.filePath("agenda.pdf"));
    // An own copy still uploading shows its upload, not the old copy of the same name.
    Message sending = mediaMessage("m9", {Fragment(agenda)}, "me");
    sending.clientMsgId = QString("cm9");
    sending.localStatus = LocalStatus::sending;
    // A second library is used because the fixture's has no upload callback. Only the two
    // callbacks that matter here are set.
    TranscriptMediaLibrary uploading({.uploadFraction = [](const QString&) { return std::optional<double>(0.25); },
                                      .downloads = [this] { return downloads; }});
    EXPECT_FALSE(uploading.fileFooter(sending, agenda, -1).downloadedPath);
    // A copy of another attachment of the same name is not this file's: not saved, no reveal.
    const MediaFragment namesake = mediaFile("/files/d2/agenda.pdf", "agenda.pdf", 3000);
    EXPECT_FALSE(library->fileFooter(mediaMessage("m8", {Fragment(namesake)}), namesake, -1).downloadedPath);
    // A completed copy saved for another name is not this file's.
    downloads[0].sourceName = "agenda (1).pdf";
    EXPECT_FALSE(library->fileFooter(first, agenda, -1).downloadedPath);
    downloads[0].sourceName = "agenda.pdf";

    // The matching name was restored just above, so this paint shows the card in its saved state,
    // with the tag, before the mouse is used.
    host.view->viewport()->repaint();
    const TranscriptRowLayout* row = host.view->realisedLayout("m4");
    ASSERT_TRUE(row);
    const MediaBlockLayout* block = row->mediaBlock();
    // The tag's box is relative to the row, like the element boxes, while mouse events need
    // viewport coordinates.
    const QPoint offset(0, host.view->realisedRowGeometry().value("m4").top());
    const QRect tag = block->fileFooterBoxes(block->elements().at(0)).tag;
    EXPECT_EQ(block->downloadedTagAt(tag.center(), library), tmp.filePath("agenda.pdf"));
    // A point 20 px in from the card's corner is on the card but not on the tag, so it yields no
    // path.
    EXPECT_FALSE(block->downloadedTagAt(block->elements().at(0).box.topLeft() + QPoint(20, 20), library));
    QTest::mouseMove(host.view->viewport(), tag.center() + offset);
    saveScreen(host, "chat-media-downloaded-tag");
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, tag.center() + offset);
    EXPECT_EQ(revealed, QStringList{tmp.filePath("agenda.pdf")});
    // A click on the tag must do one thing only: if it also reached the card, the file would be
    // opened too.
    EXPECT_TRUE(opened.isEmpty());
    // 60 px left of the centre is still on the card but beside the tag. This click opens the file,
    // and the reveal count stays at 1.
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, centreOf("m4", 0) - QPoint(60, 0));
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(revealed.size(), 1);
    desktopFileOpener() = previousOpener;
    desktopFileRevealer() = previousRevealer;
}

// The same message as mediaMessage() makes, plus the metadata flag that marks it as restored from
// history.
Message mediaFromHistory(const QString& id, MediaFragment media, const QString& sender = "p")
{
    Message m = mediaMessage(id, {Fragment(std::move(media))}, sender);
    m.metadata = Json{{"from_history_sync", true}};
    return m;
}

TEST(MediaBlockLayoutTest, HistoryPlaceholdersShowTheNameAndASizeWithItsOwnUnits)
{
    struct Case {
        std::optional<QString> name;
        std::optional<int64_t> size;
        QString nameShown;
        QString sizeLine;
    };
    // Sizes count in steps of 1024, so 1536 is 1.5 KB and 2 x 1048576 is 2.0 MB. A size of 0 is
    // treated like a missing one, and an empty name like no name.
    const std::vector<Case> cases{{"a.pdf", 1536, "a.pdf", "1.5 KB · tap to view"},
                                  {"a.pdf", 0, "a.pdf", "Unknown size · tap to view"},
                                  {std::nullopt, std::nullopt, "Unnamed file", "Unknown size · tap to view"},
                                  {"", 512, "Unnamed file", "512 B · tap to view"},
                                  {"b.zip", 2 * 1048576, "b.zip", "2.0 MB · tap to view"}};
    for (const Case& c : cases) {
        MediaFragment f{.kind = "file", .url = "/files/h/x", .name = c.name, .size = c.size};
        const MediaBlockLayout layout(MediaBlockLayout::HistoryPlaceholder{}, mediaFromHistory("m1", f), false, 1000, AppPalette::light(), false);
        ASSERT_EQ(layout.elements().size(), 1u);
        EXPECT_EQ(layout.elements()[0].name, c.nameShown);
        EXPECT_EQ(layout.elements()[0].sizeText, c.sizeLine);
        // 700 is 0.7 of the 1000 window. The long name below reaches that limit exactly in a 500
        // window: 350.
        EXPECT_LE(layout.size().width(), 700);
    }
    MediaFragment longName{.kind = "file", .url = "/files/h/x", .name = QString(400, 'n'), .size = 10};
    EXPECT_EQ(MediaBlockLayout(MediaBlockLayout::HistoryPlaceholder{}, mediaFromHistory("m1", longName), false, 500, AppPalette::light(), false)
                  .size()
                  .width(),
              350); // at most 0.7 of the window
}

// Restored from history without a copy here: a picture opens alone, a file does nothing.
TEST_F(MediaTranscriptTest, AHistoryPlaceholderOpensOnlyAPicture)
{
    QStringList opened;
    SystemFileOpener previous = desktopFileOpener();
    desktopFileOpener() = [&](const QString& path) {
        opened << path;
        return true;
    };
    show({mediaFromHistory("m1", mediaFile("/files/d1/agenda.pdf", "agenda.pdf", 1536)),
          mediaFromHistory("m2", mediaImage("/files/p1/wide.png"), "me")});
    ASSERT_TRUE(host.view->realisedLayout("m1"));
    ASSERT_TRUE(host.view->realisedLayout("m2"));
    const auto centre = [&](const QString& key) {
        return host.view->realisedLayout(key)->mediaBlock()->elements().at(0).box.center()
             + QPoint(0, host.view->realisedRowGeometry().value(key).top());
    };
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, centre("m1"));
    // The file's route would answer if asked, so an empty list and a call count of 0 after this
    // wait show that the click fetched nothing, and not that a fetch failed.
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(fileRoute->calls(), 0);
    // The file is clicked first because its check needs an empty list; the picture's click then
    // adds the one entry.
    QTest::mouseClick(host.view->viewport(), Qt::LeftButton, {}, centre("m2"));
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(QFileInfo(opened[0]).fileName(), "wide.png");
    saveScreen(host, "chat-media-history-placeholders");
    desktopFileOpener() = previous;
}

} // namespace

namespace {

TEST(MediaBlockLayoutTest, OwnStacksLineUpOnTheRight)
{
    MediaStubSource source;
    const Message m = mediaMessage("m7", {Fragment(mediaImage("i0", 10, 10)), Fragment(mediaImage("i1", 10, 10)),
                                          Fragment(mediaFile("f", "plan.pdf", 1536)), Fragment(TextFragment{"Map, venue and the agenda"})},
                                   "me");
    // The two tiles take 78 + 4 + 78 = 160 px, less than the file card's least width of 200. In an
    // own message they have to move right to end in line with the card.
    const MediaBlockLayout layout(m, computeBubbleContent(m), true, 1000, 900, AppPalette::light(), false, &source, false);
    // QRect::right() is the last column inside the box, left + width - 1, hence the 1 taken off
    // here.
    const int right = layout.size().width() - 1;
    EXPECT_EQ(layout.elements()[1].box.right(), right); // the second tile ends where the card ends
    EXPECT_EQ(layout.elements()[2].box.right(), right);
}

} // namespace

namespace {

// An own file still uploading shows the upload of its own key: the message's for a single card,
// "<client id>#<n>" for a row of an attachments message.
TEST(MediaLibraryFooter, UploadsAreWatchedUnderTheRowsOwnKey)
{
    QStringList asked;
    // Records each key the library asks for and always reports half done, so the test sees both
    // the key and the fraction reaching the footer.
    TranscriptMediaLibrary library({.uploadFraction = [&](const QString& key) -> std::optional<double> {
        asked << key;
        return 0.5;
    }});
    // The addresses are empty, so the upload can be found only through the client id and the row's
    // index. The file is the second attachment, after the image, and so has index 1.
    Message m = mediaMessage("m8", {Fragment(mediaImage("", 10, 10)), Fragment(mediaFile("", "a.pdf", 10))}, "me");
    m.clientMsgId = QString("cm1");
    m.localStatus = LocalStatus::sending;
    const FileFooterState row = library.fileFooter(m, mediaFile("", "a.pdf", 10), 1);
    EXPECT_TRUE(row.transferring);
    EXPECT_EQ(row.fraction, 0.5);
    library.fileFooter(m, mediaFile("", "a.pdf", 10), -1);
    // Index 1 asks for "cm1#1" and index -1 for the plain "cm1", once each and in the order of the
    // calls.
    EXPECT_EQ(asked, (QStringList{"cm1#1", "cm1"}));
}

} // namespace

namespace {

// Thumbnails decode the shorter edge at the shown size and are never enlarged; what does not
// decode, and every file that is not a picture, gets the type icon.
TEST(FileTypeLeadingTest, PicturesShowAsCoverThumbnailsAndEverythingElseAsTheTypeIcon)
{
    QTemporaryDir dir;
    // Writes a picture of one flat colour and returns its path, so it can be used directly as an
    // argument.
    const auto write = [&](const QString& name, int w, int h, QColor color) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        image.save(dir.filePath(name));
        return dir.filePath(name);
    };
    // 400 x 100 with a short side of 36 is scaled by 0.36 to 144 x 36, and at ratio 2 to 288 x 72.
    // The 20 x 10 picture is already smaller than asked for and keeps its size.
    EXPECT_EQ(coverThumbnail(write("wide.png", 400, 100, Qt::red), 36, 1).size(), QSize(144, 36));
    EXPECT_EQ(coverThumbnail(dir.filePath("wide.png"), 36, 2).size(), QSize(288, 72));
    EXPECT_EQ(coverThumbnail(write("small.png", 20, 10, Qt::red), 36, 1).size(), QSize(20, 10));
    QFile fake(dir.filePath("broken.png"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a picture");
    // Closing writes the text to disk; the thumbnail is read from the path right after.
    fake.close();
    EXPECT_TRUE(coverThumbnail(dir.filePath("broken.png"), 36, 1).isNull());

    // A minimal ThemeScope that gives the three widgets below a light theme to paint with.
    struct LeadingHost : ThemeScope {
        LeadingHost() { setTheme(AppTheme::light()); }
    } host;
    auto* picture = new FileTypeLeading("wide.png", write("green.png", 300, 200, QColor("#2E955F")), 36, &host);
    auto* broken = new FileTypeLeading("broken.png", dir.filePath("broken.png"), 36, &host);
    auto* document = new FileTypeLeading("plan.pdf", std::nullopt, 36, &host);
    broken->move(40, 0);
    document->move(80, 0);
    host.resize(120, 40);
    EXPECT_TRUE(picture->showsThumbnail());
    EXPECT_FALSE(broken->showsThumbnail());
    EXPECT_FALSE(document->showsThumbnail());
    const QImage shot = picture->grab().toImage();
    // The picture is one flat colour, so the centre of the 36 px tile must have exactly that
    // colour, while the corner pixel is cut away by the rounding.
    EXPECT_EQ(shot.pixelColor(18, 18), QColor("#2E955F"));
    EXPECT_NE(shot.pixelColor(0, 0), QColor("#2E955F")) << "rounded corners";
    // The pdf tile carries its tint; the broken picture falls back to the plain file's.
    const QImage pdf = document->grab().toImage();
    const QImage fallback = broken->grab().toImage();
    // Looks for one pixel of exactly this colour. Blended edge pixels do not match, so the tint
    // has to appear somewhere unmixed.
    const auto hasTint = [](const QImage& img, const QColor& tint) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == tint) return true;
        return false;
    };
    EXPECT_TRUE(hasTint(pdf, fileTypeTint("pdf", false)));
    EXPECT_TRUE(hasTint(fallback, fileTypeTint("file", false)));
}

// The desktop's file manager as the tag reaches it on the session bus.
class MediaFileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public slots:
    // The name and the two arguments, a list of strings and a string, have to match the ShowItems
    // method of the FileManager1 interface, because D-Bus calls the exported slot by that
    // signature.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

TEST(MediaFileReveal, TheTagsRevealerAsksTheFileManagerToSelectTheSavedCopy)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Machines without a session bus skip the test instead of failing it.
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    // The tests' bus starts no installed file manager, so the name is free.
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    MediaFileManagerStandIn manager;
    // ExportAllSlots is what makes ShowItems callable from the bus; the object path is the one the
    // interface is looked up under.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    QTemporaryDir dir;
    const QString path = dir.filePath("Quarterly notes.pdf");
    // Calls the revealer that is in place by default, so this test relies on the others having put
    // it back after replacing it.
    EXPECT_TRUE(desktopFileRevealer()(path));
    // The request reaches the file manager on the event loop.
    EXPECT_TRUE(testsupport::spinUntil([&] { return manager.shown.size() == 1; }));
    // The object and the name are released before the last checks, so they are freed even when one
    // of those fails.
    bus.unregisterObject("/org/freedesktop/FileManager1");
    bus.unregisterService("org.freedesktop.FileManager1");
    ASSERT_EQ(manager.shown.size(), 1);
    // The path travels as a file URL, not as a plain path. The name contains a space, so the
    // expected text is built with QUrl and not by joining strings.
    EXPECT_EQ(manager.shown[0], QStringList{QUrl::fromLocalFile(path).toString()});
}

} // namespace

#include "media_bubbles_test.moc"

namespace {

// The forward-shape badge's glyphs, painted at 96 x 96 (4 px a grid unit) in black: where each
// shape must leave ink and where it must stay clear.
TEST(ForwardShapeGlyphs, EachShapePaintsItsOwnMarks)
{
    // Paints a badge into an image. The image is cleared first because a new QImage holds
    // undefined pixels, and DrawChildren alone leaves out the widget's background, so every pixel
    // the glyph does not touch stays transparent.
    const auto render = [](BatchForwardShape shape) {
        ForwardShapeBadge badge(shape, 96);
        QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // Coordinates are in grid units and are multiplied by 4: (17.5, 6) reads pixel (70, 24). Ink
    // needs an alpha above 96 and a clear spot one below 24, so a half-covered edge pixel passes
    // neither test and marks must be placed well inside or outside a stroke.
    const auto inked = [](const QImage& image, double ux, double uy) { return qAlpha(image.pixel(int(ux * 4), int(uy * 4))) > 96; };
    const auto clear = [](const QImage& image, double ux, double uy) { return qAlpha(image.pixel(int(ux * 4), int(uy * 4))) < 24; };
    const auto inkOf = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 96;
        return n;
    };
    struct Mark {
        double x, y;
        bool ink;
    };
    // Each case lists points and whether ink is expected there. The marks that must stay clear
    // matter as much as the others: a solid square would pass a list of inked points alone.
    struct Case {
        BatchForwardShape shape;
        std::vector<Mark> marks;
    } cases[] = {
        // The page: its left edge, the filled fold, the inside above the label.
        {BatchForwardShape::markdown, {{5, 12, true}, {17.5, 6, true}, {12, 8, false}}},
        {BatchForwardShape::zipped, {{5, 12, true}, {17.5, 6, true}, {12, 8, false}}},
        // The shrunk page's left edge stays; its bottom edge inside the hole is punched out.
        {BatchForwardShape::markdownWithAttachments, {{2.7, 10, true}, {5, 16.9, true}, {12.6, 16.9, false}, {5, 5, false}}},
        // Back square's top edge and right edge, the front's left edge; the back's outline under
        // the front square is erased.
        {BatchForwardShape::attachmentsOnly, {{14, 3, true}, {21, 10, true}, {3, 14, true}, {8, 12, false}, {12, 12, false}}},
    };
    for (const Case& c : cases) {
        const QImage image = render(c.shape);
        for (const Mark& m : c.marks)
            EXPECT_TRUE(m.ink ? inked(image, m.x, m.y) : clear(image, m.x, m.y))
                << int(c.shape) << " at " << m.x << "," << m.y << " alpha " << qAlpha(image.pixel(int(m.x * 4), int(m.y * 4)));
    }
    EXPECT_EQ(inkOf(render(BatchForwardShape::single)), 0) << "a single message shows an empty box";
    // Both page shapes share the same marks above, so only this comparison tells them apart.
    EXPECT_NE(render(BatchForwardShape::markdown), render(BatchForwardShape::zipped)) << "the labels differ";
    // The label sits in the page's lower half around the 17.6 baseline.
    const QImage md = render(BatchForwardShape::markdown);
    // Counts ink in the box from x 28 to 67 and y 50 to 69, which is 800 pixels. The low limit of
    // 20 asks only that a label is there, whatever font draws it.
    int labelInk = 0;
    for (int y = int(12.5 * 4); y < int(17.6 * 4); ++y)
        for (int x = int(7 * 4); x < int(17 * 4); ++x) labelInk += qAlpha(md.pixel(x, y)) > 96;
    EXPECT_GT(labelInk, 20);
    // The four glyphs side by side, for the screens folder.
    if (const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !dir.isEmpty()) {
        // Each glyph takes 96 px plus a gap of 16, so four need 4 x 112 and one more 16 for the
        // left margin: 464 wide. The height is 16 + 96 + 16 = 128.
        QImage strip(4 * 112 + 16, 128, QImage::Format_ARGB32);
        strip.fill(Qt::white);
        QPainter p(&strip);
        int x = 16;
        for (BatchForwardShape shape : {BatchForwardShape::markdown, BatchForwardShape::markdownWithAttachments,
                                        BatchForwardShape::attachmentsOnly, BatchForwardShape::zipped}) {
            p.drawImage(x, 16, render(shape));
            x += 112;
        }
        // The painter has to finish before the image it paints on is saved.
        p.end();
        QDir().mkpath(dir);
        strip.save(dir + "/forward-shape-glyphs.png");
    }
}

} // namespace
