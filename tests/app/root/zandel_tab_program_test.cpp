// The mini-app tab in the running program, as a new user tries it against the local service:
// two of the demo agent's mini apps opened from its chat's launcher, the tab from the rail,
// one app opened again from its tile, a second owner's app, the two agents' cards swapped by a
// drag, one app removed from its tile's menu, every window closed at once; the help panel, the
// chat opened from a card's header, and sign-out and sign-in. The runner's side of the
// mini-app channel is a stand-in on the in-process channel bus: it opens and closes windows
// and reports them with "onWindows". With HALVORN_SCREENS_DIR set, the screens are saved there.
#include "tests/app/root/program_fixture.h"

#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/core/widgets/shared/zandel_tile.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/features/chat/presentation/room/chat_room_header.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/shell/presentation/side_rail.h"
#include "app/features/zandel/logic/zandel_desktop_order.h"
#include "app/features/zandel/presentation/zandel_agent_group_card.h"
#include "app/features/zandel/presentation/zandel_desktop_page.h"
#include "platform/async/fire_and_forget.h"
#include "platform/channels/binary_messenger.h"
#include "platform/widgets/modal_route.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace testsupport;

namespace {

TEST(ZandelTabProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("ZandelTabProgramTest");
}

// The runner's side of the mini-app channel: each "open" shows a window, "closeAll" closes
// them, and every change goes back as the runner's "onWindows" report.
class StandInMiniAppRunner {
public:
    explicit StandInMiniAppRunner(ChannelLink& link) : channel_(&link.runner(), NativeChannelNames::zandel)
    {
        channel_.setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            calls << call.method;
            const QVariantMap args = call.arguments.toMap();
            if (call.method == u"open") {
                opened << args.value("host").toString();
                if (!open.contains(opened.last())) open << opened.last();
                report(opened.last());
            } else if (call.method == u"closeAll") {
                open.clear();
                report({});
            } else if (call.method == u"close") {
                open.removeAll(args.value("host").toString());
                report({});
            }
            co_return MethodResult::success();
        });
    }
    void report(const QString& focused)
    {
        QVariantList hosts;
        for (const QString& h : open) hosts << h;
        fireAndForget("test.onWindows", [](MethodChannel* ch, QVariantMap args) -> Task<void> {
            co_await ch->invokeMethod("onWindows", args);
        }(&channel_, QVariantMap{{"hosts", hosts}, {"focused", focused}}));
    }
    int count(const QString& method) const { return int(calls.count(method)); }

    QStringList calls;
    QStringList opened; // hosts, one per "open"
    QStringList open;   // hosts with a window now

private:
    MethodChannel channel_;
};

class ZandelTabProgramTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        if (IsSkipped()) return;
        setRunnerMessenger(&link.app());
        // The mini-app domain, as the README's run command sets it for the local service.
        qputenv("HALVORN_ZANDEL_DOMAIN", "demo.invalid");
    }
    void TearDown() override { setRunnerMessenger(nullptr); }

    template <typename W> W* waitVisible(const QString& name = {})
    {
        W* found = nullptr;
        settleUntil([&] { return (found = visible<W>(name)) != nullptr; });
        return found;
    }
    // A few frames of virtual time, without waiting for anything.
    void frames(int count = 4)
    {
        for (int i = 0; i < count; ++i) {
            QApplication::processEvents();
            clock.advance(16);
        }
        QApplication::processEvents();
    }
    void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, button, {}, w->rect().center());
        frames();
    }
    ZandelDesktopPage* openTabFromTheRail()
    {
        auto* rail = waitVisible<SideRail>();
        EXPECT_TRUE(rail);
        if (!rail) return nullptr;
        click(rail->zandelItem());
        return waitVisible<ZandelDesktopPage>();
    }
    // Opens the demo agent's chat, its launcher, and the launcher's tile of that name.
    void openFromTheDemoAgentsLauncher(const QString& appName)
    {
        const auto agentsChat = [&]() -> ChatRoomPage* {
            auto* title = visible<ChatRoomTitle>();
            return title && title->titleText() == QStringLiteral("Demo Agent") ? visible<ChatRoomPage>() : nullptr;
        };
        // One click once the row is listed, then a wait (a click on every turn opened it again).
        if (!agentsChat())
            ASSERT_TRUE(settleUntil([&] {
                return clickChatListRow([](const ChatListRow& row) { return row.agent && row.title == QStringLiteral("Demo Agent"); });
            }));
        ChatRoomPage* room = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (room = agentsChat()) != nullptr; })) << "the demo agent's chat did not open";
        // The launcher fetches the agent's apps as it opens; once they are in, it is opened again.
        QWidget* tile = nullptr;
        QStringList seen;
        int waited = 0;
        ASSERT_TRUE(settleUntil([&] {
            auto* card = visible<ConversationLauncherCard>();
            if (!card) {
                if (waited++ % 40 == 0) QTest::mouseClick(room->menuButton(), Qt::LeftButton);
                return false;
            }
            seen.clear();
            for (QWidget* t : card->grid()->tileWidgets()) {
                seen << t->accessibleName();
                if (t->accessibleName() == appName) tile = t;
            }
            if (!tile && card->graphicsEffect() == nullptr) QTest::keyClick(card, Qt::Key_Escape);
            return tile != nullptr && card->graphicsEffect() == nullptr;
        })) << "the launcher shows no " << appName.toStdString() << " but " << seen.join(", ").toStdString();
        if (appName == QStringLiteral("Sprint board")) saveScreen("zandel-launcher-in-chat");
        click(tile);
    }
    QList<ZandelAgentGroupCard*> cards(ZandelDesktopPage* page) { return page->cards(); }
    QStringList cardNames(ZandelDesktopPage* page)
    {
        QStringList names;
        for (ZandelAgentGroupCard* c : page->cards()) names << c->shownName();
        return names;
    }
    ZandelTile* tileOf(ZandelDesktopPage* page, const QString& host)
    {
        for (ZandelAgentGroupCard* c : page->cards())
            for (ZandelTile* t : c->tiles())
                if (t->options().app.host == host) return t;
        return nullptr;
    }
    // A press on one card's header, moves with the button held onto the other card, a release.
    void dragCard(ZandelAgentGroupCard* from, ZandelAgentGroupCard* onto)
    {
        const QPoint start = from->header()->geometry().center();
        const QPoint target = from->mapFromGlobal(onto->mapToGlobal(onto->rect().center()));
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), from->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QApplication::sendEvent(from, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        send(QEvent::MouseMove, start + QPoint(4, 4), Qt::LeftButton);
        send(QEvent::MouseMove, target, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, target, Qt::NoButton);
        frames();
    }
    QStringList savedOrder(const QString& userId) const
    {
        return scope().read(preferenceStoreProvider)->getStringList("zandel_desktop_agent_order:" + userId).value_or(QStringList());
    }

    ChannelLink link;
    StandInMiniAppRunner runner{link};
};

