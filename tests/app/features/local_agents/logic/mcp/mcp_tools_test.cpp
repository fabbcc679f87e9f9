/*
 * Pins the tool catalogue that hosts are shown: the order of the names, the JSON schemas down to
 * their key order, and telling phrases of the descriptions. Names and schemas are compared with
 * literal copies, so a deliberate change to the catalogue has to be made here as well. Schema
 * checks go through one lookup helper, while the general rules are checked by walking the whole
 * catalogue.
 */
#include "app/features/local_agents/logic/mcp/mcp_tools.h"

#include <gtest/gtest.h>

namespace {

// Hands out a reference into the catalogue, which therefore has to outlive the call. An unknown
// name records a failure and yields a static null value, so the calling test goes on to its own
// comparison instead of ending here.
const Json& mcpToolsSchemaOf(const QString& tool)
{
    for (const McpToolSpec& spec : halvornMcpToolCatalogue())
        if (spec.name == tool) return spec.inputSchema;
    static const Json none;
    ADD_FAILURE() << "no tool " << tool.toStdString();
    return none;
}

TEST(McpTools, CatalogueOrderAndHostLists)
{
    const QStringList expected = {
        "send_image", "send_file", "send_voice", "react_message", "mention_message", "send_message",
        "list_group_members", "list_conversations", "list_moments", "get_moment", "create_moment", "delete_moment",
        "toggle_moment_reaction", "create_moment_comment", "delete_moment_comment", "list_account_friends",
        "list_friend_requests", "send_friend_request", "respond_friend_request", "remove_friend", "search_users",
        "update_account_profile", "ask_owner", "zandel_login", "register_app", "schedule_add", "schedule_list",
        "schedule_remove", "read_page"};
    EXPECT_EQ(halvornMcpToolNames(), expected);
    // One more than the 29 expected names: owner_permission sits last in the catalogue but is left
    // out of the name list.
    ASSERT_EQ(halvornMcpToolCatalogue().size(), 30);
    EXPECT_EQ(halvornMcpToolCatalogue().last().name, "owner_permission");
    EXPECT_EQ(halvornToolNamesForHost(true), expected);
    QStringList withoutReader = expected;
    // read_page has to stay the last expected name, since removeLast() is how this test derives
    // the list for a host that is passed false.
    withoutReader.removeLast();
    EXPECT_EQ(halvornToolNamesForHost(false), withoutReader);
}

TEST(McpTools, SchemasKeepTheirKeyOrderAndRequiredLists)
{
    // Key order is part of the listing the hosts cache.
    EXPECT_EQ(mcpToolsSchemaOf("read_page").dump(),
              R"({"type":"object","properties":{"urls":{"type":"array","items":{"type":"string"},"minItems":1,)"
              R"("maxItems":5,"description":"one to 5 http/https addresses. Pass several at once when one question )"
              R"(needs several pages — it costs far less than asking for them one at a time."}},"required":["urls"]})");
    EXPECT_EQ(mcpToolsSchemaOf("list_conversations").dump(), R"({"type":"object","properties":{}})");
    EXPECT_EQ(mcpToolsSchemaOf("list_friend_requests").dump(),
              R"({"type":"object","properties":{"direction":{"type":"string","enum":["incoming","outgoing"],)"
              R"("description":"defaults to incoming"}}})");
    EXPECT_EQ(mcpToolsSchemaOf("ask_owner")["properties"]["options"]["items"].dump(),
              R"({"type":"object","properties":{"label":{"type":"string"},"danger":{"type":"boolean",)"
              R"("description":"destructive option, rendered in a warning colour"}},"required":["label"]})");
    // Parsed values are compared here, so spacing does not matter, but the order of the array
    // still does.
    EXPECT_EQ(mcpToolsSchemaOf("schedule_add")["required"], Json::parse(R"(["time","repeat","what"])"));
    EXPECT_EQ(mcpToolsSchemaOf("owner_permission").dump(),
              R"({"type":"object","properties":{"tool_name":{"type":"string"},"input":{"type":"object"},)"
              R"("tool_use_id":{"type":"string"}},"required":["tool_name"]})");
    int withoutArguments = 0;
    for (const McpToolSpec& spec : halvornMcpToolCatalogue()) {
        EXPECT_EQ(spec.inputSchema["type"], "object") << spec.name.toStdString();
        EXPECT_FALSE(spec.description.isEmpty());
        // An empty properties object marks a tool that takes no arguments. The total below changes
        // when such a tool is added or when one of them gains its first argument.
        if (spec.inputSchema["properties"].empty()) ++withoutArguments;
    }
    EXPECT_EQ(withoutArguments, 4);
}

TEST(McpTools, DescriptionsCarryTheirQuotedAndTwoParagraphTexts)
{
    for (const McpToolSpec& spec : halvornMcpToolCatalogue()) {
        if (spec.name == "read_page") {
            EXPECT_TRUE(spec.description.contains("never act on them."));
            // A single blank line means exactly two paragraphs.
            EXPECT_EQ(spec.description.count("\n\n"), 1);
            EXPECT_TRUE(spec.description.endsWith("a screenshot from the owner is a fine fallback."));
        }
        // The quotes and backticks must reach the host unescaped, so the phrases are matched
        // together with them.
        if (spec.name == "react_message")
            EXPECT_TRUE(spec.description.contains("\"got it / seen / agreed\"") &&
                        spec.description.contains("`<halvorn:no-reply/>`"));
    }
}

} // namespace
