// The footer of an agent card on virtual time: the status parts (online, waiting for the declared
// service's run command), the running command with its elapsed time, and its ticker of 30 s
// while idle and 1 s while a command runs.
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/presentation/local_agent_footer_row.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"

namespace {

class LocalAgentFooterRowTest : public LocalAgentsTabFixture {
protected:
    VirtualClock clock;
    ScopedClock useClock{clock};
};

} // namespace

TEST_F(LocalAgentFooterRowTest, ShowsTheStatusOrTheRunningCommandAndTicksFasterWhileOneRuns)
{
    channelPort.waitsForDeclaredService = [](QString hostId) { return hostId == QStringLiteral("machine-channel#2"); };
    const LocalAgentBinding waiting = bind("agt_w", "machine-channel#2");
    const LocalAgentBinding plain = bind("agt_p", "claudecode");

    LocalAgentFooterRow other(*scope, plain);
    EXPECT_EQ(other.statusText(), QStringLiteral("Disconnected"));
    LocalAgentFooterRow row(*scope, waiting);
    row.show();
    EXPECT_EQ(row.statusText(), QStringLiteral("Disconnected \u00b7 Replies wait for pickup"));
    EXPECT_TRUE(row.commandText().isEmpty());
    EXPECT_EQ(row.tickPeriodMs(), LocalAgentFooterRow::kIdleTickMs);

    const std::shared_ptr<AgentActivityLog> log = scope->read(agentActivityProvider.notifier);
    const AgentActivityTurn turn = log->beginTurn("agt_w", "machine-channel#2");
    HostActivity started;
    started.id = QStringLiteral("cmd-1");
    started.command = QStringLiteral("make check");
    turn.report(started);
    settle();
    EXPECT_EQ(row.commandText(), QStringLiteral("make check"));
    EXPECT_EQ(row.elapsedText(), QStringLiteral("for 0s"));
    EXPECT_EQ(row.tickPeriodMs(), LocalAgentFooterRow::kRunningTickMs);
    EXPECT_TRUE(other.commandText().isEmpty()) << "another agent's command is not its own";
    clock.advance(3'000);
    settle();
    EXPECT_EQ(row.elapsedText(), QStringLiteral("for 3s"));

    turn.end();
    settle();
    EXPECT_TRUE(row.commandText().isEmpty());
    EXPECT_EQ(row.tickPeriodMs(), LocalAgentFooterRow::kIdleTickMs);
}
