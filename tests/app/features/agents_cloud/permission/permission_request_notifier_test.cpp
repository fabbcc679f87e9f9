#include "app/features/agents_cloud/permission/permission_request_notifier.h"

#include <gtest/gtest.h>

namespace {

class PermissionRequestTest : public ::testing::Test {
protected:
    PermissionRequestNotifier& requests() { return *scope.read(permissionRequestProvider.notifier); }
    PermissionRequests state() { return scope.read(permissionRequestProvider); }
    ProviderContainer scope;
};

TEST_F(PermissionRequestTest, ReadsTheWireFormLeniently)
{
    requests().applyRequestFromWire("c-1", Json{{"request_id", "r1"}, {"agent_id", "a1"}, {"operation", "friend.add"},
                                                {"target", {{"label", "Pat"}, {"hint", "@pat"}}},
                                                {"expires_at", 1'700'000'060'000}});
    requests().applyRequestFromWire(std::nullopt, Json{{"request_id", "r2"}, {"agent_id", 7}, {"target", "x"},
                                                       {"expires_at", "soon"}});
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

} // namespace
