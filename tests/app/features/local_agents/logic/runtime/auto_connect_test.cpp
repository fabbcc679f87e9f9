/*
 * Exercises the rule that connects local agents by itself once every condition holds: the feature
 * is enabled and released, the owner is signed in, the bindings have loaded and the agent's
 * service has been added. Real providers run in a container, with overrides for the parts that
 * would need a server, a file or a real agent. Each test changes one condition, lets the event
 * loop run and reads which agents are connected. The connections come from a recorder that also
 * counts how often each was made and disposed.
 */
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/logic/runtime/runtime_stand_ins_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Lets a test switch the sign-in state directly, with no request to a server.
class AutoConnectAuth : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    void signIn()
    {
        User user;
        user.id = "owner";
        setState(AuthState::signedIn(user));
    }
    void signOut() { setState(AuthState::signedOut()); }
};

// The bindings list as the store would publish it, without a file.
class AutoConnectAgents : public LocalAgentsNotifier {
public:
    using LocalAgentsNotifier::LocalAgentsNotifier;
    // Until this is called the bindings count as still loading, which is a state of its own and
    // not the same as an empty list.
    void publish(LocalAgentList list) { setState(AsyncValue<LocalAgentList>::data(std::move(list))); }
};

// The container is not built here, because each test first decides whether a connection factory is
// present. The helpers that read scope may only be used after that.
class AutoConnectTest : public ::testing::Test {
protected:
    // Some overrides capture this and read prefs when their provider is built, so the fixture has
    // to outlive the container.
    std::vector<ProviderOverride> overrides(bool withFactory)
    {
        std::vector<ProviderOverride> out{
            preferenceStoreProvider.overrideWithValue(prefs),
            secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
            authProvider.overrideWith(
                [](Ref& ref) { return std::make_shared<AutoConnectAuth>(ref, ref.read(apiClientProvider)); }),
            localAgentsEnabledProvider.overrideWith(
                [this](Ref&) { return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true); }),
            addedLocalAgentServicesProvider.overrideWith([this](Ref&) {
                // Only "claudecode" counts as added at first, though the host list below also
                // knows "ollama". An "ollama" agent therefore waits until a test adds its service.
                return std::make_shared<AddedLocalAgentServicesNotifier>(prefs, QList<QString>{"claudecode"});
            }),
            localAgentsProvider.overrideWith([](Ref& ref) {
                return std::make_shared<AutoConnectAgents>(ref.read(localAgentStoreProvider), true);
            }),
            localAgentHostsProvider.overrideWithValue(std::make_shared<const LocalAgentHosts>(
                QList<LocalAgentHosts::HostPtr>{std::make_shared<StandInHost>("claudecode"),
                                                std::make_shared<StandInHost>("ollama")})),
        };
        // Left out, the factory provider keeps its own default, which is the case the second test
        // is about.
        if (withFactory) out.push_back(localAgentConnectionFactoryProvider.overrideWithValue(recorder.factory()));
        return out;
    }
    // The static casts hold only because overrides() installs these very subclasses.
    AutoConnectAuth& auth() { return static_cast<AutoConnectAuth&>(*scope->read(authProvider.notifier)); }
    AutoConnectAgents& agents() { return static_cast<AutoConnectAgents&>(*scope->read(localAgentsProvider.notifier)); }
    QStringList online() const { return scope->read(localAgentRuntimeProvider)->connectedAgentIds(); }
    // Provider changes and connects finish on the event loop, so checks made before this would see
    // the old state.
    void settle() { testsupport::processEvents(10); }

    testsupport::TempDir dir;
    VirtualClock clock;
    ScopedClock useClock{clock};
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    ConnectionRecorder recorder;
    // Declared last so that it is destroyed first, while the clock, the preferences and the
    // recorder it uses still exist.
    std::unique_ptr<ProviderContainer> scope;
};

TEST_F(AutoConnectTest, OnlyAddedServicesConnectWhileEnabledReleasedAndSignedIn)
{
    scope = std::make_unique<ProviderContainer>(overrides(true));
    // Read before anything else changes; the result is true because a connection factory is
    // present.
    ASSERT_TRUE(scope->read(localAgentAutoConnectProvider));
    auth().signIn();
    settle();
    EXPECT_TRUE(recorder.made.empty()) << "bindings still loading start nothing";

    agents().publish({standInBinding("a1", "claudecode", dir.file("one")),
                      standInBinding("a2", "ollama", dir.file("two"))});
    settle();
    // a2 is bound and known, but its "ollama" service has not been added yet.
    EXPECT_EQ(online(), QStringList({"a1"}));

    runTask(scope->read(addedLocalAgentServicesProvider.notifier)->add("ollama"));
    settle();
    EXPECT_EQ(online(), QStringList({"a1", "a2"}));
    EXPECT_EQ(recorder.made.size(), 2u) << "a running agent is not connected again";

    runTask(scope->read(addedLocalAgentServicesProvider.notifier)->remove("claudecode"));
    settle();
    EXPECT_EQ(online(), QStringList({"a2"}));
    // Taking a service away must dispose its connection, not just hide the agent from the list.
    EXPECT_EQ(recorder.of("a1")->disposes, 1);

    // Each condition is switched off and on again in turn. Only a2 may come back, since
    // "claudecode" stays removed.
    scope->read(localAgentsReleasedProvider.notifier)->setState(false);
    settle();
    EXPECT_TRUE(online().isEmpty());
    scope->read(localAgentsReleasedProvider.notifier)->setState(true);
    settle();
    EXPECT_EQ(online(), QStringList({"a2"}));

    runTask(scope->read(localAgentsEnabledProvider.notifier)->setEnabled(false));
    settle();
    EXPECT_TRUE(online().isEmpty());
    runTask(scope->read(localAgentsEnabledProvider.notifier)->setEnabled(true));
    settle();
    EXPECT_EQ(online(), QStringList({"a2"}));

    auth().signOut();
    settle();
    EXPECT_TRUE(online().isEmpty());
    EXPECT_FALSE(scope->read(localAgentRuntimeProvider)->tickTimerRunning());
    // Signing out ends the connections, but the agent's user id is still recognised as a local
    // agent's.
    EXPECT_TRUE(scope->read(localAgentRuntimeProvider)->isLocalAgentUserId("u_a2"));
}

TEST_F(AutoConnectTest, WithoutAConnectionFactoryTheRuleDoesNotRun)
{
    scope = std::make_unique<ProviderContainer>(overrides(false));
    EXPECT_FALSE(scope->read(localAgentAutoConnectProvider));
    auth().signIn();
    agents().publish({standInBinding("a1", "claudecode", dir.file("one"))});
    settle();
    // Sign-in, bindings and the added service are all in place, so the missing factory is the only
    // thing holding the connection back.
    EXPECT_TRUE(recorder.made.empty());
}

} // namespace
