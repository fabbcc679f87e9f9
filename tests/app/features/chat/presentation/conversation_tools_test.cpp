// The conversation tools over the real message store, database file and fake service: the
// launcher card beside the room's "more" button with its tiles, dismissal and actions, and the
// files page with its filters, rows and per-file actions against a temporary downloads folder.
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/text/zandel_identity.h"
#include "app/core/widgets/shared/zandel_tile.h"
#include "platform/secure_store/memory_secure_store.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/features/chat/logic/conversation_tools/conversation_tool_ports.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/core/widgets/shared/contact_picker_page.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/chat/presentation/conversation_tools/conversation_files_page.h"
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/core/widgets/shared/kit_shadow_layer.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "platform/widgets/modal_route.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/temp_dir.h"
#include "platform/async/fire_and_forget.h"

#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QNetworkProxy>
#include <QTest>
#include <QToolButton>

namespace messagestest {
namespace {

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

// The default size of 2048 bytes is what the files page test later reads back as "2.0 KB" (2048 /
// 1024).
MediaFragment convToolsMedia(const QString& kind, const QString& name, const QString& url, int64_t size = 2048)
{
    MediaFragment f;
    f.kind = kind;
    f.name = name;
    f.url = url;
    f.size = size;
    return f;
}

// Adds a window, a downloads folder and a page client to the message fixture. A test registers its
// replies, calls startTools once and then builds the widgets it checks. The two files page tests
// that download also put their page in a sheet over the shared window, and end by waiting for
// topRoute to become null.
class ConversationToolsTest : public MessageNotifierFixture {
protected:
    // The files page in its sheet over the shown window, as the launcher opens it.
    void showFilesSheet(ConversationFilesPage* page)
    {
        window.show();
        // The sheet's task is left running so that the test can go on using the page while the
        // sheet is open. The window and page are passed as arguments, not captured: a coroutine
        // keeps its parameters in its own frame, while captures would die with this temporary
        // lambda at the first suspension.
        fireAndForget("test.sheet", [](QWidget* w, QWidget* p) -> Task<void> {
            auto shown = DesktopModalSheet::show(w, p, "Files");
            co_await std::move(shown);
        }(&window, page));
    }
    // Registers the replies before start, so that whatever the providers ask for first already has
    // an answer. The peer object is the profile served for u2, and its type, owner_id and agent_id
    // decide which launcher tiles a test can expect. The caller's overrides come before the two
    // added here.
    void startTools(Json peer, std::vector<ProviderOverride> extra = {})
    {
        // Friends and conversations are empty by default. A test that needs something else
        // registers the route again, as the owner page test does for its friend.
        fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", Json::array()}}));
        fake.rest("GET", "/users/u2").reply(FakeResponse::ok(peer));
        fake.rest("GET", "/conversations").reply(FakeResponse::ok({{"conversations", Json::array()}}));
        extra.push_back(downloadsFolderProvider.overrideWithValue(downloads.path()));
        // Mini-app pages are read over this client only (by default it reaches no host at all).
        extra.push_back(zandelIdentityFetcherProvider.overrideWith([this](Ref&) {
            // pageClient is read through the captured fixture when this provider is first built,
            // not when the override is added. A test that wants another client therefore has to
            // assign it before anything reads the provider.
            return std::make_shared<ZandelIdentityFetcher>(ZandelIdentityFetcher::TokenLoader{},
                                                           ZandelIdentityFetcher::AllowedHosts{}, pageClient);
        }));
        start(std::move(extra));
    }
    // Builds a message holding only the given attachments, in the given order. The list is taken
    // by value so that each fragment can be moved out of it without touching the caller's copy.
    static Message mediaMessage(const QString& id, int64_t at, QList<MediaFragment> media)
    {
        Message m = textMessage(id, at, QString());
        // Drops whatever textMessage made of the empty text, so the message has media fragments
        // and nothing else.
        m.fragments.clear();
        for (MediaFragment& f : media) m.fragments.push_back(Fragment(std::move(f)));
        return m;
    }
    // Null when no modal is open over the window, which is how the tests see that a sheet has
    // closed.
    ModalRoute* topRoute() { return ModalRoute::topOf(&window); }
    testsupport::TempDir downloads;
    QWidget window;
    // Every request is sent to a proxy on this machine's port 9, where nothing is expected to
    // answer, so a page read fails locally instead of going out.
    std::shared_ptr<HttpClient> pageClient = std::make_shared<HttpClient>(
        HttpClientOptions{.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 9)});
};

// Keeps the order of the actions, so the comparisons below check the menu's order as well as its
// content.
QList<QString> convToolsLabels(const QList<AppSheetAction>& actions)
{
    QList<QString> out;
    for (const AppSheetAction& a : actions) out << a.label;
    return out;
}

TEST_F(ConversationToolsTest, LauncherOpensBesideItsAnchorAndClosesWithoutAnActionOnEscapeOrAClickOutside)
{
    startTools({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}});
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QList<LauncherTile> tiles = conversationLauncherTiles({});
    // Each way of dismissing gets its own freshly opened card, first Escape and then a click
    // outside.
    for (const bool byEscape : {true, false}) {
        // The outer optional says whether the popover has finished, the inner one whether an
        // action was picked. Empty means still open, and a set outer with an empty inner means
        // closed without a choice.
        std::optional<std::optional<ConversationLauncherAction>> result;
        // The task writes through a pointer to this round's result, so the round has to see the
        // value arrive before the variable goes out of scope.
        fireAndForget("test.launcher", [](QWidget* view, QList<LauncherTile> t, auto* out) -> Task<void> {
            auto shown = showConversationLauncherPopover({.view = view, .anchor = view->mapToGlobal(QPoint(860, 40)), .tiles = t});
            *out = co_await std::move(shown);
        }(&window, tiles, &result));
        // The card is looked up without waiting, so the popover has to be in place by the time the
        // started task first suspends.
        ConversationLauncherCard* card = openConversationLauncherCard(&window);
        ASSERT_NE(card, nullptr);
        // QRect's right edge is left + width - 1, so one pixel is added to get the edge that
        // should meet the anchor's x of 860. The card hangs 8 pixels below the anchor: 40 + 8 =
        // 48.
        EXPECT_EQ(card->geometry().topRight() + QPoint(1, 0), QPoint(860, 48));
        EXPECT_LE(card->width(), 320);
        EXPECT_EQ(card->grid()->tileWidgets().size(), 3);
        // The card's empty area does nothing.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, card->height() - 4));
        // Gives a close wrongly started by that click the chance to run before the card is checked
        // to be still open.
        QApplication::processEvents();
        EXPECT_FALSE(result.has_value());
        // Escape goes to the focused widget, or to the card when nothing has focus. The outside
        // click lands at x 20, well left of the card, which ends at 860 and is at most 320 wide
        // and so starts no further left than 540.
        if (byEscape) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : card, Qt::Key_Escape);
        else QTest::mouseClick(topRoute(), Qt::LeftButton, {}, QPoint(20, 600));
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(result->has_value());
        // The result can arrive before the card is gone. Without this wait the next round's lookup
        // could find the old card.
        ASSERT_TRUE(spinUntil([&] { return openConversationLauncherCard(&window) == nullptr; }));
    }
}

