/*
 * Builds the annotation toolbar as plain data in two stages, without painting anything.
 * toolbarItems turns the current state and directives into an ordered list of items; placeToolbar
 * then measures that list, picks a spot for the bar near the selection and fills in each item's
 * rectangle. The set of items depends on the tool, so a change of tool can change the bar's width
 * and calls for a new placement. tooltipBox works from a placed item's rectangle.
 */
#include "runner/screenshot/annotation_toolbar.h"

#include <algorithm>

namespace {

constexpr int kIconWidth = 34, kSwatchWidth = 30, kChipPadding = 12;
constexpr int kIconHeight = 34, kChipHeight = 28;
constexpr int kGroupGap = 21, kGap = 4;
constexpr int kBarHeight = 48, kBarPadding = 8, kMargin = 8;

// The base for swatch and chip too, which pass no glyph and then set the flag that placeToolbar
// uses to choose a width.
ToolbarItem icon(const char* id, ToolbarIcon glyph, const QString& tooltip, bool active = false, bool startsGroup = false)
{
    ToolbarItem item;
    item.id = QString::fromLatin1(id);
    item.icon = glyph;
    item.tooltip = tooltip;
    item.active = active;
    item.startsGroup = startsGroup;
    return item;
}

ToolbarItem swatch(const char* id, InkColour ink, const QString& tooltip, bool active)
{
    ToolbarItem item = icon(id, ToolbarIcon::None, tooltip, active);
    item.isSwatch = true;
    item.ink = ink;
    return item;
}

ToolbarItem chip(const char* id, const QString& text, const QString& tooltip, bool startsGroup)
{
    ToolbarItem item = icon(id, ToolbarIcon::None, tooltip, false, startsGroup);
    item.isText = true;
    item.text = text;
    return item;
}

// The caption is optional: without one the tip ends after the agent, with no empty brackets.
QString directiveTooltip(const ScreenshotLabels& labels, const ScreenshotDirective& d)
{
    QString tip = labels.labelSendPrefix + QLatin1Char(' ') + d.agent;
    if (!d.caption.isEmpty()) tip += QStringLiteral(" ·「") + d.caption + QStringLiteral("」");
    return tip;
}

} // namespace

// Order in the list is order on the bar, left to right. The ink swatches exist only while the pen
// is selected, and sit directly after it.
QList<ToolbarItem> toolbarItems(const ToolbarState& s, const ScreenshotLabels& labels, const QList<ScreenshotDirective>& directives)
{
    QList<ToolbarItem> items;
    items << icon("tool_rect", ToolbarIcon::Box, labels.labelRect, s.tool == AnnotationTool::Box);
    items << icon("tool_pen", ToolbarIcon::Pen, labels.labelPen, s.tool == AnnotationTool::Pen);
    if (s.tool == AnnotationTool::Pen) {
        items << swatch("ink_red", InkColour::Red, labels.labelPenRed, s.ink == InkColour::Red);
        items << swatch("ink_white", InkColour::White, labels.labelPenWhite, s.ink == InkColour::White);
        items << swatch("ink_mask", InkColour::Mask, labels.labelPenMask, s.ink == InkColour::Mask);
    }
    items << icon("tool_arrow", ToolbarIcon::Arrow, labels.labelArrow, s.tool == AnnotationTool::Arrow);
    ToolbarItem undo = icon("undo", ToolbarIcon::Undo, labels.labelUndo);
    // With nothing to undo the button is disabled but stays in the list, so its neighbours keep
    // their places.
    undo.enabled = s.hasStrokes;
    items << undo;
    if (directives.isEmpty()) {
        items << chip("addDirective", labels.labelAddDirective, QString(), true);
    } else {
        // At most three directives get a chip, yet "more" follows whenever there is at least one:
        // five directives give three chips and "more", one gives one chip and "more".
        for (qsizetype i = 0; i < std::min<qsizetype>(3, directives.size()); ++i) {
            ToolbarItem c = chip("directive", directives[i].name, directiveTooltip(labels, directives[i]), i == 0);
            // The chips share the id "directive"; only the argument tells them apart.
            c.argument = directives[i].id;
            items << c;
        }
        items << icon("more", ToolbarIcon::More, labels.labelMore);
    }
    items << icon("save", ToolbarIcon::Save, labels.labelSave, false, true);
    items << (s.sendToCurrent ? icon("sendToCurrent", ToolbarIcon::Send, labels.labelSendToCurrent)
                              : icon("sendTo", ToolbarIcon::Send, labels.labelSendTo));
    items << icon("cancel", ToolbarIcon::Cancel, labels.labelCancel);
    items << icon("copy", ToolbarIcon::Copy, labels.labelCopy);
    return items;
}

