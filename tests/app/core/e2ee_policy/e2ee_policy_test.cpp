/*
 * Checks the encryption switch at each place it lives: the stored preference, the in-memory cache
 * in front of it, and the copy held by the chat service. Synchronous reads come from the cache and
 * throw until something has loaded it, while asynchronous reads go to the preference and refresh
 * the cache on the way. Reconciling reads the service copy and writes it through the policy, so
 * the preference and the cache change together. The fixtures build on each other: the first gives
 * a policy over a temporary preference file, the second adds an API client pointed at a fake
 * service.
 */
#include "app/core/e2ee_policy/chat_encryption_status.h"
#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/e2ee_remote_store.h"
#include "app/core/network/api_client.h"

#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::runTask;

namespace {

// A service that cannot be reached.
struct UnreachableReader : E2EERemoteReader {
    Task<bool> getEnabled() override
    {
        throw HttpError(HttpErrorKind::connectionError, "connection refused");
        // Never reached, but its presence makes this function a coroutine, so the exception
        // travels inside the task and reaches whoever awaits it instead of escaping from the call.
        co_return false;
    }
};

struct PolicyFixture : ::testing::Test {
    testsupport::TempDir dir;
    // Members are initialised in declaration order, so the folder has to stand before the
    // preferences, and the preferences before the policy that shares them.
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    E2EEPolicy policy{prefs};
};

struct RemoteFixture : PolicyFixture {
    FakeChatService fake;
    MemorySecureStore store{{{"access_token", "a"}, {"refresh_token", "r"}}};
    // The client needs a token store and preferences that outlive it, which the member order
    // guarantees. Both callbacks do nothing here.
    ApiClient api{store, *prefs, [](QString) -> Task<void> { co_return; }, [] {},
                  testsupport::apiConfigFor(fake)};
    E2EERemoteStore remote{std::make_shared<ApiClientE2EEApi>(api)};
};

} // namespace

TEST_F(PolicyFixture, NothingStoredIsOffAndTheCacheIsEmptyUntilTheFirstLoad)
{
    // A plain try block is used because the message is checked as well as the type.
    try {
        (void)policy.isEnabledSync();
        FAIL() << "no state error";
    } catch (const EncryptionSwitchNotLoaded& e) {
        EXPECT_STREQ(e.what(),
                     "E2EEPolicy.isEnabledSync called before prewarm — wire prewarm into app boot / WS connect");
    }
    runTask(policy.prewarm());
    EXPECT_FALSE(policy.isEnabledSync());

    // A second policy over the same preferences has a cache of its own, and isEnabled() alone
    // fills it without prewarm().
    E2EEPolicy other(prefs);
    EXPECT_FALSE(runTask(other.isEnabled()));
    EXPECT_FALSE(other.isEnabledSync());
}

TEST_F(PolicyFixture, EveryReadGoesToThePreferenceAndTheCacheFollowsWrites)
{
    runTask(policy.setEnabled(true));
    EXPECT_EQ(prefs->getBool("e2ee_beta_enabled"), true);
    // The cache answers without reading the preference again.
    prefs->setBool("e2ee_beta_enabled", false);
    EXPECT_TRUE(policy.isEnabledSync());
    // isEnabled reads afresh (another policy object wrote meanwhile) and refreshes the cache.
    EXPECT_FALSE(runTask(policy.isEnabled()));
    EXPECT_FALSE(policy.isEnabledSync());
    // The writer changes the preference but not the cache of the first policy. prewarm() must
    // therefore read again even though that cache is already loaded.
    E2EEPolicy writer(prefs);
    runTask(writer.setEnabled(true));
    runTask(policy.prewarm());
    EXPECT_TRUE(policy.isEnabledSync());
}

TEST_F(PolicyFixture, OnlyDirectChatsAreEncryptedAndOnlyWhenOn)
{
    struct Case {
        bool on;
        const char* chatType;
        bool encrypt;
    };
    // The "Direct" and empty rows show that the chat type is matched exactly, with regard to case,
    // and that an unknown type means no encryption.
    const Case cases[] = {{true, "direct", true},  {true, "group", false}, {true, "Direct", false},
                          {true, "", false},       {false, "direct", false}, {false, "group", false}};
    for (const Case& c : cases) {
        // Written behind the policy's back on purpose: the fifth row expects false right after
        // rows with the switch on, so shouldEncryptFor() has to follow the preference and not an
        // older cached value.
        prefs->setBool("e2ee_beta_enabled", c.on);
        EXPECT_EQ(runTask(policy.shouldEncryptFor(c.chatType)), c.encrypt) << c.on << " " << c.chatType;
    }
}

