#pragma once
// A message bubble's rounded box: filled and outlined by a 1 px pen centred half a pixel inside
// the box, antialiased, as drawRoundedRect draws it, but only the rounded ends go through the
// antialiased rasteriser when the box stands on whole device pixels: the straight middle is a
// run of plain fills with the same pixels.

#include <QColor>
#include <QPainter>
#include <QRect>

void paintTranscriptBubble(QPainter& p, const QRect& box, int radius, const QColor& fill, const QColor& border);
// The same outline alone (a code block's box).
void paintTranscriptOutline(QPainter& p, const QRect& box, int radius, const QColor& border);
