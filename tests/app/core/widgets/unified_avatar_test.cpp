/*
 * Checks avatars and their small companion widgets by what they paint and what they report. The
 * fixture joins a local fake chat server, an image cache in a temporary directory and a provider
 * scope, so a photo travels from a fake route through the cache to the widget. Presence goes in as
 * a dispatched event and the minimal style as a stored preference, and the tests then read single
 * pixels of a grabbed image. Views must be deleted before the scope they listen to.
 */
#include "app/core/widgets/shared/unified_avatar.h"

#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/theme/avatar_colors.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/providers/ws_provider.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"


using namespace testsupport;

namespace {

// Drops what is sent and reports a live connection, so the presence code can run without a socket.
class AvatarSendApi final : public WsSendApi {
public:
    void sendUplink(const Envelope&) override {}
    void trackOutbound(const Message&) override {}
    bool isConnected() const override { return true; }
};

// The fixture's override watches this provider, which holds the connection state at connected.
const StateProvider<WsConnState> avatarTestConnection{"avatarTestConnection", WsConnState{WsConnStatus::connected}};

// One flat colour makes a single sampled pixel enough to tell whether the photo was drawn.
QByteArray avatarPng(QColor color, int w = 120, int h = 120)
{
    return testsupport::solidPng(w, h, color);
}

class UnifiedAvatarTest : public KitTest {
protected:
    // The views listen to the scope, which goes before the window of the base fixture.
    void TearDown() override { qDeleteAll(page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    // Pending events are handled first so that the picture shows the latest state. The sampled
    // coordinates are widget pixels, which match the image only at a device pixel ratio of 1.
    QImage grabbed(QWidget* w)
    {
        QApplication::processEvents();
        return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    void setMinimal(bool on) { runTask(scope_.read(minimalAvatarProvider.notifier)->setEnabled(on)); }
    // Takes the path of a server event, through the dispatcher, rather than setting the widget's
    // state, then lets the listeners update.
    void presence(const QString& userId, bool online)
    {
        Envelope e;
        e.event = "presence.update";
        e.payload = {{"user_id", userId.toStdString()}, {"online", online}};
        scope_.read(presenceDispatcherProvider)->dispatch(e);
        QApplication::processEvents();
    }
    QString url(const QString& path) const { return fake_.origin() + path; }
    UnifiedAvatar* avatar(UnifiedAvatarOptions options) { return add(new UnifiedAvatar(scope_, std::move(options))); }

    // Order matters: the cache is built on a path inside dir_, and the overrides read both.
    // Destruction runs backwards, so the scope goes first and the directory outlives the cache.
    FakeChatService fake_;
    TempDir dir_;
    std::shared_ptr<NetworkImageCache> cache_ = std::make_shared<NetworkImageCache>(dir_.file("images"));
    ProviderContainer scope_{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return cache_; }),
        preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(dir_.file("prefs.json")); }),
        wsSendApiProvider.overrideWith([](Ref&) -> std::shared_ptr<WsSendApi> { return std::make_shared<AvatarSendApi>(); }),
        wsConnStateProvider.overrideWith([](Ref& ref) { return ref.watch(avatarTestConnection); }),
    }};
};

TEST(UnifiedAvatarDecode, TargetPixelsUseTheBuckets)
{
    // The size goes up to a bucket before the pixel ratio is applied: 40 becomes 56, and 56 × 1.5
    // is 84; 72 becomes 96, and 96 × 2 is 192. The last two lines pin the edge: 56 stays, 57 goes
    // up to 96.
    EXPECT_EQ(UnifiedAvatar::decodeTargetPx(40, 1.5), 84);
    EXPECT_EQ(UnifiedAvatar::decodeTargetPx(72, 2), 192);
    EXPECT_EQ(UnifiedAvatar::decodeTargetPx(120, 1.25), 150);
    EXPECT_EQ(UnifiedAvatar::decodeTargetPx(56, 1), 56);
    EXPECT_EQ(UnifiedAvatar::decodeTargetPx(57, 1), 96);
}

