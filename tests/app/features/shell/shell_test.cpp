// The desktop shell over a real scope, the fake service and real widgets (offscreen): the
// rail's selection and badges, what rebuilds it, the avatar menu, the top tint, the list
// handle's sticky drag, the contact pane, the shortcuts, Ctrl+R's fallback and the opening of
// a conversation in the pane or as a page.
#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/refresh_flash_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/router/desktop_refresh.h"
#include "app/core/shell/root_chat_list_port.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/shell/zandel_window_events.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/resize_handle.h"
#include "app/core/widgets/shared/motion_feedback.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/shell/logic/shell_actions.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/features/shell/presentation/desktop_shortcuts.h"
#include "app/features/shell/presentation/list_panes.h"
#include "app/features/shell/presentation/main_shell_desktop.h"
#include "app/features/shell/presentation/shell_pages.h"
#include "app/features/shell/presentation/shell_stand_ins.h"
#include "app/features/shell/presentation/side_rail.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "platform/widgets/modal_route.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Runs the shell on a provider scope whose outer edges are replaced: requests go to a fake
// service, time to a virtual clock, sign-in to ShellAuth and conversation opening to a lambda. The
// two providers here feed the chat badge overrides, so a test changes a badge by setting a state.
// Input enters as mouse or key events, route changes and provider writes; effects are read back
// from widgets, router, providers, the fake's request log and captured print lines. Direct state
// changes show at once, while loads, animations and tasks first need the clock advanced or the
// event loop turned.
const StateProvider<int> testUnreadProvider{"test.unread", 0};
const StateProvider<bool> testAskProvider{"test.ask", false};

// Signs in by setting the state, with no request to the service. A second signIn() replaces the
// user, which lets a test change the names of a shown account; the id stays the same fixed one, so
// it can be compared as the peer of the self conversation.
class ShellAuth : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    void signIn(const QString& nickname, const QString& username)
    {
        User user;
        user.id = QStringLiteral("usr_01OWNER00000000000000000000");
        user.nickname = nickname;
        user.username = username;
        setState(AuthState::signedIn(user));
    }
};

Json requestsAnswer(int pending)
{
    // Starts as an explicit array, so that zero pending requests give an empty list and not a JSON
    // null. A count of 2 gives the ids fr0 and fr1.
    Json list = Json::array();
    for (int i = 0; i < pending; ++i) list.push_back({{"id", "fr" + std::to_string(i)}, {"status", "pending"}});
    return Json{{"requests", list}};
}