TEST_F(ConversationToolsTest, RoomLauncherShowsTheConsoleForAnAgentAndAGroupsAnnouncementsWithoutDetailsDismissNothing)
{
    // Somebody else's agent: its owner is u9, while the signed-in user is u1, so no "Owner" tile
    // is expected. It also carries a third_party_agent_id, which the user's own agents in the
    // later tests lack, and their launchers are not expected to show the "Ostmere" tile.
    startTools({{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}, {"owner_id", "u9"}, {"agent_id", "a2"},
                {"third_party_agent_id", "tp-7"}});
    // The subscription keeps the profile provider alive. The profile has to be loaded before the
    // click, because the tile labels are then read once, without waiting for changes.
    keep.push_back(scope->listen(userProfileProvider("u2"), [](const AsyncValue<UserProfile>&) {}));
    ASSERT_TRUE(spinUntil([&] { return scope->read(userProfileProvider("u2")).hasValue(); }));
    ChatRoomPage room(*scope, nullptr, ChatRoomArgs{.sessionId = kChat, .name = "Helper", .isAgent = true, .peerId = kPeer, .inDetailPane = true});
    room.resize(900, 640);
    room.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&room));
    QTest::mouseClick(room.menuButton(), Qt::LeftButton);
    ConversationLauncherCard* card = openConversationLauncherCard(&room);
    ASSERT_NE(card, nullptr);
    QList<QString> labels;
    for (QWidget* t : card->grid()->tileWidgets()) labels << t->accessibleName();
    EXPECT_EQ(labels, (QList<QString>{"Details", "Files", "Chat background", "Ostmere"}));
    ASSERT_TRUE(spinUntil([&] { return card->graphicsEffect() == nullptr; })); // faded in
    saveScreen(room, "conversation-tools-launcher-agent");
    QTest::keyClick(card, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return openConversationLauncherCard(&room) == nullptr; }));

    // A group: announcements first dismiss the loaded revision, 0 without details.
    ChatRoomPage group(*scope, nullptr, ChatRoomArgs{.sessionId = "g1", .name = "Team", .isGroup = true, .inDetailPane = true});
    group.resize(900, 640);
    group.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&group));
    QTest::mouseClick(group.menuButton(), Qt::LeftButton);
    card = openConversationLauncherCard(&group);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(spinUntil([&] { return card->graphicsEffect() == nullptr; }));
    saveScreen(group, "conversation-tools-launcher-group");
    // Position 1 is right after the first tile. The name is checked before the click, so a changed
    // tile order shows up here and not as a puzzling missing log line.
    QWidget* announcements = card->grid()->tileWidgets().at(1);
    EXPECT_EQ(announcements->accessibleName(), "Announcements");
    QTest::mouseClick(announcements, Qt::LeftButton);
    // The log line proves that the tap was handled. Without it, the missing dismissal checked
    // below could simply mean that nothing had run yet.
    ASSERT_TRUE(spinUntil([&] { return logged("[chat_launcher] action 4"); }));
    ASSERT_TRUE(spinUntil([&] { return openConversationLauncherCard(&group) == nullptr; }));
    // Revision 0 hides nothing: no dismissal is stored.
    EXPECT_FALSE(scope->read(groupAnnouncementPrefsProvider).contains("g1"));
    // The button must not stay pressed once its launcher has closed.
    EXPECT_FALSE(group.menuButton()->isDown());
}

