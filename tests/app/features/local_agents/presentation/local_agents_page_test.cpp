// The tab's page over a real scope, the fake chat service and offscreen widgets: the master
// switch, the sections and the introduction, the tiles and cards, the drag that swaps two
// cards, and the three deletions with the service account first.
#include "app/core/network/api_exception.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "app/features/local_agents/presentation/local_agents_cards.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/features/local_agents/presentation/service_settings_pane.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/fake_service/fake_response.h"
#include "tests/support/run_task.h"

#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/bindings/settings_window_bindings.h"
#include "app/core/shell/settings_window_port.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QUuid>

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Hosts the tab's page in the fixture's window and reads it back through its widgets. Tests change
// the scope, the host answers or the channel port, call refresh() so the page shows the new state,
// then check tiles, preferences and recorded requests. Confirmations go through recordingAsk(), so
// no dialog waits for a user.
class LocalAgentsPageTest : public LocalAgentsTabFixture {
protected:
    // The tab showing one agent "agt_a" on Claude Code: its card.
    LocalAgentCard* oneAgentCard();
    // Events are processed once so that the new width reaches the page before it rebuilds, and
    // once more so that the rebuilt tiles are laid out before a test measures them.
    LocalAgentsDesktopPage& open(int width = 1000)
    {
        page = new LocalAgentsDesktopPage(*scope);
        page->actions().setAsk(recordingAsk());
        host(page);
        window.resize(width, 800);
        QApplication::processEvents();
        page->rebuildNow();
        QApplication::processEvents();
        return *page;
    }
    // Pending work has to land first, or the rebuild would draw the state from before it.
    void refresh()
    {
        settle();
        page->rebuildNow();
    }
    // Keeps the tiles that are of type T, so the same grid can be asked for service cards or for
    // the create tile.
    template <typename T> QList<T*> tiles(LocalAgentsTileGrid* grid) const
    {
        QList<T*> out;
        for (QWidget* w : grid->tiles())
            if (auto* t = qobject_cast<T*>(w)) out.append(t);
        return out;
    }
    // The board's cards in slot order, then the create tile.
    template <typename T> QList<T*> tiles(ReorderableCardGrid* grid) const
    {
        QList<T*> out;
        for (ReorderSwapSlot* slot : grid->swapSlots())
            if (auto* t = qobject_cast<T*>(slot->card())) out.append(t);
        // The create tile sits in no swap slot, so it is looked up by object name. The lookup also
        // checks the type: asking for LocalAgentCard leaves it out, and asking for
        // LocalAgentsGhostTile returns just that tile.
        if (auto* t = grid->findChild<T*>(QStringLiteral("local-agents-create"))) out.append(t);
        return out;
    }
    // Reads the order from the cards on screen, not from the stored preference, so that the two
    // can be checked separately.
    QList<QString> agentOrder() const
    {
        QList<QString> ids;
        for (auto* card : tiles<LocalAgentCard>(page->agentsGrid())) ids.append(card->binding().agentId);
        return ids;
    }
    // Both end points are taken in global coordinates before the first event, since the card may
    // move while it is dragged.
    void drag(QWidget* from, QWidget* to)
    {
        const QPoint start = from->mapToGlobal(from->rect().center());
        const QPoint end = to->mapToGlobal(to->rect().center());
        auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
            // The local position is worked out again for each event, because it depends on where
            // the source widget is at that moment.
            QMouseEvent e(type, from->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
            // Every event goes to the source card, as Qt does while a button is held: the widget
            // that got the press keeps the mouse until the release.
            QApplication::sendEvent(from, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        // The stop halfway makes this a movement in steps instead of a single jump onto the
        // target.
        send(QEvent::MouseMove, (start + end) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, end, Qt::LeftButton);
        // The button state describes the time after the event, so a release of the one held button
        // carries none.
        send(QEvent::MouseButtonRelease, end, Qt::NoButton);
    }
    LocalAgentsDesktopPage* page = nullptr;
};

} // namespace

TEST_F(LocalAgentsPageTest, TheMasterSwitchAsksOnlyWithAgentsStoresAndProbesAgainWhenOn)
{
    addService("claudecode");
    open();
    EXPECT_FALSE(page->showsIntro());

    runTask(page->actions().masterToggle(false));
    EXPECT_TRUE(asked.isEmpty()) << "no agent, no question";
    // The fallback is the opposite of the expected value, so a preference that was not written
    // fails the check as well. The check after switching on mirrors this with false.
    EXPECT_FALSE(prefs->getBool("local_agents_enabled").value_or(true));
    EXPECT_FALSE(scope->read(localAgentsReleasedProvider));
    refresh();
    EXPECT_TRUE(page->showsIntro());
    EXPECT_NE(page->findChild<LocalAgentsEducation*>("local-agents-intro"), nullptr) << "the kit's education block";

    // Lets probes already under way finish, so that the count taken next is a fair baseline for
    // those started by the switch.
    settle();
    const int probesWhileOff = claude->probes;
    runTask(page->actions().masterToggle(true));
    EXPECT_TRUE(prefs->getBool("local_agents_enabled").value_or(false));
    ASSERT_TRUE(spinUntil([&] { return claude->probes > probesWhileOff; })) << "switching on probes the services again";
    refresh();
    EXPECT_FALSE(page->showsIntro());

    // With one agent bound the switch has to ask, and `answer` set to false makes the question
    // come back declined.
    bind("agt_a", "claudecode");
    answer = false;
    const int probesBefore = claude->probes;
    runTask(page->actions().masterToggle(false));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Turn off local agents?");
    EXPECT_TRUE(prefs->getBool("local_agents_enabled").value_or(false)) << "declining keeps the stored switch";
    EXPECT_TRUE(scope->read(localAgentsReleasedProvider));
    // Gives a stray probe time to show up; without the wait an unchanged count would prove little.
    settle();
    EXPECT_EQ(claude->probes, probesBefore) << "turning off probes nothing";
}

TEST_F(LocalAgentsPageTest, EveryVisitToThePageProbesTheAddedServicesOnceItHasShown)
{
    addService("claudecode");
    // The baseline is taken after pending work is done, so a probe from adding the service is not
    // counted as one from the visit.
    settle();
    const int before = claude->probes;
    open();
    ASSERT_TRUE(spinUntil([&] { return claude->probes > before; })) << "opening the page probes again";
    settle();
    const int afterFirst = claude->probes;
    // Ends the first visit; open() then stores a new page in the same pointer.
    delete page;
    open();
    ASSERT_TRUE(spinUntil([&] { return claude->probes > afterFirst; })) << "and so does the next visit";
}

TEST_F(LocalAgentsPageTest, TilesFitTheWidthAndTheCreateTileWaitsForAReadyService)
{
    addService("claudecode");
    addService("codex");
    // The answers are set before the refresh, which is what carries them into the probe state the
    // page reads.
    codex->answer = {HostProbeState::notInstalled, std::nullopt, std::nullopt};
    claude->answer = {HostProbeState::needsLogin, std::nullopt, std::nullopt};
    runTask(scope->read(localAgentHostProbeProvider.notifier)->refresh());
    bind("agt_a", "claudecode");
    // The width is 500: two tiles of 216, 12 more for the gap and 56 around them. The services
    // grid is therefore expected to show exactly two columns of 216.
    open(32 + 24 + 2 * 216 + 12);
    refresh();
    EXPECT_EQ(page->servicesGrid()->columns(), 2);
    EXPECT_DOUBLE_EQ(page->servicesGrid()->tileWidth(), 216);
    auto* create = tiles<LocalAgentsGhostTile>(page->agentsGrid()).value(0);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->width(), page->agentsGrid()->width()) << "below two agent tiles' width, one fills the row";
    EXPECT_EQ(page->agentsGrid()->width(), page->agentsGrid()->parentWidget()->width());
    // One service needs a sign-in and the other is not installed, so none is ready to take a new
    // agent.
    EXPECT_FALSE(create->enabledTile());
    EXPECT_TRUE(page->showsNoServiceHint()) << "the hint shows even with agents";
    const auto services = tiles<LocalAgentsServiceCard>(page->servicesGrid());
    ASSERT_EQ(services.size(), 2);
    EXPECT_EQ(services[0]->statusText(), "Needs sign-in");
    EXPECT_EQ(services[1]->statusText(), "Not detected");

