// The auto-start rule in a provider scope: the channel runs exactly while local agents are
// enabled, released and the owner is signed in, and its helper files are installed.
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Sets the auth state directly, so the test can switch the owner in and out without a request to a
// service.
class MachineAutoStartAuth : public AuthNotifier {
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

// The test takes a token in this file as the sign that the channel runs, and an empty result as
// the sign that it does not.
std::optional<QString> discoveryTokenIn(const QString& dir)
{
    return MachineChannelServer::discoveryToken(dir + "/machine_channel.json");
}

TEST(MachineChannelAutoStart, RunsWhileEnabledReleasedAndSignedIn)
{
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    const QString support = dir.file("support");
    auto scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(prefs),
        secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
        authProvider.overrideWith([](Ref& ref) { return std::make_shared<MachineAutoStartAuth>(ref, ref.read(apiClientProvider)); }),
        localAgentsEnabledProvider.overrideWith([prefs](Ref&) { return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true); }),
        machineChannelSupportDirProvider.overrideWithValue(support),
    });
    // Used where no change is expected and there is thus no condition to spin on; it gives
    // unwanted work a chance to show.
    auto settle = [&] { testsupport::processEvents(20); };
    // The cast holds because the override above builds this type. The scope owns the notifier, so
    // the reference must not be used after scope.reset().
    auto& auth = static_cast<MachineAutoStartAuth&>(*scope->read(authProvider.notifier));
    // Reading the provider is what puts the rule to work; nothing else here starts the channel.
    ASSERT_TRUE(scope->read(machineChannelAutoStartProvider));
    settle();
    // The helper file is installed even while signed out; only the discovery token waits for the
    // sign-in.
    EXPECT_TRUE(QFile::exists(support + "/halvorn-shim.mjs"));
    EXPECT_FALSE(discoveryTokenIn(support)) << "signed out: not running";

    auth.signIn();
    ASSERT_TRUE(testsupport::spinUntil([&] { return discoveryTokenIn(support).has_value(); }));
    EXPECT_TRUE(scope->read(machineChannelRunningProvider));
    const QString first = *discoveryTokenIn(support);

    // From here each condition is switched off while the other two hold, so every stop has a
    // single cause.
    scope->read(localAgentsReleasedProvider.notifier)->setState(false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !discoveryTokenIn(support); }));
    scope->read(localAgentsReleasedProvider.notifier)->setState(true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return discoveryTokenIn(support).has_value(); }));
    EXPECT_NE(*discoveryTokenIn(support), first) << "a new run has a new token";

    // setEnabled() returns a task, so it is run to its end before the wait for the channel to
    // stop.
    testsupport::runTask(scope->read(localAgentsEnabledProvider.notifier)->setEnabled(false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !discoveryTokenIn(support); }));
    testsupport::runTask(scope->read(localAgentsEnabledProvider.notifier)->setEnabled(true));
    ASSERT_TRUE(testsupport::spinUntil([&] { return discoveryTokenIn(support).has_value(); }));

    auth.signOut();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !discoveryTokenIn(support); }));
    EXPECT_FALSE(scope->read(machineChannelRunningProvider));
    // The scope is destroyed here, and not at the end of the test, so that work left on the event
    // loop can run while the temporary folder still exists.
    scope.reset();
    settle();
}

} // namespace