TEST_F(ConversationToolsTest, MiniAppTilesShowTheAppsIconAndResolvedName)
{
    // Declared before the container whose image cache writes into it, so the folder is destroyed
    // after the cache's container.
    testsupport::TempDir images;
    // A container of its own, with just what the tiles read. This test never calls startTools, so
    // the fixture's overrides play no part.
    ProviderContainer apps(std::vector<ProviderOverride>{
        // Icon requests go to a closed loopback port, never out of the machine.
        networkImageCacheProvider.overrideWith([&](Ref&) {
            return std::make_shared<NetworkImageCache>(
                images.file("cache"), HttpClientOptions{.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 9)});
        }),
        secureStoreProvider.overrideWith([](Ref&) -> std::shared_ptr<SecureStore> { return std::make_shared<MemorySecureStore>(); }),
        zandelIdentityProvider.overrideWith([](Ref&, const QString& origin) {
            // The lookup key is the page's origin with a trailing slash. Just the board has a
            // declared name; the other apps get an empty identity and have to fall back to their
            // listed name or a generic one.
            return origin == u"https://board.apps.halvorn.app/" ? ZandelIdentity{.name = "Team board"} : ZandelIdentity{};
        }),
    });
    // One tile for each source of a label: a built-in action, an app listed under its host name,
    // an app named by its page, and an app with no name at all. An app entry is its name, icon
    // address and page address, in that order.
    const QList<LauncherTile> tiles{
        {.action = ConversationLauncherAction::files},
        {.app = LauncherAppEntry{"app-0123456789ab.apps.halvorn.app", "", "https://app-0123456789ab.apps.halvorn.app/x"}},
        {.app = LauncherAppEntry{"", "https://cdn.example/board.svg", "https://board.apps.halvorn.app/"}},
        {.app = LauncherAppEntry{"", "", "https://plain.example/"}},
    };
    QList<QString> opened;
    ConversationLauncherCard card(tiles, 360, {}, [&](LauncherAppEntry app) { opened << app.url; }, nullptr, &apps);
    const QList<QWidget*>& widgets = card.grid()->tileWidgets();
    ASSERT_EQ(widgets.size(), 4);
    QList<QString> labels;
    for (QWidget* t : widgets) labels << t->accessibleName();
    // A name that is just the generated host is shortened: "app-0123456789ab.apps.halvorn.app"
    // keeps "app-" and eight characters, giving "app-01234567". With neither a listed nor a
    // declared name the label is "App".
    EXPECT_EQ(labels, (QList<QString>{"Files", "app-01234567", "Team board", "App"}));
    EXPECT_EQ(widgets[0]->findChild<ZandelFavicon*>(), nullptr);
    auto* guessed = widgets[1]->findChild<ZandelFavicon*>();
    ASSERT_NE(guessed, nullptr);
    // With no listed icon the address is built from the page's origin, so the "/x" path is
    // dropped.
    EXPECT_EQ(guessed->source(), "https://app-0123456789ab.apps.halvorn.app/favicon.ico");
    EXPECT_EQ(guessed->size(), QSize(32, 32));
    auto* declared = widgets[2]->findChild<ZandelFavicon*>();
    ASSERT_NE(declared, nullptr);
    EXPECT_TRUE(declared->svg());
    QTest::mouseClick(widgets[2], Qt::LeftButton, {}, QPoint(widgets[2]->width() / 2, 28));
    EXPECT_EQ(opened, QList<QString>{"https://board.apps.halvorn.app/"}) << "a click on the icon reaches the tile";
}