    claude->answer = {HostProbeState::ready, QStringLiteral("2.1.3"), std::nullopt};
    // Probes just this service. Codex stays undetected, which shows that one ready service is
    // enough to enable the tile and remove the hint.
    runTask(scope->read(localAgentHostProbeProvider.notifier)->probeSingle(claude));
    refresh();
    EXPECT_TRUE(tiles<LocalAgentsGhostTile>(page->agentsGrid()).value(0)->enabledTile());
    EXPECT_FALSE(page->showsNoServiceHint());
    EXPECT_EQ(tiles<LocalAgentsServiceCard>(page->servicesGrid())[0]->statusText(), "Ready 2.1.3");
}

TEST_F(LocalAgentsPageTest, AServiceCardShowsThreeFacesThenACount)
{
    addService("claudecode");
    addService("codex");
    // Four agents on one service are one more than the card has faces for: three are drawn and the
    // fourth becomes "+1".
    for (const char* id : {"agt_1", "agt_2", "agt_3", "agt_4"}) bind(id, "claudecode");
    bind("agt_5", "codex");
    open();
    refresh();
    const auto services = tiles<LocalAgentsServiceCard>(page->servicesGrid());
    ASSERT_EQ(services.size(), 2);
    EXPECT_EQ(services[0]->facesShown(), 3);
    EXPECT_EQ(services[0]->overflowText(), "+1");
    // The stack is 52 wide for three faces with a count, and 19 for the single face of the other
    // card.
    EXPECT_EQ(services[0]->stackWidth(), 52);
    EXPECT_EQ(services[1]->stackWidth(), 19);
    runTask(scope->read(addedLocalAgentServicesProvider.notifier)->add("ghost"));
    // Takes away Codex's last agent; its card keeps index 1 and shrinks to the 16 of the dash.
    runTask(scope->read(localAgentsProvider.notifier)->remove("agt_5"));
    refresh();
    EXPECT_EQ(tiles<LocalAgentsServiceCard>(page->servicesGrid())[1]->stackWidth(), 16) << "no agent: a dash";
}

