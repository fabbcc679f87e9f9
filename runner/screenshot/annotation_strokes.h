#pragma once
// The strokes drawn over a selection (box, pen in three inks, arrow) and how they are painted:
// on screen and into the output image alike, so both show the same pixels.

#include "runner/screenshot/annotation_toolbar.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPolygonF>

#include <optional>

class QPainter;

struct AnnotationStroke {
    AnnotationTool tool = AnnotationTool::Pen;
    InkColour ink = InkColour::Red; // Red for boxes and arrows
    QList<QPoint> points;           // Pen: every pointer position; Box and Arrow: start, end

    bool operator==(const AnnotationStroke&) const = default;
};

struct StrokeStyle {
    QColor colour;
    int width = 2;
};
StrokeStyle strokeStyle(const AnnotationStroke& stroke);

// A stroke that stays after the button's release: two points, and for boxes and arrows two
// different ones.
bool strokeKept(const AnnotationStroke& stroke);

struct ArrowShape {
    QPointF base;  // where the shaft meets the head
    QPolygonF head; // tip, then the two back corners
};
// A head 15 px long and 7 px either side of the shaft; an arrow shorter than 2.2 head lengths
// gets a proportionally smaller one; none below 1 px.
std::optional<ArrowShape> arrowShape(QPointF start, QPointF end);

// Paints the strokes clipped to `clip`, moved by -offset.
void drawAnnotations(QPainter& p, const QList<AnnotationStroke>& strokes, const QRect& clip, QPoint offset);
// What a stroke being drawn changes on screen when its pen moves from `from` to `to`.
QRect strokeStepBounds(const AnnotationStroke& stroke, QPoint from, QPoint to);
