// The overlay's rules that need no screen: what "configure" keeps, which items the toolbar
// holds, where the toolbar, its tooltips and the size label go, how a click snaps to a window,
// which handle a press takes, and which strokes stay.
#include "runner/screenshot/annotation_strokes.h"
#include "runner/screenshot/annotation_toolbar.h"
#include "runner/screenshot/screenshot_settings.h"
#include "runner/screenshot/selection_rules.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Each read builds a full label set from the defaults and never from an earlier read, so a
// "configure" that omits a label resets it. A directive is dropped only for a missing or empty id;
// bad values in its other fields become empty text.
TEST(ScreenshotSettings, EveryConfigureSetsTheWholeLabelSetAndKeepsOnlyDirectivesWithAnId)
{
    const ScreenshotLabels defaults;
    const ScreenshotLabels some = readScreenshotLabels(QVariantMap{{"labelPen", "Pen"}, {"labelCopy", ""}, {"labelSave", 7}});
    EXPECT_EQ(some.labelPen, "Pen");
    EXPECT_EQ(some.labelCopy, defaults.labelCopy) << "an empty text keeps the built-in one";
    EXPECT_EQ(some.labelSave, defaults.labelSave) << "a text that is not a string keeps the built-in one";
    ScreenshotLabels expected = defaults;
    expected.labelPen = "Pen";
    // Comparing the whole struct also catches a change in a label that the single checks above do
    // not name.
    EXPECT_EQ(some, expected);
    EXPECT_EQ(readScreenshotLabels(QVariantMap{{"labelUndo", "Undo"}}).labelPen, defaults.labelPen)
        << "a label left out returns to its default";
    // A list where a map belongs counts as an empty map: no label is set and no error is raised.
    EXPECT_EQ(readScreenshotLabels(QVariantList{1}), defaults);

    const QVariantList mixed{QVariantMap{{"id", ""}, {"name", "No id"}}, QString("plain"), QVariantMap{{"id", "a"}}};
    // Of the three entries, the empty id and the plain string drop out. The one left has no name,
    // agent or caption, and those read as empty strings.
    EXPECT_EQ(readScreenshotDirectives(QVariantMap{{"directives", mixed}}), (QList<ScreenshotDirective>{{"a", "", "", ""}}));
    const QVariantList two{QVariantMap{{"id", "x"}, {"name", "Explain"}, {"agent", "Ada"}, {"caption", "What is it?"}},
                           QVariantMap{{"id", "y"}, {"name", 3}}};
    // The order of the list is kept, since the toolbar shows the directives in that order. The
    // name 3 is not a string and becomes empty, but "y" stays because its id is good.
    EXPECT_EQ(readScreenshotDirectives(QVariantMap{{"directives", two}}),
              (QList<ScreenshotDirective>{{"x", "Explain", "Ada", "What is it?"}, {"y", "", "", ""}}));
    EXPECT_TRUE(readScreenshotDirectives(QVariantMap{{"directives", "x"}}).isEmpty());
}

// Builds n directives with ids d1 to dn and names D1 to Dn; 0 gives the empty list that brings up
// the add chip.
QList<ScreenshotDirective> directives(int n)
{
    QList<ScreenshotDirective> out;
    for (int i = 1; i <= n; ++i) out << ScreenshotDirective{QString("d%1").arg(i), QString("D%1").arg(i), "Ada", ""};
    return out;
}

// Turns each item into a short text so that one list comparison checks order, grouping and state
// together. A leading "|" starts a group, "*" marks an active item and "-" a disabled one: "undo-"
// is undo with nothing to take back.
QStringList ids(const QList<ToolbarItem>& items)
{
    QStringList out;
    for (const ToolbarItem& i : items) out << (i.startsGroup ? "|" : "") + i.id + (i.active ? "*" : "") + (i.enabled ? "" : "-");
    return out;
}

