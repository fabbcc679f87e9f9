#pragma once
// The width arithmetic of the conversation launcher's tile grid: how wide a tile is and how far
// the grid sits from the sides. 56 is the smallest tile, 12 the gap between tiles.

struct TileGridMetrics {
    double horizontalInset;
    double tileWidth;
};

TileGridMetrics solveTileGrid(int columns, bool spread, double width, double sideInset);
