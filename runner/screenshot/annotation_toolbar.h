#pragma once
// The toolbar beside a selection: which items it holds for the current tool, ink, strokes and
// directives, and where they go (sizes at 96 DPI in the overlay's logical pixels).
//
//   QList<ToolbarItem> items = toolbarItems(state, labels, directives);
//   ToolbarPlacement bar = placeToolbar(items, selection, workArea, measure);

#include "runner/screenshot/screenshot_settings.h"

#include <QRect>
#include <QString>

#include <functional>

enum class AnnotationTool { None, Box, Pen, Arrow };
enum class InkColour { Red, White, Mask };

// The icons the toolbar draws.
enum class ToolbarIcon { None, Box, Pen, Arrow, Undo, More, Save, Send, Cancel, Copy };

struct ToolbarItem {
    QRect rect;
    QString text; // chips
    ToolbarIcon icon = ToolbarIcon::None;
    QString id;
    QString argument; // a directive chip's directive id
    QString tooltip;
    bool isText = false;
    bool isSwatch = false;
    InkColour ink = InkColour::Red;
    bool active = false;
    bool enabled = true;
    bool startsGroup = false;
};

struct ToolbarState {
    AnnotationTool tool = AnnotationTool::None;
    InkColour ink = InkColour::Red;
    bool hasStrokes = false;
    bool sendToCurrent = false;
};

QList<ToolbarItem> toolbarItems(const ToolbarState& state, const ScreenshotLabels& labels,
                                const QList<ScreenshotDirective>& directives);

struct ToolbarPlacement {
    QList<ToolbarItem> items; // with their rectangles
    QRect bar;
    bool above = false; // tooltips open upwards
};

// Lays the items out in a bar right-aligned with the selection: below it, else above it, else
// inside its bottom, kept 8 px inside the work area. `textWidth` measures a chip's text.
ToolbarPlacement placeToolbar(QList<ToolbarItem> items, const QRect& selection, const QRect& workArea,
                              const std::function<int(const QString&)>& textWidth);

// The tooltip box of an item: 29 px high, 6 px below it (above when the bar is above the
// selection), centred on it and kept inside the work area.
QRect tooltipBox(const QRect& item, const QRect& workArea, int textWidth, bool above);