TEST(ScreenshotToolbar, HoldsTheItemsOfTheToolInkStrokesAndDirectives)
{
    struct Case {
        const char* name;
        ToolbarState state;
        int directives;
        QStringList items;
    } cases[] = {
        {"nothing chosen, no directive", {}, 0,
         {"tool_rect", "tool_pen", "tool_arrow", "undo-", "|addDirective", "|save", "sendTo", "cancel", "copy"}},
        {"pen with white ink and a stroke", {AnnotationTool::Pen, InkColour::White, true, false}, 1,
         {"tool_rect", "tool_pen*", "ink_red", "ink_white*", "ink_mask", "tool_arrow", "undo", "|directive", "more", "|save",
          "sendTo", "cancel", "copy"}},
        {"box for the current conversation, five directives", {AnnotationTool::Box, InkColour::Mask, false, true}, 5,
         {"tool_rect*", "tool_pen", "tool_arrow", "undo-", "|directive", "directive", "directive", "more", "|save",
          "sendToCurrent", "cancel", "copy"}},
    };
    // The inks follow the pen only while it is the active tool. No directive gives the add chip;
    // otherwise up to three chips come before "more", so five directives show three. The third
    // state field enables undo, and the fourth swaps "sendTo" for "sendToCurrent".
    for (const Case& c : cases) EXPECT_EQ(ids(toolbarItems(c.state, ScreenshotLabels(), directives(c.directives))), c.items) << c.name;

    ScreenshotLabels labels;
    labels.labelSendPrefix = "Send to";
    QList<ScreenshotDirective> ds{{"x", "Explain 🔍", "Ada", "What is it?"}, {"y", "Fix", "Bo", ""}};
    const QList<ToolbarItem> items = toolbarItems({}, labels, ds);
    // Three tools and undo take indexes 0 to 3, so with no tool active the directive chips start
    // at 4.
    EXPECT_EQ(items[4].text, "Explain 🔍");
    EXPECT_EQ(items[4].argument, "x");
    EXPECT_EQ(items[4].tooltip, QString::fromUtf8("Send to Ada ·「What is it?」"));
    EXPECT_EQ(items[5].tooltip, "Send to Bo") << "an empty caption leaves the agent alone";
    EXPECT_EQ(toolbarItems({}, labels, {})[4].tooltip, "") << "the add chip has no tooltip";
}

// The bar is 48 high and wants 8 px between itself and both the selection and the edge of the work
// area. It goes below if it fits, else above, else inside the selection at the bottom.
TEST(ScreenshotToolbar, LaysOutBelowAboveOrInsideTheSelectionRightAlignedInTheWorkArea)
{
    // A fixed text width keeps the expected sizes independent of the fonts installed.
    const auto width10 = [](const QString&) { return 10; };
    const QList<ToolbarItem> plain = toolbarItems({}, ScreenshotLabels(), {});
    // 4 icons + chip (24 + 10) + 4 icons; gaps 4 × 3, 21, 21, 4 × 3; padding 8 each side.
    const int barWidth = 8 + 8 * 34 + 34 + 3 * 4 + 21 + 21 + 3 * 4 + 8;
    const QRect area(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QRect selection;
        QRect area;
        QRect bar;
        bool above;
    } cases[] = {
        {"below", QRect(500, 100, 400, 300), area, QRect(900 - barWidth, 408, barWidth, 48), false},
        {"above when the bottom has no room", QRect(500, 600, 400, 340), area, QRect(900 - barWidth, 544, barWidth, 48), true},
        {"inside for the whole screen", QRect(0, 0, 1600, 1000), area, QRect(1600 - 8 - barWidth, 1000 - 56, barWidth, 48), false},
        {"kept off the left edge", QRect(0, 100, 50, 50), area, QRect(8, 158, barWidth, 48), false},
        {"kept off the right edge of a second screen's work area", QRect(1500, 100, 400, 300), QRect(1600, 30, 300, 970),
         QRect(1608, 408, barWidth, 48), false},
        {"inside, clamped to the work area's top", QRect(1600, 0, 300, 80), QRect(1600, 30, 300, 50), QRect(1608, 38, barWidth, 48), false},
    };
    // With barWidth 388, the first bar starts at 900 - 388 = 512. In the second case the bar would
    // end at 940 + 8 + 48 = 996, which leaves 4 px of 1000 and not 8, so it goes above, at 600 -
    // 56 = 544. When the bar is wider than the area, the left margin wins: 1608 in an area 300
    // wide.
    for (const Case& c : cases) {
        const ToolbarPlacement placed = placeToolbar(plain, c.selection, c.area, width10);
        EXPECT_EQ(placed.bar, c.bar) << c.name;
        EXPECT_EQ(placed.above, c.above) << c.name;
    }
    const ToolbarPlacement placed = placeToolbar(plain, QRect(500, 100, 400, 300), area, width10);
    const QList<ToolbarItem>& items = placed.items;
    // A 34 px icon in the 48 px bar leaves 7 px above it; the 28 px chip further down leaves 10.
    EXPECT_EQ(items[0].rect, QRect(placed.bar.x() + 8, 408 + 7, 34, 34));
    // QRect::right() is the last pixel inside, x + width - 1, so the 1 added here gives the real
    // edge before the 4 px gap.
    EXPECT_EQ(items[1].rect.x(), items[0].rect.right() + 1 + 4);
    EXPECT_EQ(items[4].rect, QRect(items[3].rect.right() + 1 + 21, 408 + 10, 34, 28)) << "the chip: a group, 28 high";
    EXPECT_EQ(items.last().rect.right() + 1 + 8, placed.bar.right() + 1);
    // With the pen active, index 2 is the first ink and no longer the arrow.
    const ToolbarPlacement pen = placeToolbar(toolbarItems({AnnotationTool::Pen}, ScreenshotLabels(), {}), QRect(500, 100, 400, 300), area, width10);
    EXPECT_EQ(pen.items[2].rect.width(), 30) << "swatches";
}

