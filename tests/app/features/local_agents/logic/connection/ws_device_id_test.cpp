/*
 * Pins the device id derived from computer, agent, owner and an optional role, first against fixed
 * digests and then for how it behaves on this computer. A change in the way the parts are joined
 * or hashed would alter the ids and fail the fixed values.
 */
#include "app/features/local_agents/logic/connection/ws_device_id.h"

#include <gtest/gtest.h>

// Digests computed apart from this code (Python's hashlib over the NUL-joined parts).
TEST(WsDeviceIdTest, GoldenValuesWithAndWithoutARole)
{
    EXPECT_EQ(deriveWsDeviceIdOn("devbox", "agent-7", "owner-1"),
              "halvorn-desktop-local-agents-471d70cfc2d2c0d0e41e5929");
    EXPECT_EQ(deriveWsDeviceIdOn("devbox", "agent-7", "owner-1", "machine-channel"),
              "halvorn-desktop-local-agents-f0011142829d3c9b82659708");
    // An owner outside ASCII also fixes how text is turned into bytes before hashing.
    EXPECT_EQ(deriveWsDeviceIdOn("devbox", "agent-7", QStringLiteral("业主")),
              "halvorn-desktop-local-agents-21f4d98f19094f4c4b4de0ec");
}

TEST(WsDeviceIdTest, StableOnThisComputerAndDistinctPerAgent)
{
    EXPECT_EQ(deriveWsDeviceId("agent-7", "owner-1"), deriveWsDeviceIdOn(safeHostname(), "agent-7", "owner-1"));
    EXPECT_NE(deriveWsDeviceId("agent-7", "owner-1"), deriveWsDeviceId("agent-8", "owner-1"));
    EXPECT_EQ(deriveWsDeviceId("agent-7", "owner-1").size(), QString("halvorn-desktop-local-agents-").size() + 24);
}