TEST_F(LocalAgentsPageTest, AgentChipsNameTheirServiceOrSayItIsNotAdded)
{
    addService("claudecode");
    bind("agt_a", "claudecode");
    // Codex is a known host that was not added, so the chip can use its display name. The next
    // binding's host is unknown, so its raw id is shown instead.
    bind("agt_b", "codex");
    bind("agt_c", "gone-host");
    open();
    refresh();
    const auto cards = tiles<LocalAgentCard>(page->agentsGrid());
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->chipText(), "Agent programs \u00B7 Claude Code");
    EXPECT_EQ(cards[1]->chipText(), "Codex \u00B7 not added");
    EXPECT_EQ(cards[2]->chipText(), "gone-host \u00B7 not added");
    EXPECT_EQ(cards[0]->menuLabels(), (QList<QString>{"Open chat", "Agent management", "Show in File Explorer", "Delete"}));
}

// Returns null unless exactly one card is shown. GoogleTest's ASSERT macros need a function
// returning void, so the callers do the asserting.
LocalAgentCard* LocalAgentsPageTest::oneAgentCard()
{
    addService("claudecode");
    bind("agt_a", "claudecode");
    open();
    refresh();
    const auto cards = tiles<LocalAgentCard>(page->agentsGrid());
    return cards.size() == 1 ? cards[0] : nullptr;
}

