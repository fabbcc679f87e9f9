/*
 * Solves tile width and side inset, for tiles spread over the width or of fixed size.
 */
#include "app/core/widgets/shared/tile_grid_metrics.h"

#include <algorithm>

namespace {
constexpr double kTileGridMinTile = 56;
constexpr double kTileGridGap = 12;
constexpr double kTileGridFixedTile = 76;
constexpr double kTileGridInsetTrim = 10;
} // namespace

TileGridMetrics solveTileGrid(int columns, bool spread, double width, double sideInset)
{
    if (columns > 1 && spread) {
        // Five columns, width 400, inset 16: the tile is 312 / 4 - 12 = 66 and the inset 16 - 5 =
        // 11.
        double tile = std::max(kTileGridMinTile, (width - 2 * sideInset - kTileGridMinTile) / (columns - 1) - kTileGridGap);
        double inset = sideInset - (tile - kTileGridMinTile) / 2;
        if (inset < 0) {
            tile = std::max(kTileGridMinTile, (width - (columns - 1) * kTileGridGap) / columns);
            inset = 0;
        }
        return {inset, tile};
    }
    return {std::max(0.0, sideInset - kTileGridInsetTrim), kTileGridFixedTile};
}