TEST_F(ZandelTabProgramTest, OpenFromChatAndTileRearrangeRemoveAndCloseAll)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ada = scope().read(authUserIdProvider);
    const QString demoAgent = demoAgentUserId();
    ASSERT_FALSE(demoAgent.isEmpty());

    // Nothing opened yet: the introduction, and no close-all button.
    ZandelDesktopPage* page = openTabFromTheRail();
    ASSERT_TRUE(page);
    EXPECT_EQ(router().path(), app_paths::zandel);
    EXPECT_TRUE(page->showsIntro());
    EXPECT_FALSE(page->closeAllButton()->isVisible());
    saveScreen("zandel-empty");

    // Two of the demo agent's mini apps from its chat: the runner opens a window for each.
    go(app_paths::chat);
    openFromTheDemoAgentsLauncher(QStringLiteral("Sprint board"));
    ASSERT_TRUE(settleUntil([&] { return runner.opened.size() == 1; })) << runner.calls.join(",").toStdString();
    openFromTheDemoAgentsLauncher(QStringLiteral("Meeting notes"));
    ASSERT_TRUE(settleUntil([&] { return runner.opened.size() == 2; }));
    EXPECT_EQ(runner.opened, (QStringList{"board.apps.demo.invalid", "notes.apps.demo.invalid"}));

    page = openTabFromTheRail();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return cardNames(page) == QStringList{"Demo Agent"}; })) << cardNames(page).join(",").toStdString();
    EXPECT_FALSE(page->showsIntro());
    ZandelTile* board = tileOf(page, "board.apps.demo.invalid");
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->options().highlighted) << "its window is open";
    EXPECT_FALSE(board->options().pinned);
    EXPECT_TRUE(page->closeAllButton()->isVisible());
    EXPECT_EQ(page->cards()[0]->tiles().size(), 2);

    // Opened again from its tile: the entry's name and the stored owner stay.
    const int opensBefore = runner.count("open");
    click(board);
    ASSERT_TRUE(settleUntil([&] { return runner.count("open") == opensBefore + 1; }));
    EXPECT_EQ(runner.opened.last(), "board.apps.demo.invalid");
    const std::shared_ptr<ZandelEntriesController> entries = scope().read(zandelEntriesControllerProvider.notifier);
    EXPECT_EQ(entries->entryForUrl("https://board.apps.demo.invalid/")->ownerAgentId, demoAgent);
    EXPECT_EQ(entries->entryForUrl("https://board.apps.demo.invalid/")->name, "Sprint board");

    // A second owner's app, opened from a link the way a chat's launcher opens its agent's apps.
    const QString ben = *service->userIdByPhone(kDemoPhoneB);
    runTask(openMarkdownLink(&root(), "https://quiz.apps.demo.invalid/", {.title = QStringLiteral("Daily quiz"), .ownerAgentId = ben}));
    ASSERT_TRUE(settleUntil([&] { return cardNames(page) == QStringList{"Demo Agent", "Ben Demo"}; }))
        << cardNames(page).join(",").toStdString();
    ASSERT_TRUE(settleUntil([&] { return tileOf(page, "quiz.apps.demo.invalid")->options().highlighted; }));
    // Its window closed by the user: the outline goes with the runner's report.
    runner.open.removeAll("quiz.apps.demo.invalid");
    runner.report({});
    ASSERT_TRUE(settleUntil([&] { return !tileOf(page, "quiz.apps.demo.invalid")->options().highlighted; }));
    EXPECT_TRUE(tileOf(page, "board.apps.demo.invalid")->options().highlighted);
    EXPECT_TRUE(page->closeAllButton()->isVisible()) << "two windows are still open";
    // A body about 1,100 wide: two tile columns; cards 293 wide and 16 apart, tiles 120 wide and 12 apart.
    EXPECT_EQ(page->tileColumns(), 2);
    const auto at = [&](QWidget* w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    const QRect first = at(page->cards()[0]);
    const QRect second = at(page->cards()[1]);
    EXPECT_EQ(first.width(), 293);
    EXPECT_EQ(second.left() - first.right() - 1, 16);
    const QRect boardTile = at(tileOf(page, "board.apps.demo.invalid"));
    const QRect notesTile = at(tileOf(page, "notes.apps.demo.invalid"));
    EXPECT_EQ(boardTile.width(), 120);
    EXPECT_EQ(notesTile.left() - boardTile.right() - 1, 12);
    saveScreen("zandel-tab");

    // The menu's one item removes the tile and leaves its window open.
    click(tileOf(page, "notes.apps.demo.invalid"), Qt::RightButton);
    ContextMenuRow* remove = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (ContextMenuRow* r : window().findChildren<ContextMenuRow*>())
            if (r->isVisible() && r->item().label == QStringLiteral("Remove")) remove = r;
        return remove != nullptr;
    }));
    int rows = 0;
    for (ContextMenuRow* r : window().findChildren<ContextMenuRow*>()) rows += r->isVisible() ? 1 : 0;
    EXPECT_EQ(rows, 1) << "Remove is the menu's only item";
    saveScreen("zandel-tile-menu");
    click(remove);
    ASSERT_TRUE(settleUntil([&] { return tileOf(page, "notes.apps.demo.invalid") == nullptr; }));
    EXPECT_FALSE(entries->entryForUrl("https://notes.apps.demo.invalid/").has_value()) << "gone from both lists";
    EXPECT_TRUE(runner.open.contains("notes.apps.demo.invalid")) << "its window stays open";
    EXPECT_EQ(runner.count("close"), 0);

    // The second card dropped on the first: the two trade places, and exactly they are saved.
    dragCard(page->cards()[1], page->cards()[0]);
    ASSERT_TRUE(settleUntil([&] { return cardNames(page) == QStringList{"Ben Demo", "Demo Agent"}; }))
        << cardNames(page).join(",").toStdString();
    EXPECT_EQ(savedOrder(ada), (QStringList{ben, demoAgent}));

    // The help panel shows the introduction; a click outside closes it.
    click(page->helpLink());
    ModalRoute* help = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (help = ModalRoute::topOf(&window())) != nullptr && help->findChild<QWidget*>("zandel-intro"); }));
    saveScreen("zandel-help");
    QWidget* layer = help->findChild<QWidget*>("feedHelpLayer");
    ASSERT_TRUE(layer);
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(40, layer->height() - 40));
    ASSERT_TRUE(settleUntil([&] { return ModalRoute::topOf(&window()) == nullptr; })) << "the panel stays";

    // Close all: one call, and the outlines and the button go with the runner's empty report.
    click(page->closeAllButton());
    ASSERT_TRUE(settleUntil([&] { return !page->closeAllButton()->isVisible(); }));
    EXPECT_EQ(runner.count("closeAll"), 1);
    for (ZandelAgentGroupCard* c : page->cards())
        for (ZandelTile* t : c->tiles()) EXPECT_FALSE(t->options().highlighted) << t->options().app.host.toStdString();

    // Signed out the page is empty; the same user finds the same cards in the same order.
    runTask(scope().read(authProvider.notifier)->logout());
    ASSERT_TRUE(settleUntil([&] { return scope().read(zandelDesktopOrderProvider).isEmpty(); }));
    EXPECT_TRUE(scope().read(zandelEntriesControllerProvider).recent.isEmpty());
    // The service sends a number one code a minute.
    clock.advance(61'000);
    signIn(kDemoPhoneA);
    page = openTabFromTheRail();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return cardNames(page) == QStringList{"Ben Demo", "Demo Agent"}; }))
        << cardNames(page).join(",").toStdString();

    // Ben has mini apps of his own, none of Ada's.
    runTask(scope().read(authProvider.notifier)->logout());
    signIn(kDemoPhoneB);
    page = openTabFromTheRail();
    ASSERT_TRUE(page);
    EXPECT_TRUE(settleUntil([&] { return page->showsIntro(); })) << cardNames(page).join(",").toStdString();
}