TEST_F(ConversationToolsTest, ALauncherTileTakesTheNameItsPageDeclaresWhenItArrives)
{
    testsupport::TlsTestServer pages;
    int reads = 0;
    pages.handle([&reads](const testsupport::TlsRequest& r) {
        // Only the root answers with a title. The listed page is "/board", so getting the new name
        // shows that the origin was read and not the listed address. Requests for other paths,
        // such as an icon, do not count as reads.
        if (r.target != "/") return testsupport::TlsReply::html("", 404);
        ++reads;
        return testsupport::TlsReply::html("<head><meta property='og:title' content='Planning board'></head>");
    });
    // Replaces the client that reaches no host, before startTools so that the identity provider is
    // built with this one. Its TLS settings come from the test server, so the connection to it is
    // accepted.
    pageClient = std::make_shared<HttpClient>(HttpClientOptions{.sslConfiguration = pages.clientSslConfiguration()});
    startTools({{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}});
    const QString page = pages.url("/board");
    ConversationLauncherCard card({{.app = LauncherAppEntry{"Listed name", "", page}}}, 360, {}, {}, nullptr, scope.get());
    QWidget* tile = card.grid()->tileWidgets().value(0);
    ASSERT_NE(tile, nullptr);
    // No events have been processed since the card was built, so the page's answer cannot have
    // been applied yet.
    EXPECT_EQ(tile->accessibleName(), "Listed name") << "the listed name until the page answers";
    ASSERT_TRUE(spinUntil([&] { return tile->accessibleName() == "Planning board"; }, 20'000));
    EXPECT_EQ(tile->toolTip(), "Planning board");
    // The tile's accessible name and tooltip both come from a single read of the page.
    EXPECT_EQ(reads, 1);
}

// The user's own agent: its owner page (when the application binds it) and its mini apps,
// fetched again as the launcher opens; the owner tile opens the page for the peer's profile.
TEST_F(ConversationToolsTest, AnOwnAgentsLauncherOffersItsOwnerPageAndItsMiniApps)
{
    QList<QString> managed;
    // Registered before startTools so that the first load of the agent's apps already gets these
    // two.
    fake.rest("GET", "/agents/a2/zandel").reply(FakeResponse::ok({{"zandel", Json::array({
        {{"name", "Sprint board"}, {"icon_url", ""}, {"url", "https://apps.demo.invalid/board"}},
        {{"name", "Meeting notes"}, {"icon_url", ""}, {"url", "https://apps.demo.invalid/notes"}}})}}));
    startTools({{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}, {"owner_id", "u1"}, {"agent_id", "a2"}},
               {conversationToolPortsProvider.overrideWithValue(ConversationToolPorts{
                   .openAgentManage = [&managed](QPointer<QWidget>, UserProfile profile) -> Task<void> {
                       // Records the agent id instead of opening a page, so the test can check
                       // which profile the owner tile passed on.
                       managed << profile.agentId;
                       co_return;
                   }})});
    // A friend, so the room shows no removed-account banner under the card.
    fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", Json::array({{{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}}})}}));
    // Both providers are held and loaded before the room is built. Otherwise the first load could
    // still be running when the requests are counted, and be mistaken for the launcher's own
    // fetch.
    keep.push_back(scope->listen(userProfileProvider("u2"), [](const AsyncValue<UserProfile>&) {}));
    keep.push_back(scope->listen(agentZandelProvider("a2"), [](const AsyncValue<QList<Zandel>>&) {}));
    ASSERT_TRUE(spinUntil([&] { return scope->read(userProfileProvider("u2")).hasValue() && scope->read(agentZandelProvider("a2")).hasValue(); }));
    ChatRoomPage room(*scope, nullptr, ChatRoomArgs{.sessionId = kChat, .name = "Helper", .isAgent = true, .peerId = kPeer, .inDetailPane = true});
    room.resize(900, 640);
    room.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&room));
    // The request log is asked with the full path including "/v1", while replies are registered
    // without it.
    const size_t fetchedBefore = fake.requests("GET", "/v1/agents/a2/zandel").size();
    QTest::mouseClick(room.menuButton(), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/agents/a2/zandel").size() > fetchedBefore; })) << "the mini apps are fetched again";
    QList<QString> labels;
    // The card is looked up and its labels are read afresh at each poll, because the app tiles may
    // come in after it opens. Six tiles are four built-in ones and two apps; on failure the last
    // labels seen are printed.
    ASSERT_TRUE(spinUntil([&] {
        ConversationLauncherCard* card = openConversationLauncherCard(&room);
        if (!card) return false;
        labels.clear();
        for (QWidget* t : card->grid()->tileWidgets()) labels << t->accessibleName();
        return labels.size() == 6;
    })) << labels.join(", ").toStdString();
    EXPECT_EQ(labels, (QList<QString>{"Details", "Owner", "Files", "Chat background", "Sprint board", "Meeting notes"}));
    ConversationLauncherCard* card = openConversationLauncherCard(&room);
    ASSERT_TRUE(spinUntil([&] { return card->graphicsEffect() == nullptr; }));
    saveScreen(room, "conversation-tools-launcher-own-agent");

    // The card floats: its shadow darkens the room just below it, and not far away.
    auto* shadow = card->parentWidget()->findChild<KitShadowLayer*>("kitShadowLayer");
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->isVisible());
    // The shadow layer has to reach at least one pixel past the card's top and sides and eight
    // below it, so that there is room to paint the shadow.
    EXPECT_TRUE(shadow->geometry().contains(card->geometry().adjusted(-1, -1, 1, 8)));
    const QImage shot = room.grab().toImage();
    // The first sample is three rows under the middle of the card's bottom edge, the second 40
    // rows lower, both mapped to the room because the picture is taken of the room. A lower qGray
    // value is darker. Both points need the same background, which is why nothing else may be
    // drawn under the card.
    const QPoint below = card->parentWidget()->mapTo(&room, card->geometry().bottomLeft() + QPoint(card->width() / 2, 3));
    const QPoint away = below + QPoint(0, 40);
    EXPECT_LT(qGray(shot.pixel(below)), qGray(shot.pixel(away)));

    // While open, the agent lists a third app: the grid takes it without reopening.
    fake.rest("GET", "/agents/a2/zandel").reply(FakeResponse::ok({{"zandel", Json::array({
        {{"name", "Sprint board"}, {"icon_url", ""}, {"url", "https://apps.demo.invalid/board"}},
        {{"name", "Meeting notes"}, {"icon_url", ""}, {"url", "https://apps.demo.invalid/notes"}},
        {{"name", "Timesheet"}, {"icon_url", ""}, {"url", "https://apps.demo.invalid/hours"}}})}}));
    // The new reply has to be registered before this, since invalidating makes the provider fetch
    // again. The old six tiles and the new app make seven.
    scope->invalidate(agentZandelProvider("a2"));
    ASSERT_TRUE(spinUntil([&] { return card->grid()->tileWidgets().size() == 7; }));
    EXPECT_EQ(card->grid()->tileWidgets().last()->accessibleName(), "Timesheet");
    // The same pointer as before shows that the open card was updated in place and not replaced.
    EXPECT_EQ(openConversationLauncherCard(&room), card);
    QTest::mouseClick(card->grid()->tileWidgets().at(1), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !managed.isEmpty(); }));
    EXPECT_EQ(managed, QList<QString>{"a2"});
}

