// An agent's whole life against the local chat service: created on a ready capability through
// the new-agent page with a real connect code, then deleted from the tab; deleting it again
// after the service forgot it still cleans up here.
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"

using testsupport::runTask;

TEST_F(LocalAgentsTabFixture, AnAgentIsCreatedAndDeletedAgainstTheLocalService)
{
    // Answers on the same fake that the scope's client already points at, so the scope needn't be
    // rebuilt.
    testsupport::LocalChatService service(fake);
    const std::shared_ptr<ApiClient> api = scope->read(apiClientProvider);
    runTask(api->post("/auth/sms/send", Json{{"phone", "+15550100088"}}));
    const QString code = service.lastCode("+15550100088").value();
    const Json session = runTask(api->post("/auth/sms/verify", Json{{"phone", "+15550100088"}, {"code", code.toStdString()}}));
    // Replaces the "owner-token" seeded by the fixture with one this service issued. It has to
    // happen before the agent is created, as that is done on behalf of the signed-in user.
    runTask(secure->write("access_token", QString::fromStdString(session["data"]["access_token"].get<std::string>())));

    auto* create = new CreateLocalAgentPage(*scope, {claude}, 0);
    host(create);
    create->useDirectory(dir.file("projects/scout"));
    runTask(create->create());
    const QList<LocalAgentBinding> made = scope->read(localAgentsProvider.notifier)->bindings();
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made[0].agentId.startsWith("agt_"));
    // No name was typed: "scout" is the last part of the chosen directory.
    EXPECT_EQ(made[0].nickname, "scout");

    auto* page = new LocalAgentsDesktopPage(*scope);
    // Must be set before deleteAgent, which asks for confirmation; `answer` is true by default, so
    // the deletion goes ahead without a dialog.
    page->actions().setAsk(recordingAsk());
    host(page);
    runTask(page->actions().deleteAgent(made[0]));
    EXPECT_TRUE(scope->read(localAgentsProvider.notifier)->bindings().isEmpty());
    EXPECT_TRUE(snackText().isEmpty());

    // Puts the binding back into the local list alone. The service has already deleted the agent,
    // so the second deletion is answered with "agent not found", and the binding must still go
    // without a snack appearing.
    runTask(scope->read(localAgentsProvider.notifier)->add(made[0]));
    runTask(page->actions().deleteAgent(made[0]));
    EXPECT_TRUE(scope->read(localAgentsProvider.notifier)->bindings().isEmpty()) << "\"agent not found\": already gone; " << snackText().toStdString();
    EXPECT_TRUE(snackText().isEmpty());
}
