#pragma once
// Line glyphs of the kit drawn by code, so no font has to hold a pictograph: designed on a
// 20-unit square, scaled to the box, one round 1.8-unit stroke, never filled.
//
//   paintKitGlyph(painter, KitGlyph::chatBubble, QRectF(10, 10, 16, 16), palette.textSecondary());

#include <QColor>
#include <QPainter>
#include <QRectF>

enum class KitGlyph { chatBubble, file };

void paintKitGlyph(QPainter& painter, KitGlyph glyph, const QRectF& box, const QColor& colour);
