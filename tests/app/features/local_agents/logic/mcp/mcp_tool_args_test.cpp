/*
 * Checks how raw JSON tool arguments are turned into the values the MCP tools work with, and the
 * exact wording sent back when one is refused. Accepted input is compared by its result. Refused
 * input goes through one helper that turns the thrown McpToolError into text, so both outcomes
 * become plain equality checks. The cases need no fixture and share no state.
 */
#include "app/features/local_agents/logic/mcp/mcp_tool_args.h"

#include "app/features/local_agents/logic/mcp/mcp_server.h"

#include <gtest/gtest.h>

using namespace mcpargs;

namespace {

// Gives the refusal text, or "(accepted)" when nothing was thrown, so a missing refusal shows up
// as a text mismatch. Any other exception type passes through and fails the test.
std::string mcpArgsRefusalOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const McpToolError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(McpToolArgs, ChatIdsMustBeWellFormedConversationIds)
{
    const QString turn = QStringLiteral("cnv_turn");
    EXPECT_EQ(resolveChatId(Json::object(), turn), turn);
    // A blank id counts as absent and falls back to the turn's chat, while a padded real id on the
    // next line is trimmed and used.
    EXPECT_EQ(resolveChatId(Json::parse(R"({"chat_id":"  "})"), turn), turn);
    EXPECT_EQ(resolveChatId(Json::parse(R"({"chat_id":" cnv_Ab-9_x "})"), turn), "cnv_Ab-9_x");
    EXPECT_EQ(mcpArgsRefusalOf([&] { resolveChatId(Json::parse(R"({"chat_id":"usr_1"})"), turn); }),
              "The destination must be a cnv_ conversation id, not a user id. Use list_conversations to find your "
              "conversation with this person, then use its chat_id.");
    // The bare prefix "cnv_" is refused too: something must follow it. The percent-encoded slash
    // is refused as it stands, without being decoded first.
    for (const char* bad : {"cnv_../../users/me", "cnv_a/b", "cnv_", "cnv_a?x=1", "cnv_a%2F", "grp_1"}) {
        Json args = Json::object();
        args["chat_id"] = bad;
        EXPECT_EQ(mcpArgsRefusalOf([&] { resolveChatId(args, turn); }),
                  "Unrecognised chat_id: " + std::string(bad) +
                      ". It should be a cnv_ conversation id (list_conversations has them).")
            << bad;
    }
}

TEST(McpToolArgs, PathIdsRefuseTraversalAndAreEncoded)
{
    EXPECT_EQ(pathIdArgument("moment_id", "mom_1"), "mom_1");
    EXPECT_EQ(pathIdArgument("moment_id", "a b?c#d"), "a%20b%3Fc%23d");
    // Two dots are refused even inside a word, as in "x..y", while characters such as a space or
    // "?" are only percent-encoded.
    for (const char* bad : {"../friends", "a/b", "a\\b", "..", "x..y", ""})
        EXPECT_EQ(mcpArgsRefusalOf([&] { pathIdArgument("moment_id", bad); }), "Invalid moment_id: " + std::string(bad) + ".")
            << bad;
}

TEST(McpToolArgs, Readers)
{
    const Json args = Json::parse(R"({"a":"  x ","e":"","n":2.6,"s":" 42 ","bad":"4x","list":[" a ",null,"",3],"o":{}})");
    EXPECT_EQ(requiredString(args, "a"), "x");
    EXPECT_EQ(mcpArgsRefusalOf([&] { requiredString(args, "e"); }), "Missing argument e.");
    EXPECT_EQ(mcpArgsRefusalOf([&] { requiredString(args, "missing"); }), "Missing argument missing.");
    // Fractions are rounded, not cut off: 2.6 gives 3.
    EXPECT_EQ(optionalInt(args, "n"), 3);
    EXPECT_EQ(optionalInt(args, "s"), 42);
    EXPECT_EQ(optionalInt(args, "bad"), std::nullopt);
    EXPECT_EQ(optionalInt(args, "o"), std::nullopt);
    // Null and empty items are dropped, text is trimmed and the number 3 becomes "3".
    EXPECT_EQ(stringList(args["list"]), QStringList({"a", "3"}));
    EXPECT_TRUE(stringList(args["a"]).isEmpty());
    EXPECT_EQ(baseName("/home/me/report.pdf"), "report.pdf");
    EXPECT_EQ(baseName("C:\\x\\y.txt\\"), "y.txt");
    EXPECT_EQ(humanSize(1023), "1023 B");
    EXPECT_EQ(humanSize(1536), "1.5 KB");
    // Units step by 1024: 104857600 / 1024 / 1024 = 100.
    EXPECT_EQ(humanSize(104857600), "100.0 MB");
}

} // namespace