TEST_F(ZandelTabProgramTest, ACardsHeaderOpensTheAgentsChatOrSaysItCouldNotInTheDarkTheme)
{
    startProgram();
    signIn(kDemoPhoneA);
    go(app_paths::chat);
    openFromTheDemoAgentsLauncher(QStringLiteral("Sprint board"));
    ASSERT_TRUE(settleUntil([&] { return runner.opened.size() == 1; }));
    const QString ben = *service->userIdByPhone(kDemoPhoneB);
    runTask(openMarkdownLink(&root(), "https://quiz.apps.demo.invalid/", {.title = QStringLiteral("Daily quiz"), .ownerAgentId = ben}));
    runner.open.removeAll("quiz.apps.demo.invalid");
    runner.report({});
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    ZandelDesktopPage* page = openTabFromTheRail();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return cardNames(page) == QStringList{"Demo Agent", "Ben Demo"}; }))
        << cardNames(page).join(",").toStdString();
    ZandelAgentGroupCard* card = page->cards()[0];
    QTest::mouseMove(card, card->rect().center());
    ASSERT_TRUE(settleUntil([&] { return card->header()->shownOpacity() == 1.0; })) << "the chat icon does not fade in";
    saveScreen("zandel-tab-dark");
    QTest::mouseMove(card->chatGlyph(), card->chatGlyph()->rect().center());
    EXPECT_TRUE(settleUntil([&] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("Open chat"); }))
        << "no tooltip on the chat icon";

    // An owner whose conversation cannot be resolved: a notice, and the page stays.
    runTask(openMarkdownLink(&root(), "https://lost.apps.demo.invalid/", {.title = QStringLiteral("Lost"), .ownerAgentId = "usr_nobody"}));
    ASSERT_TRUE(settleUntil([&] { return cardNames(page) == QStringList{"Demo Agent", "Ben Demo", "Unknown source"}; }))
        << cardNames(page).join(",").toStdString();
    click(page->cards()[2]->header());
    EXPECT_TRUE(settleUntil([&] {
        auto* snack = visible<AppSnackBar>();
        return snack && snack->message() == QStringLiteral("Couldn't open chat");
    })) << "no notice";
    EXPECT_EQ(router().path(), app_paths::zandel);

    // An app without known owner: its card comes last, opens no chat and is no drag's end.
    runTask(openMarkdownLink(&root(), "https://free.apps.demo.invalid/"));
    ASSERT_TRUE(settleUntil([&] { return page->cards().size() == 4; }));
    ZandelAgentGroupCard* unowned = page->cards()[3];
    EXPECT_EQ(unowned->objectName(), "zandel-unowned");
    EXPECT_EQ(unowned->shownName(), "Unknown source");
    EXPECT_FALSE(unowned->opensChat());
    EXPECT_EQ(unowned->chatGlyph(), nullptr);
    const QStringList before = cardNames(page);
    dragCard(page->cards()[3], page->cards()[0]);
    dragCard(page->cards()[0], page->cards()[3]);
    EXPECT_EQ(cardNames(page), before);
    EXPECT_EQ(page->cards()[3]->objectName(), "zandel-unowned");
    EXPECT_TRUE(savedOrder(scope().read(authUserIdProvider)).isEmpty()) << "a drag with the card without owner saved an order";

    card = page->cards()[0];
    click(card->header());
    ASSERT_TRUE(settleUntil([&] { return router().current().state.location.startsWith("/chat"); }))
        << router().current().state.location.toStdString();
    EXPECT_FALSE(router().current().state.location.contains("draft=")) << "the card's chat opens without a draft";
    auto* title = waitVisible<ChatRoomTitle>();
    ASSERT_TRUE(title);
    EXPECT_TRUE(settleUntil([&] { return title->titleText() == QStringLiteral("Demo Agent"); })) << title->titleText().toStdString();
}

} // namespace
