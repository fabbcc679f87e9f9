/*
 * Turns a member count into cells, from fixed lists for one to four and a formula otherwise.
 */
#include "app/core/theme/group_avatar_layout.h"

QList<QRectF> groupAvatarLayoutRects(int count)
{
    switch (count) {
    case 1: return {QRectF(0, 0, 1, 1)};
    case 2: return {QRectF(0, 0, 0.5, 1), QRectF(0.5, 0, 0.5, 1)};
    case 3: return {QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0, 0.5, 0.5), QRectF(0, 0.5, 0.5, 0.5)};
    case 4: return {QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0, 0.5, 0.5), QRectF(0, 0.5, 0.5, 0.5), QRectF(0.5, 0.5, 0.5, 0.5)};
    default: break;
    }
    QList<QRectF> rects;
    // Column is i % 3 and row i / 3, so index 4 starts at (1/3, 1/3).
    for (int i = 0; i < count; ++i) rects << QRectF((i % 3) / 3.0, (i / 3) / 3.0, 1.0 / 3, 1.0 / 3);
    return rects;
}