class ShellTest : public ::testing::Test {
protected:
    // Lets the loads the shell started on sign-in take their answers, so none is left suspended.
    void TearDown() override { testsupport::spinUntil([] { return false; }, 300); }
    ShellTest()
    {
        // The hook writes into this fixture's lines, so it must not outlive it; the destructor
        // puts the previous hook back.
        previousHook_ = setPrintHook([this](const std::string& line) { lines.append(QString::fromStdString(line)); });
        // The answers are registered before the sign-in, so a load that the sign-in starts finds
        // them. The router is read last and so begins with a signed-in user.
        fake.rest("GET", "/friendships/requests/incoming").reply(FakeResponse::ok(requestsAnswer(1)));
        fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", Json::array()}}));
        auth()->signIn("Ada", "ada1");
        router = scope.read(appRouterProvider);
    }
    ~ShellTest() override
    {
        // The shell goes first, while the scope and router it refers to are still alive. The turns
        // after it let queued work finish, and the hook is given back last, so that lines printed
        // on the way out still land here.
        shell.reset();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        setPrintHook(previousHook_);
    }
    // The cast holds because the scope's override of authProvider builds a ShellAuth.
    std::shared_ptr<ShellAuth> auth() { return std::static_pointer_cast<ShellAuth>(scope.read(authProvider.notifier)); }
    // Moves the router first, so that the shell's location and the router's path agree from the
    // start. A second call replaces the shell and destroys the earlier one, so rail, pane and item
    // pointers taken from that one must be fetched again.
    MainShellDesktop& showShell(const QString& location, ShellHosted hosted = {})
    {
        router->go(location);
        shell = std::make_unique<MainShellDesktop>(scope, *router, new QLabel("routed"), location, std::move(hosted));
        shell->resize(1000, 700);
        shell->show();
        return *shell;
    }
    // Each entry of dxs is a step from the previous pointer position, not from the press: {-50,
    // 30} ends 20 px left of the start. The pointer is tracked in global coordinates and mapped
    // back for each event, because the handle itself moves while the list is resized.
    void drag(QWidget* handle, const QList<int>& dxs)
    {
        QPoint at = handle->mapToGlobal(QPoint(7, 100));
        auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent e(type, handle->mapFromGlobal(at), at, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        for (int dx : dxs) {
            at.rx() += dx;
            send(QEvent::MouseMove, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    int linesWith(const QString& text) const
    {
        int n = 0;
        // Counts the lines that contain the text, so a line holding it twice still counts once.
        for (const QString& l : lines) n += l.contains(text) ? 1 : 0;
        return n;
    }

    // The order of these members matters. The clock comes before the guard that refers to it, and
    // fake and prefs come before the scope, whose overrides use them while it is being built.
    // Destruction runs in reverse, so the scope goes before any of them.
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    testsupport::FakeChatService fake;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    // While set, openDirect throws with this text; when empty, opening succeeds.
    std::optional<QString> openFails;
    int localAgentsReloads = 0;
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(prefs),
        secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        appDatabaseUserIdProvider.overrideWith([](Ref&) { return QString(); }),
        authProvider.overrideWith([](Ref& ref) { return std::make_shared<ShellAuth>(ref, ref.read(apiClientProvider)); }),
        shellChatBadgeFlagProvider.overrideWith([](Ref& ref) { return ref.watch(testUnreadProvider) > 0; }),
        shellAskMarkProvider.overrideWith([](Ref& ref) { return ref.watch(testAskProvider); }),
        localAgentsReloadProvider.overrideWith([this](Ref&) { return ShellReload([this] { ++localAgentsReloads; }); }),
        shellChatPortProvider.overrideWith([this](Ref&) {
            ShellChatPort port;
            port.openDirect = [this](QString peerId, QString, bool) -> Task<QString> {
                // Recorded before the possible throw, so that a failed attempt can be waited for
                // too. A success gives "c-" and the peer, for example "c-usr_A".
                openedWith.append(peerId);
                if (openFails) throw std::runtime_error(openFails->toStdString());
                co_return QStringLiteral("c-") + peerId;
            };
            // Only "self1" is typed as the self conversation; any other id gets an empty type.
            port.rowType = [](const QString& chatId) { return chatId == "self1" ? QStringLiteral("self") : QString(); };
            return port;
        }),
    }};
    std::shared_ptr<AppRouter> router;
    std::unique_ptr<MainShellDesktop> shell;
    QStringList lines;
    QStringList openedWith;

private:
    PrintHook previousHook_;
};

TEST_F(ShellTest, TheRailSelectsByPathPrefixAndNoTabOnTheMiniAppAndLocalAgentsRoutes)
{
    struct Case {
        QString location;
        int tab;
        bool zandel;
        bool agents;
    };
    // A tab of -1 equals no index from 0 to 3, so such a row demands that all four tabs are
    // unselected. The /settings row expects no entry of the rail to be selected at all.
    for (const Case& c : {Case{"/chat", 0, false, false}, Case{"/contacts", 1, false, false}, Case{"/moments", 2, false, false},
                          Case{"/downloads", 3, false, false}, Case{"/zandel", -1, true, false},
                          Case{"/local-agents", -1, false, true}, Case{"/settings", -1, false, false}}) {
        SideRail* rail = showShell(c.location).rail();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rail->tabItem(i)->selected(), i == c.tab) << c.location.toStdString() << " tab " << i;
        EXPECT_EQ(rail->zandelItem()->selected(), c.zandel);
        EXPECT_EQ(rail->localAgentsItem()->selected(), c.agents);
    }
    // Read through the fixture's shell, the last one built, since the shells of the earlier rows
    // are gone.
    EXPECT_EQ(shell->rail()->tabItem(0)->toolTip(), appL10n().chatDefaultSessionName() + "  Ctrl+1");
    EXPECT_EQ(shell->rail()->width(), 72);
}

// The mini-app entry lights in the accent colour while a mini-app window is open, as the runner
// reports its windows, without becoming the selected tab.
TEST_F(ShellTest, TheMiniAppEntryLightsWhileOneOfItsWindowsIsOpen)
{
    SideRail* rail = showShell("/chat").rail();
    RailItem* item = rail->zandelItem();
    const QColor accent = AppPaletteContext::palette(item).accent();
    const auto accentPixels = [&] {
        const QImage shot = item->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A pixel counts as accent when its three channel differences add up to less than
                // 24, so differences of 8, 8 and 7 count and 8, 8 and 8 do not. This leaves room
                // for small rendering differences.
                n += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) < 24 ? 1 : 0;
            }
        return n;
    };
    EXPECT_FALSE(item->lit());
    // The accent must be absent to begin with, or finding it after the window opens would prove
    // nothing.
    EXPECT_EQ(accentPixels(), 0);
    runTask(handleZandelWindowEvent(scope, nullptr, "onWindows", QVariantMap{{"hosts", QStringList{"board.apps.halvorn.app"}}}));
    EXPECT_TRUE(item->lit());
    EXPECT_FALSE(item->selected()) << "lit, not selected";
    EXPECT_GT(accentPixels(), 0);
    // The report carries the whole list of open hosts, so an empty one means that no window is
    // left and the light goes out.
    runTask(handleZandelWindowEvent(scope, nullptr, "onWindows", QVariantMap{{"hosts", QStringList{}}}));
    EXPECT_FALSE(item->lit());
}

