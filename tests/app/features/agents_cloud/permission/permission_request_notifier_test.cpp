/*
 * Checks the list of open permission requests: how wire messages are read into it, and how a
 * repeated id, an answer, an expiry or a change of user alters it. Every test gets its own
 * ProviderContainer, where the user id comes from a state the tests can write and the sink is the
 * notifier itself. A request enters through applyRequestFromWire and is checked in the list read
 * back from the provider. Time is a virtual clock starting at 0, so an expiry comes due only when
 * a test advances it.
 */
#include "app/features/agents_cloud/permission/permission_request_notifier.h"

#include "app/core/providers/auth_provider.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

// Writing this state re-runs the authUserIdProvider override that watches it, which is how
// signInAs changes the user.
const StateProvider<QString> permissionTestUserProvider{"permissionTestUser", QStringLiteral("u1")};

class PermissionRequestTest : public ::testing::Test {
protected:
    PermissionRequestNotifier& requests() { return *scope.read(permissionRequestProvider.notifier); }
    PermissionRequests state() { return scope.read(permissionRequestProvider); }
    void signInAs(const QString& id) { scope.read(permissionTestUserProvider.notifier)->setState(id); }

    // Declared before useClock and scope so that it outlives both; members are destroyed in
    // reverse order.
    VirtualClock clock{0};
    ScopedClock useClock{clock};
    ProviderContainer scope{{
        authUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(permissionTestUserProvider); }),
        // As the application binds the realtime hub's port.
        permissionRequestSinkProvider.overrideWith([](Ref& ref) -> std::shared_ptr<PermissionRequestSink> {
            return ref.watch(permissionRequestProvider.notifier);
        }),
    }};
};

TEST_F(PermissionRequestTest, ReadsTheWireFormLeniently)
{
    requests().applyRequestFromWire("c-1", Json{{"request_id", "r1"}, {"agent_id", "a1"}, {"operation", "friend.add"},
                                                {"target", {{"label", "Pat"}, {"hint", "@pat"}}},
                                                {"expires_at", 1'700'000'060'000}});
    // A value of the wrong type costs only its field: the numeric agent_id, the string target and
    // the textual expires_at fall back to empty or 0, and the request itself stays.
    requests().applyRequestFromWire(std::nullopt, Json{{"request_id", "r2"}, {"agent_id", 7}, {"target", "x"},
                                                       {"expires_at", "soon"}});
    // Neither a numeric nor a missing request_id makes an entry, so four messages leave two
    // requests.
    requests().applyRequestFromWire("c-1", Json{{"request_id", 5}});
    requests().applyRequestFromWire("c-1", Json{{"agent_id", "a1"}});

    ASSERT_EQ(state().size(), 2);
    EXPECT_EQ(state()[0], (PermissionRequest{"r1", "a1", "c-1", "friend.add", "Pat", QString("@pat"), 1'700'000'060'000}));
    EXPECT_EQ(state()[1], (PermissionRequest{"r2", "", "", "", "", std::nullopt, 0}));
}

TEST_F(PermissionRequestTest, AKnownIdIsReplacedInPlaceAndResolveRemoves)
{
    requests().applyRequestFromWire("c-1", Json{{"request_id", "r1"}, {"expires_at", 1}});
    requests().applyRequestFromWire("c-2", Json{{"request_id", "r2"}, {"expires_at", 2}});
    // r1 arrives again after r2 and must keep index 0, taking over only the new content.
    requests().applyRequestFromWire("c-1", Json{{"request_id", "r1"}, {"expires_at", 3}});
    ASSERT_EQ(state().size(), 2);
    EXPECT_EQ(state()[0].requestId, "r1");
    EXPECT_EQ(state()[0].expiresAt, 3);
    EXPECT_EQ(requests().pendingForChat("c-2").size(), 1);

    requests().resolve("unknown");
    requests().resolve("r1");
    ASSERT_EQ(state().size(), 1);
    EXPECT_EQ(state()[0].requestId, "r2");
}

TEST_F(PermissionRequestTest, ARequestLeavesOnceItsExpiryHasPassed)
{
    requests().applyRequestFromWire("c-1", Json{{"request_id", "r1"}, {"expires_at", 5'000}});
    requests().applyRequestFromWire("c-1", Json{{"request_id", "r2"}, {"expires_at", 10'000}});
    // At 4'999 both are still open; one step more reaches exactly 5'000, and an expiry that is
    // reached already counts as passed.
    clock.advance(4'999);
    EXPECT_EQ(state().size(), 2);
    clock.advance(1);
    ASSERT_EQ(state().size(), 1);
    EXPECT_EQ(state()[0].requestId, "r2");
    // One that came without an expiry never counts as open.
    requests().applyRequestFromWire("c-1", Json{{"request_id", "r3"}});
    // r3 reads as expiring at 0, which is long past at 5'000, so it must be gone without time
    // moving on.
    clock.advance(0);
    ASSERT_EQ(state().size(), 1);
    clock.advance(5'000);
    EXPECT_TRUE(state().isEmpty());
}

TEST_F(PermissionRequestTest, AnotherUserStartsWithNoRequestsAndTheHubFeedsTheNewMap)
{
    scope.read(permissionRequestSinkProvider)->applyRequestFromWire("c-1", Json{{"request_id", "r1"}, {"expires_at", 60'000}});
    ASSERT_EQ(state().size(), 1);
    signInAs(QString());
    EXPECT_TRUE(state().isEmpty());
    signInAs("u2");
    EXPECT_TRUE(state().isEmpty());
    // The sink is read again after the user change, so the request has to land in the list that
    // belongs to u2.
    scope.read(permissionRequestSinkProvider)->applyRequestFromWire("c-9", Json{{"request_id", "r9"}, {"expires_at", 60'000}});
    ASSERT_EQ(state().size(), 1);
    EXPECT_EQ(requests().pendingForChat("c-9").size(), 1);
}

} // namespace
