/*
 * Merges pinned and recent entries into one list without repeats, splits it by owning agent, and
 * works out the grid's column count and card width from pixel sizes.
 */
#include "app/features/zandel/logic/zandel_agent_groups.h"

#include <algorithm>
#include <cmath>

QList<ZandelEntry> zandelListedEntries(const ZandelEntriesState& state)
{
    QList<ZandelEntry> listed = state.pinned;
    for (const ZandelEntry& e : state.recent)
        if (!state.isPinned(e.host)) listed.append(e);
    return orderedByFirstOpened(std::move(listed));
}

QList<ZandelAgentGroup> groupZandelByAgent(const QList<ZandelEntry>& entries, const QStringList& order)
{
    QList<ZandelAgentGroup> owned;
    ZandelAgentGroup unowned;
    for (const ZandelEntry& e : entries) {
        if (e.ownerAgentId.isEmpty()) {
            unowned.entries.append(e);
            continue;
        }
        // A linear search keeps the groups in order of first appearance, which orderedByKey then
        // receives.
        auto group = std::find_if(owned.begin(), owned.end(), [&](const ZandelAgentGroup& g) { return g.ownerAgentId == e.ownerAgentId; });
        if (group == owned.end()) owned.append({e.ownerAgentId, {e}});
        else group->entries.append(e);
    }
    QList<ZandelAgentGroup> out =
        orderedByKey<ZandelAgentGroup>(owned, order, [](const ZandelAgentGroup& g) { return g.ownerAgentId; });
    if (!unowned.entries.isEmpty()) out.append(unowned);
    return out;
}

int zandelMaxTileColumns(double bodyWidth)
{
    using namespace ZandelTabLook;
    // One gap is added because n tiles have n - 1 gaps. A width of 1500 gives 472 / 132, so 3
    // columns; very small widths are raised to 2 by the clamp.
    const int columns = static_cast<int>(std::floor((bodyWidth / 3 - 40 + kTileGap) / (kTileWidth + kTileGap)));
    return std::clamp(columns, kMinColumns, kMaxColumns);
}

int zandelCardWidthFor(int columns)
{
    using namespace ZandelTabLook;
    const int c = std::max(columns, 1);
    // Two columns give 240 + 41 + 12 = 293; one gives 161, raised to 280.
    return std::max(c * kTileWidth + kCardExtra + (c - 1) * kTileGap, kCardMinWidth);
}
