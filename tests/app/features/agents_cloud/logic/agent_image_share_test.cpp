/*
 * Checks which resolve answers agentImageShareOf accepts as a shared agent image, and what it
 * takes from them. An accepted answer has an action type, one exact action name, and an object
 * payload with a non-empty text code. Every other answer gives an empty optional rather than a
 * partly filled payload.
 */
#include "app/features/agents_cloud/logic/agent_image_share.h"

#include <gtest/gtest.h>

namespace {

// The defaults make a valid envelope, so a refused case changes just the part it is about.
Json agentImageShareAnswer(Json payload, const char* action = "open_agent_image_create", const char* type = "action")
{
    return Json{{"code", 0}, {"data", {{"type", type}, {"action", action}, {"payload", std::move(payload)}}}};
}

TEST(AgentImageShareTest, ReadsTheImageOfTheResolveAnswerAndNothingElse)
{
    const std::optional<AgentImagePayload> full = agentImageShareOf(agentImageShareAnswer(
        {{"code", "S1"}, {"avatar", "/a.png"}, {"image_name", "Trip Planner"}, {"description", "## Hi"}, {"summary", "Plans"},
         {"image_id", "img_1"}, {"image_type", "agent"}}));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (AgentImagePayload{"S1", "/a.png", "Trip Planner", "## Hi", "Plans"}));
    // Null is treated like a missing key and gives an empty text, whereas a value of another type,
    // such as the array used as a name below, refuses the whole answer.
    const std::optional<AgentImagePayload> bare = agentImageShareOf(agentImageShareAnswer({{"code", "S2"}, {"summary", nullptr}}));
    ASSERT_TRUE(bare) << "missing texts are empty";
    EXPECT_EQ(*bare, (AgentImagePayload{"S2", "", "", "", ""}));

    struct Refused {
        const char* why;
        Json answer;
    };
    // The reason in each row is printed on failure, since the loop would otherwise not show which
    // answer got through.
    const std::vector<Refused> refused = {
        {"no code", agentImageShareAnswer({{"image_name", "X"}})},
        {"empty code", agentImageShareAnswer({{"code", ""}})},
        {"code not a text", agentImageShareAnswer({{"code", 12}})},
        {"name not a text", agentImageShareAnswer({{"code", "S"}, {"image_name", Json::array()}})},
        {"a user action", agentImageShareAnswer({{"code", "S"}, {"user_id", "u1"}}, "open_user_profile")},
        {"action names compare exactly", agentImageShareAnswer({{"code", "S"}}, "Open_Agent_Image_Create")},
        {"not an action", agentImageShareAnswer({{"code", "S"}}, "open_agent_image_create", "raw")},
        {"payload not an object", agentImageShareAnswer(Json::array({"S"}))},
        {"no data", Json{{"code", 0}}},
        {"data not an object", Json{{"code", 0}, {"data", "x"}}},
    };
    for (const Refused& r : refused) EXPECT_FALSE(agentImageShareOf(r.answer)) << r.why;
}

} // namespace
