// Shows a media conversation in a real window: pictures, a grid with a caption, file cards and
// a voice clip, over the fake service on loopback, opening files with the desktop's handler.
// Prints "[media-host] card X Y" and "[media-host] picture X Y" (the file card's and the first
// picture's centres in window coordinates) once every picture has come, "[media-host] opened"
// after a file went to the handler and "[media-host] viewer TITLE" each time the image viewer
// shows a picture of the conversation.
#include "app/core/image/network_image_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/files/open_file_cache.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "tests/support/runner_image_viewer.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/features/chat/presentation/media/transcript_media_library.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/fake_service/fake_chat_service.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>

#include <cstdio>

using testsupport::FakeChatService;
using testsupport::FakeResponse;

namespace {

// Fills the whole image with a gradient from the top left corner to the bottom right and returns
// it as JPEG bytes. The fill has to cover image.rect() because a QImage made from a size starts
// with undefined pixels. The painter is ended before the image is saved, so the drawing is
// finished when the pixels are read.
QByteArray hostPicture(int w, int h, QColor a, QColor b)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The number n sets both the id and the time: each step adds 540,000 ms, so m2 comes nine minutes
// after m1 and rising numbers stay in time order. Any sender other than "me" is shown as Ben. The
// ready timer in main looks rows up by these ids.
Message hostMessage(int n, const QString& sender, std::vector<Fragment> fragments)
{
    Message m;
    m.id = QString("m%1").arg(n);
    m.chatId = "media";
    m.senderId = sender;
    m.senderDisplayName = sender == "me" ? QString("Ada") : QString("Ben");
    m.emittedAt = 1'765'000'000'000 + n * 540'000;
    m.fragments = std::move(fragments);
    return m;
}

// Sets the theme in its constructor, so it is in place before main gives the window its first
// child.
class HostWindow : public ThemeScope {
public:
    HostWindow() { setTheme(AppTheme::light()); }
};

// Lets the voice clip be shown without a sound device: play finishes at once with false and makes
// no sound.
class NullAudio : public AudioOutput {
public:
    Task<bool> play(QString) override { co_return false; }
    void stop() override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    FakeChatService fake;
    // Each call registers one GET route that answers 200 with the given bytes, so a path used in
    // the messages below has to match its route exactly.
    auto serve = [&](const QString& path, QByteArray bytes, const QByteArray& mime) {
        fake.route("GET", path).reply(FakeResponse::status(200, std::move(bytes), mime));
    };
    serve("/files/p1/harbour.jpg", hostPicture(1600, 1200, QColor("#2E6F95"), QColor("#F2B872")), "image/jpeg");
    const char* tints[] = {"#C4534E", "#6E7F92", "#9C87A8", "#6F8E5D"};
    // The four tiles share the file name tile.jpg and differ only in their folder, t0 to t3, so a
    // viewer title tells them apart by position and not by name.
    for (int i = 0; i < 4; ++i)
        serve(QString("/files/t%1/tile.jpg").arg(i), hostPicture(400, 400, QColor(tints[i]), QColor("#F0954F")), "image/jpeg");
    // The repeated text is 15 bytes long, so 100 copies make 1500 bytes, the size that message 3
    // states for its card.
    serve("/files/d1/agenda.pdf", QByteArray("%PDF-1.4\n%%EOF\n").repeated(100), "application/pdf");

    // The name is the part after the last slash: "/files/p1/harbour.jpg" gives "harbour.jpg".
    auto image = [](const QString& url, int w, int h) {
        return Fragment(MediaFragment{.kind = "image", .url = url, .name = url.section('/', -1), .mime = "image/jpeg", .width = w, .height = h});
    };
    // Holds five pictures, one in m1 and four in m2, which is where the total in titles such as
    // "2/5" comes from. The ready check and the window test depend on that number and on m1 and m3
    // holding the picture and the file.
    const QList<Message> messages = {
        hostMessage(1, "ben", {image("/files/p1/harbour.jpg", 1600, 1200)}),
        hostMessage(2, "me", {image("/files/t0/tile.jpg", 400, 400), image("/files/t1/tile.jpg", 400, 400), image("/files/t2/tile.jpg", 400, 400),
                              image("/files/t3/tile.jpg", 400, 400), Fragment(TextFragment{"The whole team on day two"})}),
        hostMessage(3, "ben", {Fragment(MediaFragment{.kind = "file", .url = "/files/d1/agenda.pdf", .name = "agenda.pdf",
                                                      .mime = "application/pdf", .size = 1500})}),
        hostMessage(4, "ben", {Fragment(MediaFragment{.kind = "audio", .url = "/files/v1/voice.wav", .name = "voice.wav",
                                                      .mime = "audio/wav", .duration = 2400})}),
    };

    // The runner's viewer window, reached over the channel as in the program.
    testsupport::RunnerImageViewer runnerViewer;
    HostWindow window;
    // The window test searches for exactly this title.
    window.setWindowTitle("Media tour");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new TranscriptView(&window);
    layout->addWidget(view);
    window.resize(900, 760);