// Opening the launcher of the user's own agent reads its apps' pages again and, once the fresh
// list is in, forgets the stored entries of that agent's apps it no longer lists; other owners'
// entries and the apps still listed stay.
TEST_F(ConversationToolsTest, AnOwnAgentsLauncherForgetsStoredAppsItNoLongerLists)
{
    // The entries go through ZandelEntry's own JSON, so the stored strings have the form the
    // controller reads back.
    const auto entry = [this](const QString& host, const QString& owner) {
        return QString::fromStdString(ZandelEntry{.host = host, .name = host, .lastUrl = "https://" + host + "/",
                                                  .lastOpenedAtMs = clock.nowMs(), .ownerAgentId = owner}
                                          .toJson()
                                          .dump());
    };
    // Stored before the controller is first read, which is when it loads them. The owner recorded
    // here is the agent's user id "u2", not its agent id "a2". One entry belongs to "u9" to show
    // that other owners' entries are left alone.
    prefs->setStringList("zandel_pinned:u1", {entry("gone.apps.halvorn.app", "u2")});
    prefs->setStringList("zandel_recent:u1", {entry("board.apps.halvorn.app", "u2"), entry("other.apps.halvorn.app", "u9")});
    // The first app's host is written with a capital B, while the stored entry has it in lower
    // case. The second app points at a local port where nothing listens, so its page read ends
    // quickly and can be counted.
    fake.rest("GET", "/agents/a2/zandel").reply(FakeResponse::ok({{"zandel", Json::array({
        {{"name", "Sprint board"}, {"icon_url", ""}, {"url", "https://Board.apps.halvorn.app/sprint"}},
        {{"name", "Local page"}, {"icon_url", ""}, {"url", "https://127.0.0.1:1/page"}}})}}));
    startTools({{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}, {"owner_id", "u1"}, {"agent_id", "a2"}});
    auto entries = scope->read(zandelEntriesControllerProvider.notifier);
    const auto hosts = [&] {
        QStringList out;
        for (const ZandelEntry& e : entries->state().pinned) out << "pinned:" + e.host;
        for (const ZandelEntry& e : entries->state().recent) out << e.host;
        return out;
    };
    ASSERT_EQ(hosts(), (QStringList{"pinned:gone.apps.halvorn.app", "board.apps.halvorn.app", "other.apps.halvorn.app"}));
    EXPECT_EQ(scope->read(openedZandelHostsProvider).size(), 3);

    keep.push_back(scope->listen(userProfileProvider("u2"), [](const AsyncValue<UserProfile>&) {}));
    keep.push_back(scope->listen(agentZandelProvider("a2"), [](const AsyncValue<QList<Zandel>>&) {}));
    int pageReads = 0;
    keep.push_back(scope->listen(zandelIdentityFetchProvider("https://127.0.0.1:1/"), [&](const AsyncValue<ZandelIdentity>& v) {
        // Counts finished reads, failed ones included, and skips the loading states between them.
        if (!v.isLoading()) ++pageReads;
    }));
    ASSERT_TRUE(spinUntil([&] { return scope->read(userProfileProvider("u2")).hasValue() && scope->read(agentZandelProvider("a2")).hasValue(); }));
    // Waiting for the first read here makes the second one, checked at the end, attributable to
    // the launcher opening.
    ASSERT_TRUE(spinUntil([&] { return pageReads == 1; })) << "the page was read once (and failed: nothing listens there)";
    ChatRoomPage room(*scope, nullptr, ChatRoomArgs{.sessionId = kChat, .name = "Helper", .isAgent = true, .peerId = kPeer, .inDetailPane = true});
    room.resize(900, 640);
    room.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&room));
    EXPECT_EQ(hosts().size(), 3) << "nothing goes before the launcher opens";

    // Registered after the first list has loaded and before the click, so it is the launcher's own
    // fetch that brings the shorter list.
    fake.rest("GET", "/agents/a2/zandel").reply(FakeResponse::ok({{"zandel", Json::array({
        {{"name", "Sprint board"}, {"icon_url", ""}, {"url", "https://board.apps.halvorn.app/sprint"}}})}}));
    QTest::mouseClick(room.menuButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return hosts().size() == 2; })) << hosts().join(", ").toStdString();
    // The "gone" entry was u2's and is no longer listed, so it is dropped even though it was
    // pinned. "board" is still listed, and "other" belongs to u9.
    EXPECT_EQ(hosts(), (QStringList{"board.apps.halvorn.app", "other.apps.halvorn.app"}));
    // The fallback tells a missing key from a stored empty list: if the key were absent, the value
    // would be "unread" and the check would fail.
    EXPECT_EQ(prefs->getStringList("zandel_pinned:u1").value_or(QStringList{"unread"}), QStringList{}) << "forgotten on disk too";
    EXPECT_EQ(scope->read(openedZandelHostsProvider), (QSet<QString>{"board.apps.halvorn.app", "other.apps.halvorn.app"}));
    EXPECT_TRUE(spinUntil([&] { return pageReads == 2; })) << "the app's page is read again";
}

