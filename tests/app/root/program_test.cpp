// The program as a new user meets it, in its own window against the local service: what its
// root wiring does once signed in. Each case runs in a child session of its own.
#include "tests/app/root/program_fixture.h"

#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/refresh_flash_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/chat_selection.h"
#include "app/core/router/router_view.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/desktop/refresh_flash_indicator.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/composer/desktop_input_bar.h"
#include "app/features/chat/presentation/room/chat_room_header.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/activity_log_page.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fake_service/fake_ws_connection.h"
#include "tests/support/run_task.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

using namespace testsupport;

namespace {

TEST(ProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("ProgramTest");
}

class ProgramTest : public ProgramFixture {
protected:
    QAbstractButton* button(const QString& text) const
    {
        for (QAbstractButton* b : window().findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == text) return b;
        return nullptr;
    }
    bool showsLabel(const QString& part) const
    {
        for (QLabel* l : window().findChildren<QLabel*>())
            if (l->isVisible() && l->text().contains(part)) return true;
        return false;
    }
    // A verb of the machine channel, as a tool on this computer calls it.
    Json channelCall(const MachineChannelRuntime& channel, const QString& verb, const Json& body)
    {
        QFile discovery(channel.discoveryPath());
        if (!discovery.open(QIODevice::ReadOnly)) return Json();
        const Json found = json::tryParse(discovery.readAll().toStdString()).value_or(Json::object());
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/v1/%2").arg(found.value("port", 0)).arg(verb)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(found.value("token", std::string())));
        std::unique_ptr<QNetworkReply> reply(nam_.post(request, QByteArray::fromStdString(body.dump())));
        if (!settleUntil([&] { return reply->isFinished(); })) return Json();
        return json::tryParse(reply->readAll().toStdString()).value_or(Json());
    }
    std::size_t requests(const QByteArray& method, const QString& path) const { return fake.requests(method, path).size(); }
    void ctrlR() { QTest::keyClick(window().focusWidget() ? window().focusWidget() : &window(), Qt::Key_R, Qt::ControlModifier); }
    // The window manager minimizes or raises the window: the application leaves or takes the foreground.
    bool foreground(bool front)
    {
        QProcess xdotool;
        const QString id = QString::number(window().winId());
        xdotool.start("xdotool", front ? QStringList{"windowactivate", "--sync", id} : QStringList{"windowminimize", "--sync", id});
        if (!xdotool.waitForFinished(30'000) || xdotool.exitCode() != 0) return false;
        const Qt::ApplicationState wanted = front ? Qt::ApplicationActive : Qt::ApplicationInactive;
        return spinUntil([&] { return QGuiApplication::applicationState() == wanted; });
    }

    // The X server plays the user: a pointer click at a point of the screen, or typed text.
    static bool xdotool(const QStringList& args)
    {
        QProcess run;
        run.start("xdotool", args);
        return run.waitForFinished(30'000) && run.exitCode() == 0;
    }
    // The field that has the keyboard, once a composer of the window (other than one before) holds it.
    ComposerTextField* focusedComposerField(const ComposerTextField* before = nullptr)
    {
        ComposerTextField* found = nullptr;
        settleUntil([&] {
            for (DesktopComposer* c : window().findChildren<DesktopComposer*>())
                if (c->isVisible() && c->bar()->field() != before && c->bar()->field()->hasFocus()) found = c->bar()->field();
            return found != nullptr;
        }, 5'000);
        return found;
    }

private:
    QNetworkAccessManager nam_;
};

TEST_F(ProgramTest, OffersTheNewerBuildTheServiceHasAfterTheShellsFirstFrame)
{
    qputenv("HALVORN_LOCAL_UPDATE_BUILD", "99");
    startProgram();
    signIn(kDemoPhoneA);
    ASSERT_TRUE(settleUntil([&] { return showsLabel("0.99.0"); })) << "no update offer over the shell";
    EXPECT_GE(requests("GET", "/v1/app/versions/*"), 1u);
    saveScreen("update-offer-at-start");
}

TEST_F(ProgramTest, ShellReactsToSignInResumeAndCtrlR)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString me = scope().read(authUserIdProvider);
    // The signed-in user is in the user cache as any other peer.
    const std::optional<SessionPeer> cached = scope().read(userCacheProvider)->peek(me);
    EXPECT_TRUE(cached && cached->id == me && !cached->name.isEmpty()) << "the signed-in user is not in the user cache";

    // Ctrl+R on the conversations shows the refresh line and reloads the list.
    auto* flash = visible<RefreshFlashIndicator>(QStringLiteral("refreshFlashIndicator"));
    EXPECT_NE(flash, nullptr) << "no refresh line on /chat";
    const std::size_t chatLoads = requests("GET", "/v1/conversations");
    ctrlR();
    EXPECT_TRUE(flash && settleUntil([&] { return flash->flashing(); })) << "no refresh line";
    EXPECT_TRUE(settleUntil([&] { return requests("GET", "/v1/conversations") > chatLoads; }));

    // Ctrl+R on the user's agents reloads them.
    go(app_paths::agents);
    ASSERT_TRUE(settleUntil([&] { return scope().read(myAgentsProvider).hasValue(); }));
    const std::size_t agentLoads = requests("GET", "/v1/agents");
    ctrlR();
    EXPECT_TRUE(settleUntil([&] { return requests("GET", "/v1/agents") > agentLoads; })) << "Ctrl+R on /agents reloaded nothing";

    // Away while the link drops: coming back reloads the friend requests with the lists, and
    // the hub knows when the application is away.
    go(app_paths::chat);
    ASSERT_TRUE(foreground(false));
    EXPECT_FALSE(scope().read(hubAppResumedProvider));
    for (FakeWsConnection* link : fake.wsConnections()) link->close(1001, QStringLiteral("going away"));
    ASSERT_TRUE(spinUntil([&] { return scope().read(wsConnStateProvider).status != WsConnStatus::connected; }));
    const std::size_t requestLoads = requests("GET", "/v1/friendships/requests/incoming");
    ASSERT_TRUE(foreground(true));
    EXPECT_TRUE(scope().read(hubAppResumedProvider));
    EXPECT_TRUE(settleUntil([&] { return requests("GET", "/v1/friendships/requests/incoming") > requestLoads; }))
        << "the resume reloaded no friend requests";
}

TEST_F(ProgramTest, DeletingAnAgentTakesItsMiniAppsAlong)
{
    startProgram();
    signIn(kDemoPhoneA);
    go(app_paths::agents);
    QWidget* tile = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (QWidget* t : window().findChildren<QWidget*>(QStringLiteral("my-agents-tile")))
            for (QLabel* name : t->findChildren<QLabel*>(QStringLiteral("my-agents-name")))
                if (t->isVisible() && name->text() == QStringLiteral("Demo Agent")) tile = t;
        return tile != nullptr;
    })) << "the demo agent is not among the user's agents";
    const QString agentUserId = demoAgentUserId();
    ASSERT_FALSE(agentUserId.isEmpty());
    // A mini app the agent opened stays listed until the agent goes.
    const std::shared_ptr<ZandelEntriesController> entries = scope().read(zandelEntriesControllerProvider.notifier);
    entries->recordOpened("https://tool.example/board", "Board", {}, agentUserId);
    ASSERT_TRUE(entries->entryForUrl("https://tool.example/board").has_value());

