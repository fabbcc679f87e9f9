// The hand-off that ends every flow bringing an agent: routes closed, lists reloaded, the
// agent marked as just paired, and its conversation opened in the pane or as a page.
#include "app/core/providers/preferences/recently_paired_agents.h"
#include "app/core/router/app_router.h"
#include "app/core/router/chat_selection.h"
#include "app/core/shell/root_chat_list_port.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/local_agents/presentation/agent_chat_handoff.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"

#include <QLabel>

#include <gtest/gtest.h>

// Checks the location string for the narrow layout, then runs the hand-off against real modal
// routes stacked over a hosted page. The caller passes how many routes to close, and the outcome
// is read back from the window's route list and from the scope's providers. The second test calls
// the hand-off repeatedly on the same scope, so later checks see state left by earlier calls.
TEST(AgentChatHandoff, TheNarrowRouteEncodesTheNameAndAddsAPeerOnlyWhenKnown)
{
    // An unescaped & would end the name parameter early, so "Ann & Bo" has to arrive as
    // Ann%20%26%20Bo.
    EXPECT_EQ(agentHandoffChatLocation("c1", "Ann & Bo", "u1"), "/chat/c1?name=Ann%20%26%20Bo&agent=true&group=false&peerId=u1");
    EXPECT_EQ(agentHandoffChatLocation("c1", "Scout", ""), "/chat/c1?name=Scout&agent=true&group=false");
}

TEST_F(LocalAgentsTabFixture, TheHandOffSelectsTheChatInAWideWindowAndMarksTheAgent)
{
    auto* page = new QWidget;
    host(page);
    window.resize(1000, 700);
    // The sheet is awaited in a detached coroutine, so the test body goes on while it stays open.
    auto openSheet = [&] {
        fireAndForget("test.sheet", [](QWidget* c) -> Task<void> {
            Task<QVariant> opened = pushAsModal(c, new QLabel("flow"));
            co_await std::move(opened);
        }(page));
        QApplication::processEvents();
    };
    // A closed route can still be listed, so it adds 0 to the count.
    auto openRoutes = [&] {
        int n = 0;
        for (ModalRoute* r : ModalRoute::routesOf(&window)) n += r->isClosed() ? 0 : 1;
        return n;
    };
    openSheet();
    openSheet();
    openSheet();
    ASSERT_EQ(openRoutes(), 3);
    finishAndOpenChat(page, "Scout", "u_scout", 1, *scope, "c_scout");
    EXPECT_EQ(openRoutes(), 2) << "a flow inside a sheet closes one route";
    finishAndOpenChat(page, "Scout", "u_scout", 2, *scope, "c_scout");
    EXPECT_EQ(openRoutes(), 0);
    // Two routes are asked for and none is open; the call must still go through.
    finishAndOpenChat(page, "Scout", "u_scout", 2, *scope, "c_scout");
    EXPECT_TRUE(scope->read(recentlyPairedAgentsProvider).contains("u_scout"));
    const std::optional<ChatSelection> selected = scope->read(selectedChatProvider);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->sessionId, "c_scout");
    EXPECT_EQ(selected->name, "Scout");
    EXPECT_TRUE(selected->isAgent);
    EXPECT_EQ(selected->peerId, QString("u_scout"));

    // The selection is cleared first, so a value found afterwards could come only from this call.
    scope->read(selectedChatProvider.notifier)->setState(std::nullopt);
    finishAndOpenChat(page, "Nobody", "", 2, *scope, "");
    EXPECT_EQ(scope->read(selectedChatProvider), std::nullopt) << "no conversation: only the chat tab";
}