TEST_F(ShellTest, TheLocalAgentsEntryPulsesAndSaysRunningWhileAnAgentCommandRuns)
{
    SideRail* rail = showShell("/chat").rail();
    LocalAgentsRailItem* item = rail->localAgentsItem();
    EXPECT_EQ(item->toolTip(), "Local Agents  Ctrl+5");
    EXPECT_FALSE(item->mark()->filled());
    EXPECT_DOUBLE_EQ(item->pulse()->opacity(), 1.0);

    // An agent's turn starts a command, as a host reports it.
    const AgentActivityTurn turn = scope.read(agentActivityProvider.notifier)->beginTurn("agt_a", "claudecode");
    // The activity id "a" is what ties this start to the completed report further down. The
    // tooltip follows the report directly, so it is read without waiting.
    turn.report(HostActivity{"a", HostActivityPhase::started, QString("npm test"), {}, QString("/w"), QString("Bash"), {}});
    EXPECT_EQ(item->toolTip(), "Local Agents \u00B7 Running  Ctrl+5");
    clock.advance(800);
    ASSERT_TRUE(spinUntil([&] { return item->pulse()->opacity() < 0.9; })) << "the mark pulses";
    // Samples two seconds of virtual time in steps of 100 ms, to see that the pulse never falls
    // below 0.55. The 1e-9 only absorbs floating-point rounding at the lowest point.
    for (int i = 0; i < 20; ++i) {
        clock.advance(100);
        QApplication::processEvents();
        EXPECT_GE(item->pulse()->opacity(), 0.55 - 1e-9);
    }

    turn.report(HostActivity{"a", HostActivityPhase::completed, {}, {}, {}, {}, {}});
    EXPECT_EQ(item->toolTip(), "Local Agents  Ctrl+5");
    // The mark has to come back to exactly full opacity, not stop wherever the pulse was when the
    // command ended.
    ASSERT_TRUE(spinUntil([&] { return item->pulse()->opacity() == 1.0; }));

    // Builds a new shell, so the rail and item from above are no longer valid and the entry is
    // read from the new one.
    showShell("/local-agents");
    EXPECT_TRUE(shell->rail()->localAgentsItem()->mark()->filled()) << "the selected entry fills its mark";
}