    QTest::mouseClick(tile, Qt::LeftButton);
    QWidget* remove = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (remove = visible<QWidget>(QStringLiteral("agent-manage-delete"))) != nullptr; }));
    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    const QString confirm = appL10n().agentDeactivateConfirm();
    ASSERT_TRUE(settleUntil([&] { return button(confirm) != nullptr; })) << "no confirmation";
    QTest::mouseClick(button(confirm), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return requests("DELETE", "/v1/agents/*") > 0; }));
    EXPECT_TRUE(settleUntil([&] { return !entries->entryForUrl("https://tool.example/board").has_value(); }))
        << "the deleted agent's mini app is still listed";
}

TEST_F(ProgramTest, AnAgentOnADeclaredServiceTakesTheDeclaringScopesIdentity)
{
    startProgram();
    signIn(kDemoPhoneA);
    std::shared_ptr<MachineChannelRuntime> channel;
    ASSERT_TRUE(settleUntil([&] {
        channel = scope().read(machineChannelRuntimeProvider);
        return channel && channel->isRunning();
    })) << "the machine channel does not run";
    // A tool's session registers and declares the service it runs in its folder.
    const Json registered = channelCall(*channel, "session",
                                        {{"pid", QCoreApplication::applicationPid()}, {"cwd", "/work/tool"}, {"agent", "tool"},
                                         {"name", "Tool box"}, {"serve", "/work/tool"}});
    ASSERT_TRUE(registered.contains("session_id")) << registered.dump();
    const QString support = scope().read(machineChannelSupportDirProvider);
    MachineServiceDeclaration declared;
    ASSERT_TRUE(settleUntil([&] {
        for (const auto& [key, d] : runTask(MachineServiceDeclarationStore(support).loadAll())) declared = d;
        return !declared.serviceId.isEmpty() && channel->linkOf(declared.scope) != nullptr;
    })) << "no declaration stored";

    const std::size_t minted = requests("POST", "/v1/agents/connect-codes");
    const LocalAgentBinding created = runTask(scope().read(localAgentCreatorProvider)->create(
        declared.serviceId, std::nullopt, std::nullopt, "Tool agent", "2026-08-12T18:30:00", home.file("tool")));
    const MachineChannelCreds identity = channel->linkOf(declared.scope)->creds();
    EXPECT_EQ(created.agentId, identity.agentId) << "the agent is the declaring scope's own account";
    EXPECT_EQ(created.conversationId, identity.conversationId);
    EXPECT_EQ(created.hostId, declared.serviceId);
    EXPECT_EQ(requests("POST", "/v1/agents/connect-codes"), minted) << "no second account";

    // What the owner writes to that agent is kept for the scope's sessions to fetch, once: the
    // scope's link and the local agent on its account both receive it.
    runTask(scope().read(messageProvider(created.conversationId).notifier)->sendText("deploy after lunch", "direct", created.userId));
    const auto fetched = [&] {
        return QString::fromStdString(
            channelCall(*channel, "fetch", {{"conversation", created.conversationId.toStdString()}, {"session_id", registered["session_id"]}})
                .value("messages", ""));
    };
    ASSERT_TRUE(settleUntil([&] { return fetched().contains("deploy after lunch"); })) << "the owner's message is not kept";
    // Both deliveries land together; nothing more arrives after a quiet half second.
    spinUntil([] { return false; }, 500);
    EXPECT_EQ(fetched().count("deploy after lunch"), 1) << fetched().toStdString();
}