TEST_F(LocalAgentsPageTest, AnAgentCardsMoreDotsShowOnHoverAndOpenTheMenuOnPress)
{
    LocalAgentCard* card = oneAgentCard();
    ASSERT_NE(card, nullptr);
    const QList<LocalAgentCard*> cards{card};
    LocalAgentsMoreControl* more = cards[0]->moreControl();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->toolTip(), "Agent management");
    EXPECT_FALSE(more->isVisible()) << "hidden until the card is hovered";
    // The hover is a hand-made enter event sent to the card, so the test does not depend on where
    // the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), cards[0]->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(cards[0], &enter);
    // The control is visible as soon as the hover starts, and the fade works through its opacity.
    // Checking visibility alone would therefore not tell whether the fade has finished.
    ASSERT_TRUE(more->isVisible());
    // They fade in over 150 ms, not at once.
    auto* fading = qobject_cast<QGraphicsOpacityEffect*>(more->graphicsEffect());
    ASSERT_NE(fading, nullptr);
    EXPECT_LT(fading->opacity(), 1.0);
    // The opacity effect is removed when the fade ends, so a null effect is the sign to wait for.
    ASSERT_TRUE(spinUntil([&] { return more->graphicsEffect() == nullptr; })) << "fully shown once the fade is done";
    settle();
    // With that attribute set, Qt would pass the press through the dots to what lies beneath them.
    EXPECT_FALSE(more->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the dots keep their own press";
    // The press alone opens the menu: no release follows.
    QTest::mousePress(more, Qt::LeftButton, Qt::NoModifier, more->rect().center());
    ASSERT_TRUE(spinUntil([&] { return openDesktopContextMenu(&window) != nullptr; }));
    // The four rows correspond to the card's menu labels: open chat, management, show in the file
    // explorer and delete.
    EXPECT_EQ(openDesktopContextMenu(&window)->rows().size(), 4);
    // Completes the click, so the leave event below is not sent with the button still down.
    QTest::mouseRelease(more, Qt::LeftButton, Qt::NoModifier, more->rect().center());

    // Leaving fades them out, then hides them.
    QEvent leave(QEvent::Leave);
    // Leaving starts the fade but does not hide the control at once, hence the check for visible
    // first and the wait for hidden after it.
    QApplication::sendEvent(cards[0], &leave);
    EXPECT_TRUE(more->isVisible()) << "still fading out";
    ASSERT_TRUE(spinUntil([&] { return !more->isVisible(); }));
}

TEST_F(LocalAgentsPageTest, AnAgentCardFollowsItsAccountsNameAndPicture)
{
    LocalAgentCard* card = oneAgentCard();
    ASSERT_NE(card, nullptr);
    const QList<LocalAgentCard*> cards{card};
    auto* name = cards[0]->findChild<QLabel*>("local-agent-name");
    ASSERT_NE(name, nullptr);
    // The account is renamed and gets a picture while the tab shows.
    SessionPeer renamed;
    renamed.name = "Scout";
    renamed.avatarUrl = "https://files.test/scout.png";
    // The cache is filled before the provider is invalidated, so that the fresh read finds the new
    // name and picture.
    scope->read(userCacheProvider)->put("u_agt_a", renamed);
    scope->invalidate(userPeerProvider("u_agt_a"));
    ASSERT_TRUE(spinUntil([&] { return name->text() == "Scout"; })) << name->text().toStdString();
    auto* avatar = cards[0]->findChild<UnifiedAvatar*>();
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->options().avatarUrl, "https://files.test/scout.png");
    // Compares widget pointers: the card updated itself in place, where a rebuilt board would hold
    // a different object.
    EXPECT_EQ(tiles<LocalAgentCard>(page->agentsGrid()).first(), cards[0]) << "the same card, not a rebuilt board";
}

TEST_F(LocalAgentsPageTest, DraggingOneCardOntoAnotherSwapsThemAndSavesTheOrder)
{
    addService("claudecode");
    for (const char* id : {"A", "B", "C"}) bind(id, "claudecode");
    open();
    refresh();
    ASSERT_EQ(agentOrder(), (QList<QString>{"A", "B", "C"}));
    const auto cards = tiles<LocalAgentCard>(page->agentsGrid());
    // Dragging the first card onto the third gives C, B, A. Inserting it there instead would give
    // B, C, A, so the result tells a swap from a move. The saved keys are the agent ids with "a:"
    // in front.
    drag(cards[0], cards[2]);
    settle();
    EXPECT_EQ(prefs->getStringList("local_agents_board_order").value_or(QStringList()), (QStringList{"a:C", "a:B", "a:A"}));
    refresh();
    EXPECT_EQ(agentOrder(), (QList<QString>{"C", "B", "A"})) << "a swap, not a move";

    // Swapping a slot with itself, or with index 7 on a board of three, has to leave the saved
    // order as it was.
    page->swapCards(1, 1);
    page->swapCards(0, 7);
    settle();
    EXPECT_EQ(prefs->getStringList("local_agents_board_order").value_or(QStringList()), (QStringList{"a:C", "a:B", "a:A"}));
}