TEST_F(ConversationToolsTest, FilesPageListsNewestFirstFiltersAndOffersItsActions)
{
    startTools({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}});
    const QString base = fake.baseUrl() + "/files/";
    // One hour back, in milliseconds. The messages follow at one-minute steps, so all lie in the
    // past and m3 is the newest.
    const int64_t t0 = clock.nowMs() - 3'600'000;
    ChatMessageRepository repo(*database());
    runTask(repo.upsertFinalizedMany({
        mediaMessage("m1", t0, {convToolsMedia("file", "deck.key", base + "deck.key"), convToolsMedia("file", "notes.xyz", base + "notes.xyz")}),
        mediaMessage("m2", t0 + 60'000, {convToolsMedia("file", "song.mp3", base + "song.mp3")}),
        mediaMessage("m3", t0 + 120'000, {convToolsMedia("image", "x./../../../../home/u/bin/run", base + "pic"), convToolsMedia("image", "nourl.png", "")}),
    }));
    // Only the two files this test downloads need a reply; the others are just listed.
    fake.rest("GET", "/files/deck.key").reply(FakeResponse::status(200, "deck-bytes", "application/octet-stream"));
    fake.rest("GET", "/files/pic").reply(FakeResponse::status(200, "png-bytes", "image/png"));

    QString located;
    // The page is handed to the sheet and not deleted here. After locate closes the sheet, the
    // test does not touch it again.
    auto* page = new ConversationFilesPage(*scope, kChat, [&located](QString id) { located = id; });
    window.resize(760, 560);
    showFilesSheet(page);
    // Five attachments are stored but four rows are expected, because "nourl.png" has no address
    // and is left out. The two files of m1 keep their order within the message.
    ASSERT_TRUE(spinUntil([&] { return !page->loading() && page->rows().size() == 4; }));
    QList<QString> names;
    for (ConversationFileRow* r : page->rows()) names << r->title();
    EXPECT_EQ(names, (QList<QString>{"x./../../../../home/u/bin/run", "song.mp3", "deck.key", "notes.xyz"}));
    // Only the start is compared: the category, the size and the separator before the rest of the
    // line.
    EXPECT_TRUE(page->rows().at(2)->subtitle().startsWith("Slides · 2.0 KB · ")) << page->rows().at(2)->subtitle().toStdString();
    saveScreen(window, "conversation-tools-files");

    struct FilterCase {
        DownloadCategory filter;
        QList<QString> names;
    };
    for (const FilterCase& c : {FilterCase{DownloadCategory::document, {"deck.key"}}, FilterCase{DownloadCategory::media, {"song.mp3"}},
                                FilterCase{DownloadCategory::other, {"notes.xyz"}}, FilterCase{DownloadCategory::image, {"x./../../../../home/u/bin/run"}}}) {
        // The rows are read straight after the call, so the filter has to take effect at once,
        // without another load.
        page->setFilter(c.filter);
        QList<QString> shown;
        for (ConversationFileRow* r : page->rows()) shown << r->title();
        EXPECT_EQ(shown, c.names) << static_cast<int>(c.filter);
    }
    page->setFilter(DownloadCategory::archive);
    EXPECT_TRUE(page->showsEmptyState());
    // Back to the full list, because the rows below are picked by their position in it.
    page->setFilter(DownloadCategory::all);

    // The files are copied out of their rows, so they stay usable if the page rebuilds its rows
    // after a download.
    const ConversationFile image = page->rows().at(0)->file();
    const ConversationFile deck = page->rows().at(2)->file();
    // Before any download the deck can be copied and the image cannot; both offer "Download".
    EXPECT_EQ(convToolsLabels(page->actionsFor(deck)), (QList<QString>{"Copy file", "Forward", "Download", "Show in chat"}));
    EXPECT_EQ(convToolsLabels(page->actionsFor(image)), (QList<QString>{"Forward", "Download", "Show in chat"}));

    // The crafted image name saves inside the downloads folder.
    runTask(page->download(image));
    ASSERT_TRUE(page->downloadedPath(image).has_value());
    // The file's parent must be the downloads folder itself, so the "../" parts of the name
    // neither lead out of it nor create subfolders.
    EXPECT_EQ(QFileInfo(*page->downloadedPath(image)).absolutePath(), QFileInfo(downloads.path()).absoluteFilePath());
    // The ending comes from neither the listed name, which has none, nor the reply, whose type is
    // image/png.
    EXPECT_TRUE(page->downloadName(image).endsWith(".jpg"));
    // An image never offers the reveal, and says it is already there.
    EXPECT_EQ(convToolsLabels(page->actionsFor(image)), (QList<QString>{"Forward", "Download", "Show in chat"}));
    // A repeated download of a file already saved must add no entry to the downloads list.
    const size_t before = scope->read(downloadsProvider).size();
    runTask(page->download(image));
    EXPECT_EQ(scope->read(downloadsProvider).size(), before);

    runTask(page->download(deck));
    // Once the deck is saved, "Show in File Explorer" takes the place of "Download".
    EXPECT_EQ(convToolsLabels(page->actionsFor(deck)), (QList<QString>{"Copy file", "Forward", "Show in File Explorer", "Show in chat"}));

    // Copy puts a real file list on the clipboard.
    page->actionsFor(deck).first().onTap();
    // The copy finishes some time after the tap, so the clipboard is polled. Its data can be null
    // or hold no file addresses yet.
    ASSERT_TRUE(spinUntil([&] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasUrls() && !mime->urls().isEmpty();
    }));
    EXPECT_TRUE(QFileInfo::exists(QGuiApplication::clipboard()->mimeData()->urls().first().toLocalFile()));

    // Forward goes to the target picker (or says there is nothing to forward to).
    for (const AppSheetAction& a : page->actionsFor(deck))
        if (a.label == "Forward") a.onTap();
    // Which of the two outcomes appears depends on whether there are chats to forward to, so
    // either one is accepted.
    auto pickerShown = [&] {
        for (AppSnackBar* s : window.findChildren<AppSnackBar*>())
            if (s->message() == "No chats to forward to") return true;
        return window.findChild<ContactPickerPage*>() != nullptr;
    };
    ASSERT_TRUE(spinUntil(pickerShown));
    if (auto* picker = window.findChild<ContactPickerPage*>()) {
        // The picker has to be closed before going on, so that the files sheet is on top again
        // when locate closes it.
        popModalResult(picker);
        ASSERT_TRUE(spinUntil([&] { return window.findChild<ContactPickerPage*>() == nullptr; }));
    }

    // "Show in chat" closes the sheet and hands the message id over.
    page->locate(deck);
    // The id is that of m1, the message that carried the deck. The callback has run by the time
    // locate returns, while the sheet may take longer to go.
    EXPECT_EQ(located, "m1");
    ASSERT_TRUE(spinUntil([&] { return topRoute() == nullptr; }));
}