TEST_F(ProgramTest, OpeningAConversationByAClickOrALinkPutsTheCaretInItsComposer)
{
    startProgram();
    signIn(kDemoPhoneA);
    ASSERT_TRUE(foreground(true));

    // A click of the pointer on the group's row, then keys typed without touching the field.
    ChatListView* list = nullptr;
    int row = -1;
    ASSERT_TRUE(settleUntil([&] {
        auto* column = visible<ChatListColumn>();
        if (!column) return false;
        list = column->listView();
        const auto& model = *static_cast<const ChatListModel*>(list->model());
        row = -1;
        for (int i = 0; i < model.rowCount(); ++i)
            if (model.at(i).title == QStringLiteral("Demo group")) row = i;
        // Listed in the model is not yet laid out in the view: until then its rectangle is
        // empty and the click would land on another row.
        const QRect at = row >= 0 ? list->visualRect(list->model()->index(row, 0)) : QRect();
        return at.isValid() && list->viewport()->rect().contains(at.center());
    })) << "the demo group is not listed in view";
    // Aimed within the window: its place on the screen, as this process knows it, may still
    // wait for the window manager's word after the activation.
    const QPoint at = list->viewport()->mapTo(&window(), list->visualRect(list->model()->index(row, 0)).center());
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "--window", QString::number(window().winId()), QString::number(at.x()),
                         QString::number(at.y()), "click", "1"}));
    ComposerTextField* field = focusedComposerField();
    ASSERT_NE(field, nullptr) << "no composer took the keyboard after the click";
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "hello group"}));
    EXPECT_TRUE(settleUntil([&] { return field->toPlainText() == QStringLiteral("hello group"); }, 5'000))
        << field->toPlainText().toStdString();

    // A link to another demo account's conversation opens it with the caret in its composer.
    const QString cleo = kShellDemoUserId;
    root().handleIncomingDeepLink(QUrl(QStringLiteral("halvorn://u/%1?chat=1").arg(cleo)));
    ASSERT_TRUE(settleUntil([&] {
        const std::optional<ChatSelection> open = scope().read(selectedChatProvider);
        return open && open->peerId == cleo;
    })) << "the link did not open the conversation; at " << router().path().toStdString();
    ComposerTextField* direct = focusedComposerField(field);
    ASSERT_NE(direct, nullptr) << "the linked conversation's composer did not take the keyboard";
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "hi Cleo"}));
    EXPECT_TRUE(settleUntil([&] { return direct->toPlainText() == QStringLiteral("hi Cleo"); }, 5'000))
        << direct->toPlainText().toStdString();
}

TEST_F(ProgramTest, TheAgentsLiveCommandInTheChatHeaderOpensItsOwnHistory)
{
    startProgram();
    signIn(kDemoPhoneA);
    // The demo agent runs on this computer.
    const QString agentUserId = demoAgentUserId();
    ASSERT_FALSE(agentUserId.isEmpty());
    LocalAgentBinding binding;
    binding.agentId = QStringLiteral("agt_demo");
    binding.userId = agentUserId;
    binding.hostId = QStringLiteral("claudecode");
    binding.nickname = QStringLiteral("Demo Agent");
    runTask(scope().read(localAgentsProvider.notifier)->add(binding));

    // Its conversation, opened from the list.
    // One click once the row is listed, then a wait (a click on every turn opened it again).
    ASSERT_TRUE(settleUntil([&] {
        return clickChatListRow([](const ChatListRow& row) { return row.agent && row.title == QStringLiteral("Demo Agent"); });
    }));
    ChatRoomTitle* title = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        title = visible<ChatRoomTitle>();
        return title && title->titleText() == QStringLiteral("Demo Agent");
    })) << "the conversation with the demo agent did not open";

    // Two commands of its own at once, one of another agent.
    const std::shared_ptr<AgentActivityLog> log = scope().read(agentActivityProvider.notifier);
    const AgentActivityTurn turn = log->beginTurn("agt_demo", "claudecode");
    for (const char* command : {"make check", "git status"}) {
        HostActivity started;
        started.id = QString::fromLatin1(command);
        started.command = QString::fromLatin1(command);
        turn.report(started);
        clock.advance(1'000);
    }
    HostActivity elsewhere;
    elsewhere.id = QStringLiteral("other");
    elsewhere.command = QStringLiteral("npm test");
    log->beginTurn("agt_other", "claudecode").report(elsewhere);
    ASSERT_TRUE(settleUntil([&] { return title->activityRow()->isVisible(); }));
    EXPECT_TRUE(title->statusText().endsWith(QStringLiteral(" +1"))) << title->statusText().toStdString();

    QTest::mouseClick(title->activityRow(), Qt::LeftButton);
    LocalAgentsActivityLogPage* history = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (history = visible<LocalAgentsActivityLogPage>()) != nullptr; })) << "no history";
    QStringList commands;
    for (const QStringList& shown : history->rows()) commands << shown.value(2);
    EXPECT_EQ(commands, (QStringList{"git status", "make check"})) << "only this agent's commands, newest first";
    saveScreen("agent-history-from-chat-header");
}

} // namespace