TEST_F(LocalAgentsPageTest, DeletingRemovesTheAccountFirstAndTreatsNotFoundAsGone)
{
    addService("claudecode");
    const LocalAgentBinding a = bind("agt_a", "claudecode");
    const LocalAgentBinding b = bind("agt_b", "claudecode");
    open();
    fake.rest("DELETE", "/agents/agt_a").reply(FakeResponse::ok());
    runTask(page->actions().deleteAgent(a));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Delete \u201Cagt_a\u201D?");
    EXPECT_TRUE(asked[0].destructive);
    // One request shows that the account was deleted on the service, and the next check that the
    // local binding went with it.
    EXPECT_EQ(fake.requests("DELETE", "/v1/agents/agt_a").size(), 1u);
    EXPECT_EQ(scope->read(localAgentsProvider.notifier)->bindings(), (QList<LocalAgentBinding>{b}));

    // A server error leaves it open whether the account still exists, so the binding stays and the
    // user can try again.
    fake.rest("DELETE", "/agents/agt_b").reply(FakeResponse::error(500, "database unavailable"));
    runTask(page->actions().deleteAgent(b));
    EXPECT_EQ(scope->read(localAgentsProvider.notifier)->bindings().size(), 1) << "another error keeps the agent";
    EXPECT_TRUE(snackText().startsWith("Couldn't delete it: ")) << snackText().toStdString();

    // The account is already missing on the service, so there is nothing left to protect and the
    // local binding is removed as after a success.
    fake.rest("DELETE", "/agents/agt_b").reply(FakeResponse::error(404, "Agent NOT FOUND"));
    runTask(page->actions().deleteAgent(b));
    EXPECT_TRUE(scope->read(localAgentsProvider.notifier)->bindings().isEmpty()) << "gone elsewhere still cleans up here";

    answer = false;
    const LocalAgentBinding c = bind("agt_c", "claudecode");
    // Drops the requests recorded so far, so the check below sees just those made after the
    // declined question.
    fake.clearRequests();
    runTask(page->actions().deleteAgent(c));
    EXPECT_TRUE(fake.requests("DELETE", "/v1/agents/agt_c").empty()) << "declined: nothing happens";
    EXPECT_EQ(scope->read(localAgentsProvider.notifier)->bindings().size(), 1);
}

TEST_F(LocalAgentsPageTest, ADeviceChannelIdentityGoesAccountThenChannelThenItsBinding)
{
    QList<QString> steps;
    // The identity and the binding "agt_b" share the conversation "c_shared". That is what links
    // them and why the board shows one card, not two.
    const LocalAgentsChannelAgent identity{"scope-1", {"agt_m", "u_m", "c_shared", "Mono"}, {}};
    channelPort.agents = [identity] { return QList<LocalAgentsChannelAgent>{identity}; };
    channelPort.deleteAgent = [&steps, this](QString scopeName) -> Task<void> {
        // Records how many account deletions the service had seen when the channel was asked.
        // "after 1" therefore proves the order: account first, then channel.
        steps.append("channel " + scopeName + " after " + QString::number(fake.requests("DELETE", "/v1/agents/agt_m").size()));
        co_return;
    };
    addService("claudecode");
    const LocalAgentBinding shared = bind("agt_b", "claudecode", "c_shared");
    open();
    refresh();
    EXPECT_EQ(page->boardKeys(), (QList<QString>{"a:agt_b"})) << "the binding's card stands for the identity";

    // A missing account counts as deleted, so the channel and binding steps still run.
    fake.rest("DELETE", "/agents/agt_m").reply(FakeResponse::error(404, "not found"));
    runTask(page->actions().deleteAgent(shared));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].message.startsWith("It disappears from your contacts.")) << "asked with the channel's message";
    EXPECT_EQ(steps, (QList<QString>{"channel scope-1 after 1"}));
    EXPECT_TRUE(scope->read(localAgentsProvider.notifier)->bindings().isEmpty());
    // The agent passed in is the binding "agt_b", yet the request went to "agt_m", the account
    // behind the identity.
    EXPECT_TRUE(fake.requests("DELETE", "/v1/agents/agt_b").empty()) << "the identity's account, not the binding's";
}