TEST_F(ConversationToolsTest, FilesPageTellsTwoAttachmentsOfOneNameApart)
{
    startTools({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}});
    const QString base = fake.baseUrl() + "/files/";
    const int64_t t0 = clock.nowMs() - 3'600'000;
    ChatMessageRepository repo(*database());
    // The two attachments differ only in their message and address. m2 is a minute later, so its
    // report is the first row.
    runTask(repo.upsertFinalizedMany({mediaMessage("m1", t0, {convToolsMedia("file", "report.pdf", base + "r1")}),
                                      mediaMessage("m2", t0 + 60'000, {convToolsMedia("file", "report.pdf", base + "r2")})}));
    fake.rest("GET", "/files/r1").reply(FakeResponse::status(200, "first-report", "application/pdf"));
    fake.rest("GET", "/files/r2").reply(FakeResponse::status(200, "second-report", "application/pdf"));
    auto* page = new ConversationFilesPage(*scope, kChat, {});
    showFilesSheet(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading() && page->rows().size() == 2; }));
    const ConversationFile newer = page->rows().at(0)->file();
    const ConversationFile older = page->rows().at(1)->file();
    // The rest of the test depends on this: if the two files had different saved names, they could
    // not be confused.
    ASSERT_EQ(page->downloadName(newer), page->downloadName(older));

    runTask(page->download(older));
    EXPECT_EQ(convToolsLabels(page->actionsFor(older)), (QList<QString>{"Copy file", "Forward", "Show in File Explorer", "Show in chat"}));
    // A file with this name now exists in the folder, but it came from the other attachment, so
    // matching by name alone would wrongly report it here.
    EXPECT_FALSE(page->downloadedPath(newer)) << "the other report shares the saved copy";
    EXPECT_EQ(convToolsLabels(page->actionsFor(newer)), (QList<QString>{"Copy file", "Forward", "Download", "Show in chat"}));
    // Its own download fetches its own bytes beside the first.
    const size_t before = scope->read(downloadsProvider).size();
    runTask(page->download(newer));
    EXPECT_EQ(scope->read(downloadsProvider).size(), before + 1);
    ASSERT_TRUE(page->downloadedPath(newer) && page->downloadedPath(older));
    // The second copy gets a path of its own, so the first report is not overwritten.
    EXPECT_NE(*page->downloadedPath(newer), *page->downloadedPath(older));
    QFile saved(*page->downloadedPath(newer));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("second-report"));
    page->locate(newer);
    ASSERT_TRUE(spinUntil([&] { return topRoute() == nullptr; }));
}

TEST_F(ConversationToolsTest, FilesPageWithoutFilesSaysSo)
{
    startTools({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}});
    // Built without a sheet, since only the loaded state matters here. The page has to finish
    // loading before its empty state means that there are no files.
    ConversationFilesPage page(*scope, kChat, {});
    ASSERT_TRUE(spinUntil([&] { return !page.loading(); }));
    EXPECT_TRUE(page.showsEmptyState());
}

} // namespace
} // namespace messagestest