TEST_F(ShellTest, TheLocalAgentsTabReprobesByCtrl5AsByAClick)
{
    SideRail* rail = showShell("/chat").rail();
    QWidget* item = rail->localAgentsItem();
    QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, item->rect().center());
    EXPECT_EQ(router->path(), "/local-agents");
    EXPECT_EQ(localAgentsReloads, 1);
    // Leaves the tab again, so that the move made by the shortcut can be seen in the path.
    router->go("/chat");
    HalvornDesktopShortcuts keys(scope, shell.get(), [] { return true; }, [](SettingsDoor) {});
    QKeyEvent ctrl5(QEvent::KeyPress, Qt::Key_5, Qt::ControlModifier);
    // The event is handed to the handler directly, so neither focus nor a window is involved. The
    // count going from 1 to 2 shows that the click and the key each reload exactly once.
    EXPECT_TRUE(keys.handleKey(ctrl5));
    EXPECT_EQ(router->path(), "/local-agents");
    EXPECT_EQ(localAgentsReloads, 2);
}

TEST_F(ShellTest, BadgesShowTheAskMarkOverTheDotOverTheCountAndTheContactsDotOnceRequestsLoad)
{
    // Takes the place of the fixture's immediate answer. The delay runs on the virtual clock, so
    // the loading state lasts until the test advances it.
    fake.rest("GET", "/friendships/requests/incoming").reply(FakeResponse::ok(requestsAnswer(1)).after(1'000));
    SideRail* rail = showShell("/chat").rail();
    EXPECT_EQ(rail->tabItem(1)->badgeText(), "") << "no dot while the requests load";
    // The request must have reached the fake before the clock moves, or the second could pass
    // before the delay has begun. The request log is asked with the /v1 prefix, while answers are
    // registered without it.
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("GET", "/v1/friendships/requests/incoming").empty(); }));
    clock.advance(1'000);
    ASSERT_TRUE(spinUntil([&] { return rail->tabItem(1)->badgeText() == "dot"; }));

    // The unread count stays at 2 for the rest of the test, so the "?" shown below has won over a
    // dot that is still due.
    scope.read(testUnreadProvider.notifier)->setState(2);
    EXPECT_EQ(rail->tabItem(0)->badgeText(), "dot");
    scope.read(testAskProvider.notifier)->setState(true);
    EXPECT_EQ(rail->tabItem(0)->badgeText(), "?");
    EXPECT_EQ(rail->tabItem(0)->badge()->objectName(), "chat-rail-ask");

    struct Case {
        DownloadsSummary downloads;
        QString shown;
    };
    // For downloads a running count wins over the dot: {2, true} shows "2", and the dot appears
    // only once the count is 0. Of 150 running ones the badge shows "99+".
    for (const Case& c : {Case{{2, true}, "2"}, Case{{0, true}, "dot"}, Case{{0, false}, ""}, Case{{150, false}, "99+"}}) {
        scope.read(downloadsSummaryProvider.notifier)->setState(c.downloads);
        EXPECT_EQ(rail->tabItem(3)->badgeText(), c.shown) << c.downloads.running;
    }
    EXPECT_EQ(rail->tabItem(2)->badgeText(), "") << "moments never";
}

TEST_F(ShellTest, OnlyTheBadgeFlagTheRequestCountAndTheDownloadValuesRebuildTheRail)
{
    MainShellDesktop& s = showShell("/chat");
    // The contacts dot rebuilds the rail when its load ends, so it has to be in before the
    // starting count is taken.
    ASSERT_TRUE(spinUntil([&] { return s.rail()->tabItem(1)->badgeText() == "dot"; }));
    const int before = s.railRebuilds();
    // The override passes on only whether the count is above zero. Going from 0 to 3 flips that
    // flag and rebuilds once; 4 and 9 leave it true, so nothing that the rail watches has changed.
    scope.read(testUnreadProvider.notifier)->setState(3);
    EXPECT_EQ(s.railRebuilds(), before + 1);
    scope.read(testUnreadProvider.notifier)->setState(4);
    scope.read(testUnreadProvider.notifier)->setState(9);
    EXPECT_EQ(s.railRebuilds(), before + 1) << "the flag stayed true";
    scope.read(downloadsSummaryProvider.notifier)->setState({1, false});
    EXPECT_EQ(s.railRebuilds(), before + 2);
}