    // A folder of this host's own: two hosts at once never share a fetched copy.
    const QTemporaryDir caches(QDir::temp().filePath("media-host-XXXXXX"));
    // Without the folder neither cache has a place for its files, so the host ends with exit code
    // 1 before showing a window.
    if (!caches.isValid()) return 1;
    auto images = std::make_shared<NetworkImageCache>(caches.filePath("images"));
    // Messages carry bare paths, so the fake service's origin has to be supplied here. The test
    // also looks for the folder name open_files in the path handed to the desktop.
    auto files = std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = caches.filePath("open_files"), .mediaOrigin = fake.origin()});
    auto playback = std::make_shared<VoicePlayback>(std::make_shared<NullAudio>());
    auto clips = std::make_shared<VoiceClips>(*playback);
    auto* library = new TranscriptMediaLibrary({.images = images, .files = files, .clips = clips, .mediaOrigin = fake.origin()}, view);
    view->setMediaSource(library);
    // The viewport is updated rather than the view, since a scroll area paints its content there.
    QObject::connect(library, &TranscriptMediaLibrary::changed, view, [view] { view->viewport()->update(); });
    // Keeps the real opener before it is replaced. If the wrapper below looked it up through
    // desktopFileOpener() instead, it would call itself without end.
    SystemFileOpener systemOpen = desktopFileOpener();
    desktopFileOpener() = [systemOpen](const QString& path) {
        const bool opened = systemOpen(path);
        if (opened) std::printf("[media-host] opened\n");
        // When stdout is a pipe the C library buffers it in blocks, so without the flush the line
        // could stay in this process while the test waits for it.
        std::fflush(stdout);
        return opened;
    };
    auto* viewer = new ImageViewerController(
        {.fetchLocal = [files](QString url, std::optional<QString> name) { return files->getOrFetch(std::move(url), std::move(name)); },
         .openWithSystem = [](QWidget* root, const QString& path) { openFileOnDesktop(root, path); }},
        &window);
    // The title is written as UTF-8 because it holds a middle dot, which the test compares byte
    // for byte.
    QObject::connect(viewer, &ImageViewerController::shown, [](const QString& title) {
        std::printf("[media-host] viewer %s\n", title.toUtf8().constData());
        std::fflush(stdout);
    });
    // The tap carries the whole conversation besides the tapped message, so the viewer can step
    // from m1 into m2's grid. The captured locals stay valid because they live in main until
    // app.exec() returns.
    connectTranscriptMediaActions(view, library, files, clips, [&](const Message& message, int imageIndex, bool alone) {
        TranscriptImageTap tap{.message = message, .imageIndex = imageIndex, .alone = alone, .openMessages = messages, .mediaOrigin = fake.origin()};
        fireAndForget("mediaHost.openImage", openTranscriptImage(view, [viewer] { return viewer; }, std::move(tap)));
    });
    window.show();
    TranscriptRows rows;
    rows.messages = messages;
    rows.splitIndex = messages.size();
    rows.ownUserId = "me";
    rows.isGroup = true;
    view->setRows(rows);

    QTimer ready;
    ready.setInterval(50);
    int ticks = 0;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        const TranscriptRowLayout* row = view->realisedLayout("m3");
        const TranscriptRowLayout* first = view->realisedLayout("m1");
        // Still not ready after 20 s: say what is missing, for the test's failure text.
        if (++ticks == 400) {
            // The test for equality prints this once, and polling then goes on, so a slow start
            // can still end in the normal report. windowHandle() is null until the native window
            // exists.
            const bool exposed = window.windowHandle() && window.windowHandle()->isExposed();
            std::printf("[media-host] waiting: %d requests, card row %s, picture row %s, window %s\n",
                        static_cast<int>(fake.requests().size()), row && row->mediaBlock() ? "laid out" : "missing",
                        first && first->mediaBlock() ? "laid out" : "missing", exposed ? "exposed" : "not exposed");
            std::fflush(stdout);
        }
        // The five pictures have five different paths, so with fewer requests at least one has not
        // been asked for.
        if (fake.requests().size() < 5) return;
        // Rows may not be laid out yet or may lack a media block, and both are dereferenced below.
        if (!row || !row->mediaBlock() || !first || !first->mediaBlock()) return;
        ready.stop();
        // An element's box is relative to its row, so the row's top is added to reach viewport
        // coordinates: a centre at (200, 60) in a row that starts at 500 becomes (200, 560). mapTo
        // then turns that into window coordinates.
        const QPoint centre = row->mediaBlock()->elements().at(0).box.center()
                              + QPoint(0, view->realisedRowGeometry().value("m3").top());
        const QPoint inWindow = view->viewport()->mapTo(&window, centre);
        std::printf("[media-host] card %d %d\n", inWindow.x(), inWindow.y());
        const QPoint picture = view->viewport()->mapTo(&window, first->mediaBlock()->elements().at(0).box.center()
                                                                    + QPoint(0, view->realisedRowGeometry().value("m1").top()));
        std::printf("[media-host] picture %d %d\n", picture.x(), picture.y());
        std::fflush(stdout);
    });
    ready.start();
    return app.exec();
}