// Two passes are needed: the bar is aligned to the selection's right edge, so its full width must
// be known before the first item gets a position. An empty list returns a default placement.
// textWidth is called for text items only.
ToolbarPlacement placeToolbar(QList<ToolbarItem> items, const QRect& sel, const QRect& a,
                              const std::function<int(const QString&)>& textWidth)
{
    ToolbarPlacement out;
    if (items.isEmpty()) return out;
    QList<int> widths;
    int content = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ToolbarItem& it = items[i];
        const int w = it.isText ? 2 * kChipPadding + textWidth(it.text) : it.isSwatch ? kSwatchWidth : kIconWidth;
        widths << w;
        // The gap belongs to the item on its right, so the first has none. Eight icons and one 60
        // px text chip, with two group starts, give 272 + 84 + 2 * 21 + 6 * 4 = 422, and a bar of
        // 438.
        content += w + (i == 0 ? 0 : it.startsGroup ? kGroupGap : kGap);
    }
    const int barWidth = kBarPadding + content + kBarPadding;
    // Position plus size gives the edge just past the rectangle; QRect::right() and bottom() would
    // be one less.
    const int selRight = sel.x() + sel.width(), selBottom = sel.y() + sel.height();
    const int areaRight = a.x() + a.width(), areaBottom = a.y() + a.height();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A bar wider than the area therefore starts at the left margin.
    const int x = std::clamp(selRight - barWidth, a.left() + kMargin, std::max(a.left() + kMargin, areaRight - kMargin - barWidth));
    int y = selBottom + kMargin;
    // Below is preferred, then above, then inside the selection's bottom edge. In an area 1080
    // high from 0, a selection ending at 1030 would put the bar's end at 1086, past 1072, so it
    // goes above if the selection starts at 64 or lower down; otherwise y is 974.
    if (y + kBarHeight > areaBottom - kMargin) {
        if (sel.top() - kMargin - kBarHeight >= a.top() + kMargin) {
            y = sel.top() - kMargin - kBarHeight;
            out.above = true;
        } else {
            y = std::clamp(selBottom - kMargin - kBarHeight, a.top() + kMargin,
                           std::max(a.top() + kMargin, areaBottom - kMargin - kBarHeight));
        }
    }
    out.bar = QRect(x, y, barWidth, kBarHeight);
    int left = x + kBarPadding;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Must apply the same gap rule as the measuring loop, or the items would not fill the bar
        // exactly.
        if (i > 0) left += items[i].startsGroup ? kGroupGap : kGap;
        const int h = items[i].isText ? kChipHeight : kIconHeight;
        // Centres each height in the 48 px bar: icons start 7 px down, chips 10.
        items[i].rect = QRect(left, y + (kBarHeight - h) / 2, widths[i], h);
        left += widths[i];
    }
    out.items = std::move(items);
    return out;
}

// Centred on the item, then held inside the area horizontally: 60 px of text makes a box 84 wide,
// which starts 25 px left of a 34 px icon.
QRect tooltipBox(const QRect& item, const QRect& a, int textWidth, bool above)
{
    const int w = textWidth + 2 * 7 + 2 * 5, h = 29, gap = 6;
    const int areaRight = a.x() + a.width(), areaBottom = a.y() + a.height();
    const int left = std::clamp(item.x() + (item.width() - w) / 2, a.left(), std::max(a.left(), areaRight - w));
    const int below = item.y() + item.height() + gap;
    int top = above ? item.top() - gap - h : below;
    if (top < a.top()) top = below;
    // Runs last, so the bottom edge decides when neither side has room.
    if (top + h > areaBottom) top = item.top() - gap - h;
    return {left, top, w, h};
}