TEST_F(ShellTest, TheAvatarMenuOpensUpward4PxRightOfTheAvatarAnd16BelowItsCentre)
{
    QList<SettingsDoor> doors;
    MainShellDesktop& s = showShell("/chat", {.openSettings = [&](SettingsDoor door) { doors.append(door); }});
    // Lets the layout settle before positions are measured.
    QApplication::processEvents();
    QWidget* avatar = s.rail()->avatar();
    const QRect r(avatar->mapToGlobal(QPoint(0, 0)), avatar->size());
    const QPoint at = s.rail()->avatarMenuPosition();
    // An avatar of 40 by 40 px at (16, 600) would give (60, 636). The edge is taken as x plus
    // width because QRect::right() lies one pixel further in.
    EXPECT_EQ(at, QPoint(r.x() + r.width() + 4, r.y() + r.height() / 2 + 16));
    s.rail()->tapAvatar();
    DesktopContextMenu* menu = s.avatarMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu, openDesktopContextMenu(&s)) << "the kit's in-window menu";
    ASSERT_EQ(menu->rows().size(), 2);
    EXPECT_EQ(menu->rows()[0]->item().label, appL10n().settingsDoorGeneral());
    EXPECT_EQ(menu->rows()[0]->item().shortcut, "Ctrl+,");
    EXPECT_EQ(menu->rows()[1]->item().label, appL10n().settingsDoorAgents());
    EXPECT_EQ(menu->rows()[1]->item().shortcut, "Ctrl+Shift+,");
    // A y equal to the height is the line just under the menu's last pixel row, so the menu ends
    // exactly at the requested point.
    const QPoint bottomLeft = menu->mapToGlobal(QPoint(0, menu->height()));
    EXPECT_EQ(bottomLeft, at) << "it grows upward from the point, to its right";

    // A second tap replaces the open menu rather than stacking one more.
    s.rail()->tapAvatar();
    // Gives the replaced menu the chance to leave, so that exactly one route is counted.
    QApplication::processEvents();
    EXPECT_EQ(ModalRoute::routesOf(&s).size(), 1);
    // The pointer from the first tap belongs to the replaced menu and must not be used any more.
    menu = s.avatarMenu();
    ASSERT_TRUE(menu);
    QTest::mouseClick(menu->rows()[1], Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return !doors.isEmpty(); }));
    EXPECT_EQ(doors, QList<SettingsDoor>{SettingsDoor::agents}) << "the chosen door opens once the menu closed";
    EXPECT_TRUE(spinUntil([&] { return ModalRoute::routesOf(&s).isEmpty(); }));
    EXPECT_EQ(s.rail()->avatarArea()->toolTip(), "Ada");

    // The tooltip follows the signed-in user without a new shell. It falls back from nickname to
    // user name and then to a general text, and with both names empty the avatar shows "?".
    auth()->signIn("", "ada1");
    EXPECT_EQ(s.rail()->avatarArea()->toolTip(), "ada1") << "an empty nickname shows the user name";
    auth()->signIn("", "");
    EXPECT_EQ(s.rail()->avatarArea()->toolTip(), appL10n().desktopRailAccountTooltip());
    EXPECT_EQ(s.rail()->avatar()->monogram(), "?");
}

