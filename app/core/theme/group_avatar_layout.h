#pragma once
// The cells of a group avatar in the unit square, in member order: 1 whole, 2 halves, 3 or 4
// quarters in reading order; any other count a three-wide grid of thirds (0: none).

#include <QList>
#include <QRectF>

QList<QRectF> groupAvatarLayoutRects(int count);