TEST_F(LocalAgentsPageTest, APipeFailingOnTheServiceKeepsItsChannelSide)
{
    QList<QString> removed;
    const LocalAgentsChannelPipe pipe{"scope-1", {"agt_p", "u_p", "c_p", "Pipe"}};
    channelPort.pipes = [pipe] { return QList<LocalAgentsChannelPipe>{pipe}; };
    // Records the ids it is asked to remove, so an empty list means that the channel side was left
    // alone.
    channelPort.deletePipe = [&removed](QString id) -> Task<void> {
        removed.append(id);
        co_return;
    };
    open();
    refresh();
    EXPECT_EQ(page->boardKeys(), (QList<QString>{"p:agt_p"}));
    // The account deletion fails first. Stopping there keeps the pipe on the channel, so that the
    // same deletion can be tried again.
    fake.rest("DELETE", "/agents/agt_p").reply(FakeResponse::error(500, "busy"));
    runTask(page->actions().deletePipe(pipe));
    EXPECT_TRUE(removed.isEmpty());
    fake.rest("DELETE", "/agents/agt_p").reply(FakeResponse::ok());
    // The second try succeeds on the service and goes on to the channel, which is asked for this
    // pipe exactly once.
    runTask(page->actions().deletePipe(pipe));
    EXPECT_EQ(removed, (QList<QString>{"agt_p"}));
}

TEST_F(LocalAgentsPageTest, ClosingTheSettingsWindowDuringARemovalLetsTheRemovalFinish)
{
    // The keyring is reached over the session bus, so without one the test is skipped instead of
    // failing.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    // Model-service keys in the real keyring: the removal waits on it.
    auto keyring = std::make_shared<KeychainSecureStore>("halvorn-pane-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The fresh UUID in the keyring's name keeps runs apart. The test holds on to the same keyring
    // object as the overridden store, so it can look up the key itself at the end. The window
    // binding makes the settings open over the fixture's window, where findChild can reach the
    // pane.
    rebuildScope({apiServiceStoreProvider.overrideWith([this, keyring](Ref&) {
                     return std::make_shared<ApiServiceStore>(dir.file("support"), keyring);
                 }),
                  settingsWindowBinding([this]() -> QWidget* { return &window; })},
                 true);
    ApiServiceConfig config;
    config.baseUrl = "http://127.0.0.1:9/v1";
    config.defaultModel = "m1";
    config.apiKey = "sk-pane-5678";
    // Saved before the service is added and the page opened, so the card stands for a configured
    // service.
    runTask(scope->read(apiServiceConfigProvider.notifier)->save("openai_compatible", config));
    addService("openai_compatible");
    open();
    refresh();
    const auto services = tiles<LocalAgentsServiceCard>(page->servicesGrid());
    ASSERT_EQ(services.size(), 1);
    QTest::mouseClick(services[0], Qt::LeftButton);
    // A QPointer turns null when its widget is destroyed, which is how the test later sees that
    // the pane is gone.
    QPointer<LocalAgentServiceSettingsPane> pane;
    // The pane is looked up again on each pass, because it appears some time after the click and
    // may exist before it is visible.
    ASSERT_TRUE(spinUntil([&] { return (pane = window.findChild<LocalAgentServiceSettingsPane*>()) && pane->isVisible(); }));
    EXPECT_EQ(scope->read(selectedSettingsServiceIdProvider), std::optional<QString>("openai_compatible"))
        << "the window opens on the service's capability page";
    AppButton* remove = nullptr;
    for (AppButton* b : pane->findChildren<AppButton*>())
        if (b->text() == "Remove capability") remove = b;
    ASSERT_NE(remove, nullptr);

    QTest::mouseClick(remove, Qt::LeftButton);
    // The configuration must still be there right after the click. If the removal had already
    // finished, closing the window would no longer interrupt it and the test would prove nothing.
    ASSERT_TRUE(scope->read(apiServiceConfigProvider).configs.find("openai_compatible")) << "the keyring is still at work";
    // Escape goes to the widget with the focus, as a real key press would, or to the pane when
    // nothing has it.
    QTest::keyClick(pane->window()->focusWidget() ? pane->window()->focusWidget() : pane.data(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] {
        // Qt holds back deleteLater() deletions until control returns to a suitable event loop
        // level. Sending them explicitly lets the pane be destroyed while the test is still
        // spinning.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return pane.isNull();
    })) << "the window closed with its pane";

    // The pane that started the removal no longer exists, yet the configuration, the entry among
    // the added services and the key in the keyring all have to go.
    EXPECT_TRUE(spinUntil([&] { return !scope->read(apiServiceConfigProvider).configs.find("openai_compatible"); }));
    EXPECT_TRUE(scope->read(addedLocalAgentServicesProvider).isEmpty());
    EXPECT_EQ(runTask(keyring->read("api_service_key:openai_compatible")), std::nullopt);
}