TEST_F(ShellTest, TheTopTintFadesInOver160MsWhileInactiveAndOutOnReturn)
{
    SideRail* rail = showShell("/chat").rail();
    EXPECT_EQ(rail->tintOpacity(), 0.0);
    rail->setActive(false);
    // 80 ms is half of the fade. Only the open range between 0 and 1 is asserted, so the shape of
    // the curve is left free. Advancing the clock moves the animation by itself, with no turn of
    // the event loop.
    clock.advance(80);
    EXPECT_GT(rail->tintOpacity(), 0.0);
    EXPECT_LT(rail->tintOpacity(), 1.0);
    clock.advance(80);
    EXPECT_EQ(rail->tintOpacity(), 1.0);
    rail->setActive(true);
    clock.advance(160);
    EXPECT_EQ(rail->tintOpacity(), 0.0);
    // The strip lies over the top of the shell, so the mouse has to pass through it to whatever is
    // below.
    EXPECT_TRUE(shell->topStrip()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(shell->topStrip()->height(), 28);
}

TEST_F(ShellTest, TheListHandleSticksAtTheLimitsAndKeepsTheWidth)
{
    MainShellDesktop& s = showShell("/chat");
    ASSERT_TRUE(s.pane());
    EXPECT_EQ(s.pane()->listWidth(), 320);
    // Starts the list at its lower limit, so that the first move to the left already overshoots.
    scope.read(desktopChatListWidthProvider.notifier)->set(240);
    EXPECT_EQ(s.pane()->listWidth(), 240);
    // The pointer goes to 190 and back to 220, still left of the limit, so the list stays at 240.
    // If the overshoot were forgotten, the 30 px back would have widened it to 270.
    drag(s.pane()->handle(), {-50, 30});
    EXPECT_EQ(scope.read(desktopChatListWidthProvider), 240) << "20 px short of the edge";
    // The same overshoot with 70 px back ends 20 px right of the start, so the list is 240 + 20 =
    // 260 wide.
    drag(s.pane()->handle(), {-50, 70});
    EXPECT_EQ(scope.read(desktopChatListWidthProvider), 260);
    EXPECT_EQ(s.pane()->listWidth(), 260);
    EXPECT_EQ(s.pane()->handle()->x(), 260);
    EXPECT_EQ(prefs->getDouble(DesktopChatListWidth::kKey), 260.0);
    // 260 + 400 asks for 660, which is held at the upper limit of 480.
    drag(s.pane()->handle(), {400});
    EXPECT_EQ(scope.read(desktopChatListWidthProvider), 480);
}

TEST_F(ShellTest, TheContactPaneShowsItsPlaceholderUnavailableOrTheCardWhoseButtonOpensTheConversation)
{
    // The two friends differ in what the card has to choose: usr_A has a remark that replaces her
    // nickname, is an agent and has an empty bio; usr_B has no remark and no type but does have a
    // bio. The delay keeps the list loading while the first selection is made.
    fake.rest("GET", "/friendships").reply(FakeResponse::ok(
        {{"friends", Json::array({{{"id", "usr_A"}, {"nickname", "Ann"}, {"remark", "Boss"}, {"type", "agent"}, {"bio", ""}},
                                  {{"id", "usr_B"}, {"nickname", "Bob"}, {"bio", "Likes tea"}}})}}).after(1'000));
    MainShellDesktop& s = showShell("/contacts");
    // The cast gives null if the detail side holds another kind of widget, which the assertion
    // after it catches.
    auto* pane = qobject_cast<ContactDetailPane*>(s.pane()->detail());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->placeholderText(), appL10n().contactDetailEmptyPlaceholder());
    scope.read(selectedContactProvider.notifier)->setState(QStringLiteral("usr_A"));
    EXPECT_EQ(pane->placeholderText(), appL10n().contactInfoUnavailable()) << "still loading";
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("GET", "/v1/friendships").empty(); }));
    clock.advance(1'000);
    ASSERT_TRUE(spinUntil([&] { return pane->card() != nullptr; }));
    EXPECT_EQ(pane->card()->shownName(), "Boss");
    EXPECT_TRUE(pane->card()->showsAgentBadge());
    EXPECT_FALSE(pane->card()->showsBio());

    openFails = "service down";
    pane->card()->startChat();
    // The peer is recorded before the throw, so this only shows that the attempt has begun. The
    // turns of the event loop after it let the failure travel back to the card before the test
    // asserts that nothing was selected.
    ASSERT_TRUE(spinUntil([&] { return openedWith.size() == 1; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(scope.read(selectedChatProvider)) << "a failure shows nothing";
    EXPECT_EQ(router->path(), "/contacts");

    openFails.reset();
    pane->card()->startChat();
    ASSERT_TRUE(spinUntil([&] { return router->path() == "/chat"; }));
    // The path alone would not show which conversation opened, so the selection is compared field
    // by field. Its name is the remark "Boss" that the card showed, not the nickname "Ann".
    const std::optional<ChatSelection> selected = scope.read(selectedChatProvider);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->sessionId, "c-usr_A");
    EXPECT_EQ(selected->name, "Boss");
    EXPECT_TRUE(selected->isAgent);
    EXPECT_FALSE(selected->isGroup);
    EXPECT_EQ(selected->peerId, QStringLiteral("usr_A"));

    scope.read(selectedContactProvider.notifier)->setState(QStringLiteral("usr_B"));
    // The friends are already loaded in the shared scope, so the card has to be there as soon as
    // the new shell is built, without a wait.
    auto* again = qobject_cast<ContactDetailPane*>(showShell("/contacts").pane()->detail());
    ASSERT_TRUE(again->card());
    EXPECT_EQ(again->card()->shownName(), "Bob");
    EXPECT_TRUE(again->card()->showsBio());
    // An id that is not among the loaded friends gives the same text as a list that is still
    // loading.
    scope.read(selectedContactProvider.notifier)->setState(QStringLiteral("usr_gone"));
    EXPECT_EQ(again->placeholderText(), appL10n().contactInfoUnavailable());
}

TEST_F(ShellTest, ShortcutsNeedTheirExactModifiersAndTheSettingsOnesWaitForTheNavigator)
{
    QWidget root;
    bool navigator = false;
    QList<SettingsDoor> doors;
    // The navigator check is a callback on a local flag, so raising the flag later changes the
    // answer of this same handler.
    HalvornDesktopShortcuts keys(scope, &root, [&] { return navigator; }, [&](SettingsDoor d) { doors.append(d); });
    router->go("/contacts");
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool autoRepeat;
        bool handled;
        QString path;
    };
    // The rows run in order on one router, so a refused key has to leave the path of the row
    // before it. That is why the four refused Ctrl+2 rows expect "/chat", while the auto-repeated
    // Ctrl+2 is handled and moves on to "/contacts".
    const std::vector<Case> cases{
        {Qt::Key_1, Qt::ControlModifier, false, true, "/chat"},
        {Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier, false, false, "/chat"},
        {Qt::Key_2, Qt::ControlModifier | Qt::AltModifier, false, false, "/chat"},
        {Qt::Key_2, Qt::ControlModifier | Qt::MetaModifier, false, false, "/chat"},
        {Qt::Key_2, Qt::ControlModifier | Qt::KeypadModifier, false, false, "/chat"},
        {Qt::Key_2, Qt::ControlModifier, true, true, "/contacts"},
        {Qt::Key_3, Qt::ControlModifier, false, true, "/moments"},
        {Qt::Key_4, Qt::ControlModifier, false, true, "/downloads"},
        {Qt::Key_5, Qt::ControlModifier, false, true, "/local-agents"},
    };
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods, QString(), c.autoRepeat);
        EXPECT_EQ(keys.handleKey(event), c.handled) << c.key << " " << c.mods.toInt();
        EXPECT_EQ(router->path(), c.path) << c.key << " " << c.mods.toInt();
    }
    QKeyEvent comma(QEvent::KeyPress, Qt::Key_Comma, Qt::ControlModifier);
    // With Shift held, the comma key can arrive as Key_Less, so the agents shortcut has to accept
    // that key as well.
    QKeyEvent shiftComma(QEvent::KeyPress, Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier);
    keys.handleKey(comma);
    EXPECT_TRUE(doors.isEmpty()) << "no navigator yet";
    navigator = true;
    // The press made without a navigator is not kept for later: after it and these two presses,
    // only two doors are in the list.
    keys.handleKey(comma);
    keys.handleKey(shiftComma);
    EXPECT_EQ(doors, (QList<SettingsDoor>{SettingsDoor::general, SettingsDoor::agents}));
}