// The box is the text width plus 24, here 20 + 24 = 44, and 29 high. The `above` flag is only a
// preference: the other side is taken when the box would leave the work area.
TEST(ScreenshotToolbar, TooltipsSitSixPixelsFromTheItemInsideTheWorkArea)
{
    const QRect area(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QRect item;
        bool above;
        QRect box;
    } cases[] = {
        {"below, centred", QRect(100, 100, 34, 34), false, QRect(117 - 22, 140, 44, 29)},
        {"above", QRect(100, 100, 34, 34), true, QRect(95, 65, 44, 29)},
        {"above but no room: below", QRect(100, 10, 34, 34), true, QRect(95, 50, 44, 29)},
        {"below but no room: above", QRect(100, 960, 34, 34), false, QRect(95, 925, 44, 29)},
        {"clamped to the left", QRect(0, 100, 20, 34), false, QRect(0, 140, 44, 29)},
    };
    // An item at y 960 ends at 994, and 994 + 6 + 29 = 1029 is past 1000, so the box moves up to
    // 960 - 6 - 29 = 925. In the last case the centre 10 - 22 = -12 is clamped to 0.
    for (const Case& c : cases) EXPECT_EQ(tooltipBox(c.item, area, 20, c.above), c.box) << c.name;
}

TEST(ScreenshotSelection, SnapsHandlesAndTheSizeLabel)
{
    const QSize screen(1600, 1000);
    EXPECT_EQ(snappedFrame(QRect(-100, 50, 400, 300), screen), QRect(0, 50, 300, 300)) << "a frame partly off-screen is cut";
    EXPECT_EQ(snappedFrame(QRect(1500, 900, 400, 300), screen), QRect(1500, 900, 100, 100));
    EXPECT_EQ(snappedFrame(QRect(2000, 50, 400, 300), screen), QRect(0, 0, 1600, 1000)) << "wholly outside: the whole screen";
    // The size is the plain difference of the points, 40 by 20, whichever comes first. QRect's own
    // two-point constructor would count both end pixels and give 41 by 21.
    EXPECT_EQ(spanned({50, 40}, {10, 20}), QRect(10, 20, 40, 20));
    // The limit is the screen's edge, 1000, and not its last pixel, 999; otherwise a drag could
    // not select the last row.
    EXPECT_EQ(clampToScreen({-5, 1200}, screen), QPoint(0, 1000));

    const QRect sel(100, 100, 200, 100); // edges 100..300, 100..200
    struct Case {
        QPoint p;
        ResizeHandle h;
    } cases[] = {
        {{91, 91}, ResizeHandle::TopLeft},     {{309, 95}, ResizeHandle::TopRight},  {{100, 209}, ResizeHandle::BottomLeft},
        {{300, 200}, ResizeHandle::BottomRight}, {{200, 108}, ResizeHandle::Top},    {{200, 195}, ResizeHandle::Bottom},
        {{95, 150}, ResizeHandle::Left},       {{305, 150}, ResizeHandle::Right},    {{109, 150}, ResizeHandle::Left},
        {{110, 150}, ResizeHandle::None},      {{90, 150}, ResizeHandle::None},      {{200, 150}, ResizeHandle::None},
        {{109, 110}, ResizeHandle::Left},
    };
    // A press takes an edge from up to 9 px away on either side: 91 and 109 hit the edge at 100,
    // while 90 and 110 miss. Corners need both edges in reach, so (109, 110) is Left, being 10 px
    // from the top. A side can be taken along its length, not just at its centre.
    for (const Case& c : cases) EXPECT_EQ(handleAt(sel, c.p), c.h) << c.p.x() << "," << c.p.y();
    EXPECT_EQ(resized(sel, ResizeHandle::TopLeft, {350, 50}, screen), QRect(300, 50, 50, 150)) << "dragged across the other edge";
    // A side handle uses one coordinate: x 0 is ignored, and y 2000 is clamped to 1000, which
    // makes the height 900.
    EXPECT_EQ(resized(sel, ResizeHandle::Bottom, {0, 2000}, screen), QRect(100, 100, 200, 900));
    // Index 3 is the middle of the right edge; 7 / 2 rounds down to 3.
    EXPECT_EQ(handleCentres(QRect(0, 0, 11, 7)).at(3), QPoint(11, 3));

    const QRect area(0, 0, 1600, 1000);
    // The label is the text width plus 12, and 22 high: 100 - 4 - 22 = 74. At y 10 that would be
    // -16, so it moves inside to 10 + 4.
    EXPECT_EQ(sizeLabelBox(QRect(100, 100, 640, 480), area, 50), QRect(100, 74, 62, 22)) << "4 px above";
    EXPECT_EQ(sizeLabelBox(QRect(100, 10, 640, 480), area, 50), QRect(100, 14, 62, 22)) << "inside at the top";
    EXPECT_EQ(sizeLabelBox(QRect(1580, 100, 20, 20), area, 50), QRect(1538, 74, 62, 22)) << "moved left at the edge";
}

