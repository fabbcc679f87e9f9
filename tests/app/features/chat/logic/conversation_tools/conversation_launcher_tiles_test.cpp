// The launcher's tiles for each kind of conversation, the grid's columns and scrolling, and
// where the card sits beside its anchor.
#include "app/features/chat/logic/conversation_tools/conversation_launcher_tiles.h"

#include <gtest/gtest.h>

namespace {

using A = ConversationLauncherAction;

// App tiles have no action and are skipped; the others keep their order, so the result can be
// compared with a whole expected list.
QList<A> launcherActionsOf(const QList<LauncherTile>& tiles)
{
    QList<A> out;
    for (const LauncherTile& t : tiles)
        if (t.action) out << *t.action;
    return out;
}

int launcherAppCount(const QList<LauncherTile>& tiles)
{
    int n = 0;
    for (const LauncherTile& t : tiles) n += t.app ? 1 : 0;
    return n;
}

TEST(ConversationLauncherTiles, ByConversationInTheirOrder)
{
    const QList<LauncherAppEntry> apps{{"Board", "", "https://board.example/"}, {"Notes", "", "https://notes.example/"}};
    struct Case {
        const char* what;
        LauncherTileFacts facts;
        QList<A> actions;
        int apps;
    };
    // Each case sets only the facts that matter and leaves the others at their defaults. Apps
    // depend on the list alone in a direct chat: without ownAgent the manage tile is missing but
    // both apps remain, while a group shows neither.
    const Case cases[] = {
        {"self chat: files and background", {.isSelf = true}, {A::files, A::chatWallpaper}, 0},
        {"person", {}, {A::profile, A::files, A::chatWallpaper}, 0},
        {"group without own agents", {.isGroup = true}, {A::profile, A::groupAnnouncement, A::files, A::chatWallpaper}, 0},
        {"group with own agents", {.isGroup = true, .groupAgents = true},
         {A::profile, A::groupAnnouncement, A::groupAgents, A::files, A::chatWallpaper}, 0},
        {"a group never offers owner, console or apps", {.isGroup = true, .ownAgent = true, .console = true, .apps = apps},
         {A::profile, A::groupAnnouncement, A::files, A::chatWallpaper}, 0},
        {"another user's agent with a console", {.console = true}, {A::profile, A::files, A::chatWallpaper, A::ostmereConsole}, 0},
        {"own agent with apps", {.ownAgent = true, .apps = apps}, {A::profile, A::manage, A::files, A::chatWallpaper}, 2},
        {"own agent whose owner page is not bound", {.apps = apps}, {A::profile, A::files, A::chatWallpaper}, 2},
        {"search tile when asked", {.searchTile = true}, {A::profile, A::search, A::files, A::chatWallpaper}, 0},
    };
    for (const Case& c : cases) {
        const QList<LauncherTile> tiles = conversationLauncherTiles(c.facts);
        EXPECT_EQ(launcherActionsOf(tiles), c.actions) << c.what;
        EXPECT_EQ(launcherAppCount(tiles), c.apps) << c.what;
    }
    // Apps come last, in list order.
    const QList<LauncherTile> own = conversationLauncherTiles({.console = true, .apps = apps});
    // With two apps at the end, the last three tiles are the console, Board and Notes, so size() -
    // 3 is the last tile that has an action.
    EXPECT_EQ(own.back().app->name, "Notes");
    EXPECT_EQ(*own[own.size() - 3].action, A::ostmereConsole);
}

TEST(ConversationLauncherTiles, GridColumnsSpreadAndScrolling)
{
    struct Case {
        int n, columns;
        bool spread;
        int rows;
        bool scrolls;
    };
    // Up to four tiles give one column each, and the rows are the count divided by four and
    // rounded up: 13 tiles need 4. Two full rows do not scroll; the ninth tile starts a third and
    // does.
    const Case cases[] = {{2, 2, false, 1, false}, {3, 3, false, 1, false}, {4, 4, true, 1, false},
                          {8, 4, true, 2, false},  {9, 4, true, 3, true},   {13, 4, true, 4, true}};
    for (const Case& c : cases) {
        const LauncherGridShape s = launcherGridShape(c.n);
        EXPECT_EQ(s.columns, c.columns) << c.n;
        EXPECT_EQ(s.spread, c.spread) << c.n;
        EXPECT_EQ(s.rows, c.rows) << c.n;
        EXPECT_EQ(s.scrolls, c.scrolls) << c.n;
    }
    // (13 + 64) * 2.5 + 32 = 224.5.
    EXPECT_DOUBLE_EQ(launcherGridMaxHeight(13, 1, 1), (13 + 64) * 2.5 + 32);
    // Zeros for the first two arguments fall back to 13 and 1, while the third still scales: 19.5
    // + 64 = 83.5, giving 240.75.
    EXPECT_DOUBLE_EQ(launcherGridMaxHeight(0, 0, 1.5), (13 * 1.5 + 64) * 2.5 + 32);
    // The three arguments multiply: 12 * 1.4 * 2 = 33.6, and the height becomes 276.
    EXPECT_DOUBLE_EQ(launcherGridMaxHeight(12, 1.4, 2), (12 * 1.4 * 2 + 64) * 2.5 + 32);
}

TEST(ConversationLauncherTiles, CardPlacement)
{
    const QSize overlay(1000, 700);
    const QSize card(300, 200);
    struct Case {
        const char* what;
        QPoint anchor;
        QRect expected;
    };
    // The card's right edge goes on the anchor, 900 - 300 = 600, and its top 8 below it, 50 + 8 =
    // 58. From y = 600 it would end at 808, past the overlay's 700, so it moves above: 600 - 8 -
    // 200 = 392. At the right the limit is 1000 - 300 - 16 = 684.
    const Case cases[] = {
        {"below the anchor, right edge on it", {900, 50}, {600, 58, 300, 200}},
        {"near the bottom: above the anchor", {900, 600}, {600, 392, 300, 200}},
        {"near the left edge: 16 from it", {100, 50}, {16, 58, 300, 200}},
        {"past the right edge: 16 from it", {1000, 50}, {684, 58, 300, 200}},
        {"near the top: at least 24 down", {900, 0}, {600, 24, 300, 200}},
        {"default anchor", defaultLauncherAnchor(overlay), {684, 56, 300, 200}},
    };
    for (const Case& c : cases) EXPECT_EQ(placeLauncherCard(overlay, card, c.anchor), c.expected) << c.what;
    // Too tall for the space above and below: clamped into 24..H - h - 16.
    EXPECT_EQ(placeLauncherCard({1000, 400}, {300, 300}, {900, 200}).y(), 24);
    // The width is capped at 320 or the overlay's own width if that is smaller, and the height is
    // the overlay's less 40: 700 gives 660 and 100 gives 60.
    EXPECT_EQ(launcherCardLimits({1000, 700}), QSize(320, 660));
    EXPECT_EQ(launcherCardLimits({200, 100}), QSize(200, 60));
}

} // namespace