TEST_F(ShellTest, CtrlRRunsTheClaimedRefreshElseTheFallbackWithItsLineAndOneFlash)
{
    int chatLoads = 0;
    int momentsLoads = 0;
    // A container of its own, so that the reloads end in local counters and the flash count starts
    // at zero.
    ProviderContainer local{{
        rootChatListActionsProvider.overrideWith([&](Ref&) {
            RootChatListActions a;
            a.load = [&] { ++chatLoads; };
            return a;
        }),
        momentsFeedReloaderProvider.overrideWith([&](Ref&) { return Reloader([&] { ++momentsLoads; }); }),
    }};
    auto flash = [&] { return local.read(refreshFlashProvider); };
    runTask(runDesktopRefresh(local, "/downloads"));
    EXPECT_EQ(linesWith("[refresh] unmatched location → silent no-op"), 1);
    // Even a location with nothing to reload raises the flash count, so the key press is still
    // answered.
    EXPECT_EQ(flash(), 1);
    runTask(runDesktopRefresh(local, "/chat/abc"));
    EXPECT_EQ(linesWith("[refresh] /chat/<room> → silent no-op (WS-driven)"), 1);
    EXPECT_EQ(flash(), 2);
    runTask(runDesktopRefresh(local, "/chat"));
    EXPECT_EQ(linesWith("[refresh] /chat → chatListProvider.load()"), 1);
    EXPECT_EQ(chatLoads, 1);

    int claimed = 0;
    // Kept in a variable because unregistering has to name the same callback that was registered.
    auto page = RefreshRegistry::callback([&]() -> Task<void> {
        ++claimed;
        co_return;
    });
    local.read(refreshRegistryProvider)->registerPath("/moments", page);
    runTask(runDesktopRefresh(local, "/moments"));
    EXPECT_EQ(claimed, 1);
    // The third flash came from the /chat refresh above, so the claimed one has added nothing.
    EXPECT_EQ(flash(), 3) << "a claimed refresh does not flash";
    local.read(refreshRegistryProvider)->unregisterPath("/moments", page);
    // With the claim gone, the same path reaches the fallback again, which loads the feed and
    // flashes.
    runTask(runDesktopRefresh(local, "/moments"));
    EXPECT_EQ(momentsLoads, 1);
    EXPECT_EQ(linesWith("[refresh] /moments → momentFeedProvider.load()"), 1);
    EXPECT_EQ(flash(), 4);
}

