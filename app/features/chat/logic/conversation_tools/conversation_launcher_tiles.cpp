/*
 * Chooses the launcher's tiles from facts about the conversation and computes the grid and card
 * geometry. The order of the appends is the order of the tiles, and their number is what
 * launcherGridShape expects. The functions are pure, so the same input gives the same layout.
 */
#include "app/features/chat/logic/conversation_tools/conversation_launcher_tiles.h"

#include <algorithm>
#include <cmath>

QList<LauncherTile> conversationLauncherTiles(const LauncherTileFacts& facts)
{
    using A = ConversationLauncherAction;
    QList<LauncherTile> tiles;
    const auto add = [&tiles](A action) { tiles.append(LauncherTile{.action = action}); };
    if (!facts.isSelf) add(A::profile);
    if (facts.isGroup) add(A::groupAnnouncement);
    // A group never offers the owner page, the console or mini apps.
    const bool direct = !facts.isGroup;
    if (direct && facts.ownAgent) add(A::manage);
    if (facts.isGroup && facts.groupAgents) add(A::groupAgents);
    if (facts.searchTile) add(A::search);
    add(A::files);
    add(A::chatWallpaper);
    if (direct && facts.console) add(A::ostmereConsole);
    if (direct)
        for (const LauncherAppEntry& app : facts.apps) tiles.append(LauncherTile{.app = app});
    return tiles;
}

LauncherGridShape launcherGridShape(int tileCount)
{
    // Returning early also avoids dividing by zero columns below.
    if (tileCount <= 0) return {};
    LauncherGridShape shape;
    shape.columns = std::min(tileCount, 4);
    shape.spread = tileCount > 3;
    // Rounds up: 9 tiles in 4 columns give (9 + 3) / 4 = 3 rows, which scroll, while 8 give 2 and
    // do not.
    shape.rows = (tileCount + shape.columns - 1) / shape.columns;
    shape.scrolls = shape.rows > 2;
    return shape;
}

double launcherGridMaxHeight(double fontSize, double lineHeight, double textScale)
{
    // Sizes that are not positive fall back to 13 and 1; at scale 1 that gives (13 + 64) * 2.5 +
    // 32 = 224.5.
    const double f = fontSize > 0 ? fontSize : 13;
    const double l = lineHeight > 0 ? lineHeight : 1;
    return (f * l * textScale + 64) * 2.5 + 32;
}

QPoint defaultLauncherAnchor(QSize overlay) { return {overlay.width() - 16, 48}; }

QSize launcherCardLimits(QSize overlay)
{
    return {std::min(LauncherLook::kMaxCardWidth, overlay.width()), std::max(0, overlay.height() - LauncherLook::kHeightReserve)};
}

QRect placeLauncherCard(QSize overlay, QSize card, QPoint anchor)
{
    using namespace LauncherLook;
    const int w = card.width();
    const int h = card.height();
    int y = anchor.y() + kAnchorGap;
    // In a 600 high overlay, a 200 high card anchored at y 500 would end at 708, past 584, so it
    // flips to 500 - 8 - 200 = 292.
    if (y + h > overlay.height() - kBottomMargin) y = anchor.y() - kAnchorGap - h;
    int x = anchor.x() - w;
    x = std::max(kSideMargin, std::min(x, overlay.width() - w - kSideMargin));
    // This runs after the flip because a tall card placed above its anchor can start at a negative
    // y.
    y = std::max(kTopMargin, std::min(y, overlay.height() - h - kBottomMargin));
    return {x, y, w, h};
}