TEST(GroupAvatarLayout, TilesForEveryCount)
{
    EXPECT_TRUE(groupAvatarLayoutRects(0).isEmpty());
    EXPECT_EQ(groupAvatarLayoutRects(1), (QList<QRectF>{{0, 0, 1, 1}}));
    EXPECT_EQ(groupAvatarLayoutRects(2), (QList<QRectF>{{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}}));
    const QList<QRectF> three = groupAvatarLayoutRects(3);
    ASSERT_EQ(three.size(), 3);
    for (const QRectF& r : three) EXPECT_FALSE(r.contains(0.75, 0.75)); // bottom-right stays empty
    const QList<QRectF> seven = groupAvatarLayoutRects(7);
    ASSERT_EQ(seven.size(), 7);
    // Tiles run row by row in three columns, so index 6 starts the third row and index 5 ends the
    // second.
    EXPECT_EQ(seven[6], QRectF(0, 2.0 / 3, 1.0 / 3, 1.0 / 3));
    EXPECT_EQ(seven[5], QRectF(2.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3));
    for (int n = 5; n <= 9; ++n) {
        const QList<QRectF> tiles = groupAvatarLayoutRects(n);
        ASSERT_EQ(tiles.size(), n);
        // The integer division gives the row: tile 7 has column 1 and row 2, so it starts at (1/3,
        // 2/3). A last row that isn't full stays at the left.
        for (int i = 0; i < n; ++i) EXPECT_EQ(tiles[i].topLeft(), QPointF((i % 3) / 3.0, (i / 3) / 3.0));
    }
}

TEST_F(UnifiedAvatarTest, OneRequestPerAddressAndWarmViewsShowThePhotoAtOnce)
{
    const QString addrP = url("/files/p.png");
    fake_.route("GET", "/files/p.png").reply(FakeResponse::status(200, avatarPng(Qt::red), "image/png"));
    auto* first = avatar({.name = "Ada", .size = 40, .avatarUrl = addrP});
    // The request runs in real time against the fake server, so the event loop has to turn until
    // the photo arrives.
    ASSERT_TRUE(spinUntil([&] { return first->showsPhoto(); }));
    EXPECT_EQ(grabbed(first).pixelColor(20, 20), QColor(Qt::red));

    // A later view of the same size paints the photo in its first frame: no loading, no fade.
    auto* second = avatar({.name = "Ada", .size = 40, .avatarUrl = addrP});
    EXPECT_TRUE(second->showsPhoto());
    // The prefetch reads the same cache.
    UnifiedAvatar::warmProvider(*cache_, url("/files/p.png"));
    // Gives a second request time to reach the server; counting at once could miss it.
    processEvents(20);
    EXPECT_EQ(fake_.requests("GET", "/files/p.png").size(), 1u);
}

TEST_F(UnifiedAvatarTest, DeletedAccountIsGreyWithTheMinusBadgeAndNoDot)
{
    const QString addrR = url("/files/r.png");
    fake_.route("GET", "/files/r.png").reply(FakeResponse::status(200, avatarPng(QColor(200, 30, 30)), "image/png"));
    // A presence user is set on purpose: the missing dot below must come from gone, not from a
    // missing id.
    auto* gone = avatar({.name = "Bo", .size = 60, .presenceUserId = "u1",
                                                .avatarUrl = addrR, .gone = true});
    ASSERT_TRUE(spinUntil([&] { return gone->showsPhoto(); }));
    const QImage image = grabbed(gone);
    const QColor centre = image.pixelColor(30, 30);
    // Equal channels mean grey. The photo itself is (200, 30, 30), so painting it unchanged would
    // fail here.
    EXPECT_EQ(centre.red(), centre.green());
    EXPECT_EQ(centre.green(), centre.blue());
    EXPECT_FALSE(gone->showsPresenceDot());
    EXPECT_EQ(gone->accessibleText(), "Deleted account avatar");
    // The badge's ring in the surface colour sits at the bottom-right.
    EXPECT_NE(image.pixelColor(55, 55), centre);
}