TEST(ChatEncryptionStatus, FollowsTheBadgeTable)
{
    using S = ChatEncryptionStatus;
    struct Case {
        bool agent;
        bool own;
        std::optional<bool> bundle;
        S status;
    };
    // For an agent the bundle plays no part: the own switch alone picks unavailable or hidden.
    // Otherwise an unknown bundle counts as a missing one, so the last row ends like {false, true,
    // false}.
    const Case cases[] = {{true, true, std::nullopt, S::unavailable}, {true, false, std::nullopt, S::hidden},
                          {true, true, true, S::unavailable},        {false, true, true, S::encrypted},
                          {false, true, false, S::selfOnPeerOff},    {false, false, true, S::peerOnSelfOff},
                          {false, false, false, S::hidden},          {false, true, std::nullopt, S::selfOnPeerOff}};
    for (const Case& c : cases)
        EXPECT_EQ(chatEncryptionStatusFor(c.agent, c.own, c.bundle), c.status)
            << c.agent << c.own << c.bundle.value_or(false);
}

TEST_F(RemoteFixture, ReadsAndWritesTheServiceCopy)
{
    struct Case {
        Json data;
        bool enabled;
    };
    // An object without the key and a null payload both read as off; neither is an error.
    const Case cases[] = {{{{"enabled", true}}, true}, {{{"enabled", false}}, false}, {Json::object(), false},
                          {nullptr, false}};
    for (const Case& c : cases) {
        fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::ok(c.data));
        EXPECT_EQ(runTask(remote.getEnabled()), c.enabled) << c.data.dump();
    }

    fake.rest("PUT", "/users/me/e2ee").reply(FakeResponse::ok());
    runTask(remote.setEnabled(true));
    // Routes are registered without the version prefix, but requests are recorded under the full
    // path, hence "/v1" here.
    EXPECT_EQ(fake.lastRequest("PUT", "/v1/users/me/e2ee").json(), Json({{"enabled", true}}));
}

TEST_F(RemoteFixture, RemoteFailuresPropagateWithTheirType)
{
    // The string "yes" is not converted to a boolean. PendingCall keeps the exception so that its
    // type can be inspected after wait().
    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::ok({{"enabled", "yes"}}));
    PendingCall<bool> wrongType(remote.getEnabled());
    ASSERT_TRUE(wrongType.wait());
    EXPECT_NE(wrongType.error<json::JsonTypeError>(), nullptr);

    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::ok(Json::array({true})));
    PendingCall<bool> notObject(remote.getEnabled());
    ASSERT_TRUE(notObject.wait());
    EXPECT_NE(notObject.error<json::JsonTypeError>(), nullptr);

    // The service's own code, 40300, must survive in the exception so that callers can tell
    // refusals apart.
    fake.rest("PUT", "/users/me/e2ee").reply(FakeResponse::error(40300, "no"));
    PendingCall<void> refused(remote.setEnabled(false));
    ASSERT_TRUE(refused.wait());
    ASSERT_NE(refused.error<ApiException>(), nullptr);
    EXPECT_EQ(refused.error<ApiException>()->code(), 40300);
}

TEST_F(RemoteFixture, ReconcileCopiesTheServiceValueAndSwallowsFailures)
{
    // Starts from on, so that the empty object below has something to change: a missing key is a
    // valid "off" and overwrites the local value.
    runTask(policy.setEnabled(true));
    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::ok(Json::object()));
    runTask(reconcileE2EEFromServer(policy, remote));
    EXPECT_EQ(prefs->getBool("e2ee_beta_enabled"), false);
    EXPECT_FALSE(policy.isEnabledSync());

    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::ok({{"enabled", true}}));
    runTask(reconcileE2EEFromServer(policy, remote));
    EXPECT_TRUE(policy.isEnabledSync());

    // Refusal, a failed status, a wrong type and an unreachable service each leave the switch on.
    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::error(50000, "down"));
    runTask(reconcileE2EEFromServer(policy, remote));
    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::status(404));
    runTask(reconcileE2EEFromServer(policy, remote));
    // Unlike a missing key, a number in place of a boolean is a failure and must not be taken as
    // off.
    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::ok({{"enabled", 0}}));
    runTask(reconcileE2EEFromServer(policy, remote));
    UnreachableReader unreachable;
    runTask(reconcileE2EEFromServer(policy, unreachable));
    // One check covers all four failures: nothing after the first one turns the switch on again,
    // so a single wrong write of false would still show here.
    EXPECT_EQ(prefs->getBool("e2ee_beta_enabled"), true);
    EXPECT_TRUE(policy.isEnabledSync());
}