TEST(ScreenshotStrokes, KeepOnlyDrawnStrokesAndScaleShortArrowHeads)
{
    using T = AnnotationTool;
    struct Case {
        const char* name;
        AnnotationStroke stroke;
        bool kept;
        int width;
    } cases[] = {
        {"pen click", {T::Pen, InkColour::Red, {{5, 5}}}, false, 3},
        {"pen click with one move in place", {T::Pen, InkColour::White, {{5, 5}, {5, 5}}}, true, 7},
        {"mask", {T::Pen, InkColour::Mask, {{5, 5}, {9, 9}}}, true, 18},
        {"box click", {T::Box, InkColour::Red, {{5, 5}, {5, 5}}}, false, 3},
        {"arrow", {T::Arrow, InkColour::Red, {{5, 5}, {50, 5}}}, true, 3},
    };
    // A pen stroke needs two points, even equal ones, while a box needs a real extent. Width
    // follows the ink: 3 for red, 7 for white, 18 for the mask.
    for (const Case& c : cases) {
        EXPECT_EQ(strokeKept(c.stroke), c.kept) << c.name;
        EXPECT_EQ(strokeStyle(c.stroke).width, c.width) << c.name;
    }
    EXPECT_EQ(strokeStyle({T::Box, InkColour::Red, {}}).colour, QColor(0xD9, 0x43, 0x3E));

    const auto shortArrow = arrowShape({0, 0}, {10, 0});
    ASSERT_TRUE(shortArrow);
    // A full head is 15 long and 7 to each side. Here it shrinks by 10 / 33, so the base lands at
    // 10 - 4.5, rounded to 5, and the side point at 2.
    const qreal k = 10.0 / 33;
    EXPECT_EQ(shortArrow->base, QPointF(std::round(10 - 15 * k), 0));
    EXPECT_EQ(shortArrow->head[1], QPointF(std::round(10 - 15 * k), std::round(7 * k)));
    const auto longArrow = arrowShape({0, 0}, {0, 100});
    EXPECT_EQ(longArrow->base, QPointF(0, 85));
    EXPECT_EQ(longArrow->head[2], QPointF(7, 85));
    // Equal ends give no direction to point the head in, so there is no shape.
    EXPECT_FALSE(arrowShape({3, 3}, {3, 3}));
}

} // namespace