TEST_F(UnifiedAvatarTest, FallbacksAndTheMinimalStyle)
{
    auto* agent = avatar({.name = "Helper", .agent = true, .size = 48});
    EXPECT_FALSE(agent->showsPhoto());
    EXPECT_EQ(agent->accessibleText(), "Agent avatar");
    auto* person = avatar({.name = "", .size = 48});
    EXPECT_EQ(person->accessibleText(), "Avatar");

    const QString addrG = url("/files/g.png");
    fake_.route("GET", "/files/g.png").reply(FakeResponse::status(200, avatarPng(Qt::green), "image/png"));
    // This avatar and the next differ only in minimalAllowed, so that option alone explains why
    // one keeps its photo.
    auto* photoOnly = avatar({.name = "王小明", .size = 40, .avatarUrl = addrG,
                                                     .minimalAllowed = false});
    auto* minimal = avatar({.name = "王小明", .size = 40, .avatarUrl = addrG});
    // The photo must be up before the style changes, or keeping it would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return photoOnly->showsPhoto(); }));
    setMinimal(true);
    QApplication::processEvents();
    EXPECT_TRUE(photoOnly->showsPhoto());
    EXPECT_TRUE(minimal->minimal());
    EXPECT_FALSE(minimal->showsPhoto());
    EXPECT_EQ(minimalMonogramGlyph(minimal->options().name), "明");
    // The monogram's background is the pair of the name.
    const MonogramColors pair = MinimalAvatarColors::forSeed("王小明", Brightness::light);
    // At half height and 6 px from the left, the sample is inside the 40 px circle but clear of
    // the glyph in the middle.
    EXPECT_EQ(grabbed(minimal).pixelColor(6, 20), pair.background);
}

TEST_F(UnifiedAvatarTest, TheDotFollowsPresenceEvents)
{
    auto* dotted = avatar({.name = "Cy", .size = 100, .presenceUserId = "u7"});
    const QPoint dot(100 - 11, 100 - 11);
    const AppPalette& pal = AppPalette::light();
    // A user with no presence event yet is painted as offline.
    EXPECT_EQ(grabbed(dotted).pixelColor(dot), pal.textTertiary());
    presence("u7", true);
    EXPECT_EQ(dotted->paintState().online, true);
    EXPECT_EQ(grabbed(dotted).pixelColor(dot), pal.accent());
    presence("u7", false);
    EXPECT_EQ(grabbed(dotted).pixelColor(dot), pal.textTertiary());
}

TEST_F(UnifiedAvatarTest, PresenceTextAndTheSmallPieces)
{
    auto* line = add(new PresenceIndicator(scope_, "u8", false));
    EXPECT_EQ(line->text(), "");
    presence("u8", true);
    EXPECT_EQ(line->text(), "Online");

    auto* circle = add(new AvatarUploadingOverlay(40));
    auto* rounded = add(new AvatarUploadingOverlay(40, 10.0));
    EXPECT_TRUE(circle->round());
    EXPECT_FALSE(rounded->round());
    // The circle leaves its corners to the page; the rounded box covers them.
    EXPECT_NE(grabbed(circle).pixelColor(3, 3), grabbed(rounded).pixelColor(3, 3));
    // The middle of the circle and the top middle of the rounded box are both covered, so they
    // show the same colour.
    EXPECT_EQ(grabbed(circle).pixelColor(20, 20), grabbed(rounded).pixelColor(20, 3));

    auto* badge = add(new AgentBadge("Agent"));
    EXPECT_EQ(badge->sizeHint().width(), QFontMetrics(kitFont(AppTextStyles::labelSmall(), 500)).horizontalAdvance("Agent") + 10);
    // The text takes all but 10 px of the width, so x 2 falls in the padding and shows the bare
    // background.
    EXPECT_EQ(grabbed(badge).pixelColor(2, badge->height() / 2), AppPalette::light().accentSoft());

    auto* note = add(new SelfNoteAvatar(scope_, 40));
    // rgb() leaves alpha out of the comparison.
    EXPECT_EQ(grabbed(note).pixelColor(4, 20).rgb(), AppPalette::light().surfaceMuted().rgb());
    setMinimal(true);
    // The note's colours come from a fixed seed, not from a user's name.
    EXPECT_EQ(grabbed(note).pixelColor(4, 20), MinimalAvatarColors::forSeed("self-note", Brightness::light).background);
}

} // namespace
