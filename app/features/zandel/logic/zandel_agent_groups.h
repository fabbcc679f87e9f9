#pragma once
// What the mini-app tab lists and how: the pinned entries and the recent ones not pinned, by
// first opening, grouped per owning agent in the user's saved order with the apps of no known
// owner last; and the tile columns and card widths of its grid.
//
//   const QList<ZandelAgentGroup> groups = groupZandelByAgent(zandelListedEntries(state), order);
//   const int columns = zandelMaxTileColumns(bodyWidth);

#include "app/core/services/zandel/zandel_entries_controller.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ZandelTabLook {
inline constexpr int kTileWidth = 120;
inline constexpr int kTileGap = 12;
inline constexpr int kTileRunGap = 16;
inline constexpr int kCardExtra = 41;
inline constexpr int kCardMinWidth = 280;
inline constexpr int kCardGap = 16;
inline constexpr int kMinColumns = 2;
inline constexpr int kMaxColumns = 6;
} // namespace ZandelTabLook

struct ZandelAgentGroup {
    QString ownerAgentId; // empty: the apps without known owner
    QList<ZandelEntry> entries;
};

// The pinned entries, then the recent ones whose host is not pinned; oldest first opening first.
QList<ZandelEntry> zandelListedEntries(const ZandelEntriesState& state);
// One group per owner in the saved order (owners it does not name follow as they first appear),
// then the group without owner when there is one.
QList<ZandelAgentGroup> groupZandelByAgent(const QList<ZandelEntry>& entries, const QStringList& order);
// The tile columns every card gets for the width of the page's body: 2 to 6.
int zandelMaxTileColumns(double bodyWidth);
// A card's width for its tile columns (at least one): the tiles, their gaps and 41, at least 280.
int zandelCardWidthFor(int columns);
