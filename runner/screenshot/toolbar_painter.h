#pragma once
// Painting of the toolbar, its tooltip and the overlay's texts: the bar, icon buttons drawn as
// vector glyphs, ink swatches and directive chips, with emoji in colour where the font has them.

#include "runner/screenshot/annotation_toolbar.h"

#include <QFont>

class QPainter;

// The overlay's text face at a pixel size (CJK first, colour emoji as a fallback).
QFont overlayFont(int pixelSize);
// The width of a chip's or tooltip's text at 13 px, rounded up.
int chipTextWidth(const QString& text);

void paintToolbar(QPainter& p, const QList<ToolbarItem>& items, const QRect& bar, int hovered);
void paintTooltip(QPainter& p, const QRect& box, const QString& text);