TEST_F(ShellTest, OpenChatSessionPushesTheEncodedRouteWhenNarrowAndSelectsWhenWide)
{
    router->go("/chat");
    // 719.9 lies just under the limit, so the conversation becomes a page of its own. The & in the
    // name has to be written as %26, or the query would be cut after "a".
    openChatSession(scope, *router, 719.9, {.sessionId = "c1", .name = "a&b", .isAgent = true});
    EXPECT_EQ(router->current().state.location, "/chat/c1?name=a%26b&agent=true&group=false");
    router->go("/chat");
    // Exactly 720 already counts as wide. No peer is given here; it is filled in because the port
    // types "self1" as the self conversation.
    openChatSession(scope, *router, 720, {.sessionId = "self1", .name = "Me"});
    const std::optional<ChatSelection> selected = scope.read(selectedChatProvider);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->sessionId, "self1");
    EXPECT_EQ(selected->peerId, QStringLiteral("usr_01OWNER00000000000000000000")) << "the self conversation's peer is me";
    EXPECT_EQ(router->path(), "/chat") << "the route stays";
    // The narrow way fills in the same peer, which then travels in the address as peerId. For "c1"
    // above there was none to add, so that address ends after the group flag.
    openChatSession(scope, *router, 400, {.sessionId = "self1", .name = "Me"});
    EXPECT_EQ(router->current().state.location, "/chat/self1?name=Me&agent=false&group=false&peerId=usr_01OWNER00000000000000000000");
}

TEST_F(ShellTest, ARailClickSwitchesAndReloadsTheTabTheServiceSeesIt)
{
    MainShellDesktop& s = showShell("/chat");
    // The list may have been asked for before the click, so the test looks for growth over this
    // number instead of for a first request.
    const size_t before = fake.requests("GET", "/v1/friendships").size();
    QTest::mouseClick(s.rail()->tabItem(1), Qt::LeftButton);
    EXPECT_EQ(router->path(), "/contacts");
    // The request leaves through a task, so it is waited for, while the route has already changed
    // when the click returns.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/friendships").size() > before; }));
}

} // namespace
