/*
 * Turns mouse and key events into one capture: a stage variable decides what each press, move and
 * release means, and state changes end in a repaint. A press while choosing starts a drag, its
 * release fixes the selection, and from there the user can resize it, draw on it or start over.
 * The toolbar is not edited in place but laid out again from tool, ink, strokes and selection
 * after a change. Painting starts from the dimmed picture and redraws the current region bright,
 * with a cached layer for finished strokes. An ending passes through run(), which lets only the
 * first one reach the action handler.
 */
#include "runner/screenshot/overlay_window.h"

#include "runner/screenshot/overlay_palette.h"
#include "runner/screenshot/toolbar_painter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// One short side is enough: a selection of 200 by 5 still counts as a click.
constexpr int kClickLimit = 8;  // a smaller drag is a click
// Checked on each axis by itself: a move of 4 right and 4 down keeps the selection, 5 right alone
// starts a new one.
constexpr int kPressSlack = 4;  // a smaller move keeps a selection
// Black at 115 of 255 keeps about 55 % of the brightness, so a channel of 200 becomes about 110.
constexpr int kDimAlpha = 115;

} // namespace

OverlayWindow::OverlayWindow(FrozenCapture capture, ScreenshotLabels labels, QList<ScreenshotDirective> directives,
                             bool sendToCurrent, ActionHandler onAction)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                           Qt::Tool)
    , capture_(std::move(capture))
    , labels_(std::move(labels))
    , directives_(std::move(directives))
    , sendToCurrent_(sendToCurrent)
    , onAction_(std::move(onAction))
{
    setWindowTitle(QStringLiteral("Halvorn Screenshot"));
    // paintEvent covers the whole window with a picture first, so Qt need not clear it beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, moves would arrive only with a button held, and neither windows nor
    // toolbar items could be highlighted.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Reads the member, since the constructor's parameter has already been moved from.
    setGeometry(capture_.virtualScreen);
    buildDimmed();
}

OverlayWindow::~OverlayWindow()
{
    // Needed when the owner deletes the window without run() having ended the capture.
    releaseKeyboard();
    releaseMouse();
}

void OverlayWindow::open()
{
    show();
    raise();
    activateWindow();
    setFocus();
    // The grabs come after show(), as a hidden widget cannot take them.
    grabKeyboard();
    grabMouse();
    // No move event comes while the pointer rests, so the first highlight is set by hand.
    onMouseMove(mapFromGlobal(QCursor::pos()));
}

void OverlayWindow::buildDimmed()
{
    // A deep copy, because composeSelection() and the bright region still need the undimmed
    // picture. Call this again whenever capture_.shown changes.
    dimmed_ = capture_.shown.copy();
    QPainter p(&dimmed_);
    p.fillRect(dimmed_.rect(), QColor(0, 0, 0, kDimAlpha));
}

// Picks the screen that shares the largest area with the rectangle, or the one with the nearest
// centre when none overlaps. Screens are in desktop coordinates, so the rectangle is shifted there
// and the answer shifted back: with a virtual screen starting at x = -1920, overlay x 100 is
// desktop x -1820.
QRect OverlayWindow::workAreaFor(const QRect& r) const
{
    const QRect desktop = r.translated(capture_.virtualScreen.topLeft());
    QScreen* best = nullptr;
    qint64 bestArea = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect cut = s->geometry().intersected(desktop);
        // Rectangles that do not meet give an empty intersection, so the area is 0. The product is
        // taken in 64 bits so that it cannot overflow.
        const qint64 area = qint64(cut.width()) * cut.height();
        const QPoint d = s->geometry().center() - desktop.center();
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        // bestArea starts at -1, so the first screen is always taken. Distance matters only while
        // the best area is 0; screens with equal real overlap keep the earlier one.
        if (area > bestArea || (area == bestArea && area == 0 && distance < bestDistance)) {
            best = s;
            bestArea = area;
            bestDistance = distance;
        }
    }
    if (!best) return QRect(QPoint(0, 0), screenSize());
    return best->availableGeometry().translated(-capture_.virtualScreen.topLeft());
}

// ---- pointer and keys ----

void OverlayWindow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) onMouseDown(e->position().toPoint());
    else if (e->button() == Qt::RightButton) onRightButton();
}

void OverlayWindow::mouseMoveEvent(QMouseEvent* e)
{
    onMouseMove(e->position().toPoint());
}

void OverlayWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) onMouseUp(e->position().toPoint());
}

void OverlayWindow::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The first click of a pair on a window already selects it on release, so double-clicking a
    // window while choosing copies it at once.
    if (e->button() == Qt::LeftButton && stage_ == OverlayStage::Selected && selection_.contains(e->position().toPoint())) {
        run(QStringLiteral("copy"));
        return;
    }
    // The second press of a quick pair arrives as this event alone: the pen picked and then the
    // mask swatch that the grown bar put under the pointer, say.
    mousePressEvent(e);
}

void OverlayWindow::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ignored while choosing, dragging or resizing, when there is no settled selection to
        // copy.
        if (stage_ == OverlayStage::Selected || stage_ == OverlayStage::Annotating) run(QStringLiteral("copy"));
        return;
    case Qt::Key_Escape: run(QStringLiteral("cancel")); return;
    case Qt::Key_Space:
        if (stage_ == OverlayStage::Choosing || stage_ == OverlayStage::Selected) toggleAppWindow();
        return;
    case Qt::Key_Z:
        if ((e->modifiers() & Qt::ControlModifier) && !strokes_.isEmpty()) undo();
        return;
    default: return;
    }
}

// The order of the tests matters. The toolbar comes first because it can lie inside the selection,
// then an active tool, which turns every other press into drawing, and only then handles and new
// drags.
void OverlayWindow::onMouseDown(QPoint p)
{
    if (const int i = itemAt(p); i >= 0) {
        onToolbarItem(items_[i]);
        return;
    }
    if (tool_ != AnnotationTool::None) {
        if (!selection_.contains(p)) return;
        // The chosen ink applies to the pen alone; boxes and arrows are stored as red.
        AnnotationStroke s{tool_, tool_ == AnnotationTool::Pen ? ink_ : InkColour::Red, {p}};
        // A box or an arrow holds exactly two points, start and end, and moves overwrite the
        // second. A pen starts with one and grows.
        if (tool_ != AnnotationTool::Pen) s.points << p;
        strokes_ << s;
        drawing_ = true;
        return;
    }
    if (stage_ == OverlayStage::Selected) {
        handle_ = handleAt(selection_, p);
        if (handle_ != ResizeHandle::None) {
            // Each move resizes from this starting rectangle, not from the previous result, so
            // clamping on the way does not add up.
            resizeStart_ = selection_;
            stage_ = OverlayStage::Resizing;
        } else {
            // Not a new drag yet: the selection and its strokes survive unless the pointer leaves
            // the slack.
            pressPending_ = true;
            press_ = p;
        }
        return;
    }
    if (stage_ == OverlayStage::Choosing) {
        anchor_ = corner_ = clampToScreen(p, screenSize());
        selection_ = spanned(anchor_, corner_);
        stage_ = OverlayStage::Dragging;
    }
}

void OverlayWindow::onMouseMove(QPoint p)
{
    if (drawing_) {
        AnnotationStroke& s = strokes_.last();
        const Edges e = Edges::of(selection_);
        // A stroke stays within the selection even when the pointer is dragged out of it.
        const QPoint q(std::clamp(p.x(), e.left, e.right), std::clamp(p.y(), e.top, e.bottom));
        // Copied before the point is added, as the repaint area spans the previous point and the
        // new one.
        const QPoint last = s.points.last();
        if (s.tool == AnnotationTool::Pen) s.points << q;
        else s.points.last() = q;
        // A pen adds one segment; a box or an arrow may change anywhere in the selection.
        update(s.tool == AnnotationTool::Pen ? strokeStepBounds(s, last, q) : selection_);
        return;
    }
    if (pressPending_) {
        if (std::abs(p.x() - press_.x()) <= kPressSlack && std::abs(p.y() - press_.y()) <= kPressSlack) return;
        // The new selection starts where the button went down, not where the slack was exceeded.
        // The switch below then handles this same move as part of the drag.
        anchor_ = clampToScreen(press_, screenSize());
        pressPending_ = false;
        stage_ = OverlayStage::Dragging;
        // The strokes belonged to the old selection, so they go with it.
        strokes_.clear();
        clearToolbar();
    }
    switch (stage_) {
    case OverlayStage::Choosing: hoverAt(p); return;
    case OverlayStage::Dragging:
        corner_ = clampToScreen(p, screenSize());
        selection_ = spanned(anchor_, corner_);
        break;
    case OverlayStage::Selected:
    case OverlayStage::Annotating: toolbarHover(p); return;
    case OverlayStage::Resizing:
        selection_ = resized(resizeStart_, handle_, p, screenSize());
        rebuildToolbar();
        break;
    }
    update();
}

void OverlayWindow::onMouseUp(QPoint p)
{
    if (pressPending_) {
        // The pointer never left the slack, so the selection, strokes and toolbar stay as they
        // are.
        pressPending_ = false;
        return;
    }
    if (drawing_) {
        drawing_ = false;
        if (!strokeKept(strokes_.last())) strokes_.removeLast();
    } else if (stage_ == OverlayStage::Dragging) {
        corner_ = clampToScreen(p, screenSize());
        selection_ = spanned(anchor_, corner_);
        if (selection_.width() < kClickLimit || selection_.height() < kClickLimit) {
            // The main window left out comes back when its frame is clicked.
            if (hoverIsHiddenApp_) {
                // Cleared by hand because toggleAppWindow() looks up the highlight again only
                // while choosing. The stage is still Dragging here, so hover_ keeps the clicked
                // frame for the next step.
                hoverIsHiddenApp_ = false;
                toggleAppWindow();
            }
            // hover_ has not changed since before the press, as it follows the pointer only while
            // choosing. A click therefore takes the window that was highlighted.
            selection_ = hover_.isEmpty() ? QRect(QPoint(0, 0), screenSize()) : hover_;
        }
        stage_ = OverlayStage::Selected;
    } else if (stage_ == OverlayStage::Resizing) {
        handle_ = ResizeHandle::None;
        stage_ = OverlayStage::Selected;
    } else {
        // Reached for a release that ends nothing, such as the one after a toolbar press or after
        // an undo in mid-stroke.
        return;
    }
    rebuildToolbar();
    update();
}

// Goes back one step at a time: the first press puts the tool away and keeps the strokes, the next
// drops the selection, and one while choosing or dragging cancels the capture.
void OverlayWindow::onRightButton()
{
    if (tool_ != AnnotationTool::None) {
        tool_ = AnnotationTool::None;
        drawing_ = false;
        stage_ = OverlayStage::Selected;
        rebuildToolbar();
        update();
    } else if (stage_ == OverlayStage::Selected || stage_ == OverlayStage::Resizing) {
        backToChoosing();
    } else {
        run(QStringLiteral("cancel"));
    }
}

void OverlayWindow::backToChoosing()
{
    stage_ = OverlayStage::Choosing;
    strokes_.clear();
    // The left button may still be down, so a pending press or resize must not carry over into
    // choosing.
    drawing_ = pressPending_ = false;
    handle_ = ResizeHandle::None;
    selection_ = hover_ = QRect();
    clearToolbar();
    hoverAt(mapFromGlobal(QCursor::pos()));
    update();
}

void OverlayWindow::hoverAt(QPoint p)
{
    QRect rect(QPoint(0, 0), screenSize());
    bool hiddenApp = false;
    // The list runs from the topmost window down, so the first hit is the visible one. With no hit
    // the whole screen is highlighted.
    for (qsizetype i = 0; i < capture_.windows.size(); ++i) {
        if (!capture_.windows[i].contains(p)) continue;
        rect = snappedFrame(capture_.windows[i], screenSize());
        hiddenApp = capture_.appHidden && i == capture_.appIndex;
        break;
    }
    // Runs for every pointer move while choosing, so an unchanged highlight costs no repaint.
    if (rect == hover_ && hiddenApp == hoverIsHiddenApp_) return;
    hover_ = rect;
    hoverIsHiddenApp_ = hiddenApp;
    update();
}

void OverlayWindow::toggleAppWindow()
{
    if (capture_.other.isNull()) return;
    // The two pictures trade places, so a second call brings the first one back. The stroke layer
    // notices the change through the picture's cache key.
    std::swap(capture_.shown, capture_.other);
    capture_.appHidden = !capture_.appHidden;
    buildDimmed();
    if (stage_ == OverlayStage::Choosing) {
        hover_ = QRect();
        hoverAt(mapFromGlobal(QCursor::pos()));
    }
    update();
}

void OverlayWindow::undo()
{
    // Undone while the button is still down, the stroke being drawn goes and its drag ends.
    drawing_ = false;
    if (!strokes_.isEmpty()) strokes_.removeLast();
    rebuildToolbar();
    update();
}

void OverlayWindow::run(const QString& id, const QString& argument)
{
    if (ended_) return;
    // Set before the handler runs, so a second ending triggered from inside it, or a queued menu
    // callback, does nothing.
    ended_ = true;
    tooltipTimer_.cancel();
    releaseKeyboard();
    releaseMouse();
    // Kept last: no member is touched after the handler has been called.
    onAction_(id, argument);
}

// ---- toolbar ----

int OverlayWindow::itemAt(QPoint p) const
{
    for (qsizetype i = 0; i < items_.size(); ++i)
        if (items_[i].rect.contains(p)) return int(i);
    return -1;
}

void OverlayWindow::clearToolbar()
{
    items_.clear();
    bar_ = QRect();
    // hovered_ is an index into items_, so it must be reset whenever the list is emptied.
    hovered_ = -1;
    tooltipVisible_ = false;
    tooltipTimer_.cancel();
}

void OverlayWindow::rebuildToolbar()
{
    // Cleared before the stage test, so that stages without a toolbar do not keep an old one.
    clearToolbar();
    const bool shown = stage_ == OverlayStage::Selected || stage_ == OverlayStage::Resizing || stage_ == OverlayStage::Annotating;
    if (!shown || selection_.isEmpty()) return;
    const ToolbarState state{tool_, ink_, !strokes_.isEmpty(), sendToCurrent_};
    const ToolbarPlacement placed =
        placeToolbar(toolbarItems(state, labels_, directives_), selection_, workAreaFor(selection_), chipTextWidth);
    items_ = placed.items;
    bar_ = placed.bar;
    toolbarAbove_ = placed.above;
}

void OverlayWindow::toolbarHover(QPoint p)
{
    const int i = itemAt(p);
    setCursor(i >= 0 ? Qt::ArrowCursor : Qt::CrossCursor);
    // Returning here lets the tooltip delay run on while the pointer moves within one item.
    if (i == hovered_) return;
    hovered_ = i;
    tooltipVisible_ = false;
    tooltipTimer_.cancel();
    if (i >= 0)
        tooltipTimer_ = Clock::current().schedule(1000, [this] {
            if (hovered_ >= 0 && !tooltipVisible_) {
                tooltipVisible_ = true;
                update();
            }
        });
    update();
}

void OverlayWindow::onToolbarItem(const ToolbarItem& item)
{
    const QString& id = item.id;
    const auto toggleTool = [this](AnnotationTool t) {
        // Choosing the active tool again puts it away. The stage changes with it, since an active
        // tool and Annotating belong together.
        tool_ = tool_ == t ? AnnotationTool::None : t;
        stage_ = tool_ == AnnotationTool::None ? OverlayStage::Selected : OverlayStage::Annotating;
    };
    if (id == QLatin1String("tool_rect")) toggleTool(AnnotationTool::Box);
    else if (id == QLatin1String("tool_pen")) toggleTool(AnnotationTool::Pen);
    else if (id == QLatin1String("tool_arrow")) toggleTool(AnnotationTool::Arrow);
    else if (id == QLatin1String("ink_red")) ink_ = InkColour::Red;
    else if (id == QLatin1String("ink_white")) ink_ = InkColour::White;
    else if (id == QLatin1String("ink_mask")) ink_ = InkColour::Mask;
    else if (id == QLatin1String("undo")) {
        if (!strokes_.isEmpty()) strokes_.removeLast();
    } else if (id == QLatin1String("more")) {
        showMoreMenu(item);
        return;
    } else {
        // Any other id ends the capture and goes to the handler as it is, with the item's
        // argument.
        run(id, item.argument);
        return;
    }
    // item refers to an element of items_, which this call replaces, so neither item nor id may be
    // read afterwards.
    rebuildToolbar();
    const QPoint at = mapFromGlobal(QCursor::pos());
    // The new bar may put another item under a resting pointer. It is marked as hovered without
    // starting the tooltip delay, which begins only once the pointer enters an item anew.
    hovered_ = itemAt(at);
    update();
}

void OverlayWindow::showMoreMenu(const ToolbarItem& item)
{
    // Shown without a nested event loop: the capture keeps running in the program's own loop.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("screenshotMoreMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The first three directives are left out. With five, the menu lists the fourth and fifth,
    // then a separator and the manage entry.
    for (qsizetype i = 3; i < directives_.size(); ++i) {
        QAction* a = menu->addAction(directives_[i].name);
        a->setData(directives_[i].id);
    }
    if (directives_.size() >= 4) menu->addSeparator();
    QAction* manage = menu->addAction(labels_.labelManage);
    connect(menu, &QMenu::triggered, this, [this, manage](QAction* chosen) {
        if (chosen == manage) run(QStringLiteral("manage"));
        else run(QStringLiteral("directive"), chosen->data().toString());
    });
    // Hidden before a chosen entry is reported: the grabs come back only when nothing was chosen.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // Queued so that the check runs after a chosen entry has been reported: by then run() has
        // set ended_ and the grabs are not taken again.
        QMetaObject::invokeMethod(this, [this] {
            if (ended_) return;
            grabKeyboard();
            grabMouse();
            update();
        }, Qt::QueuedConnection);
    });
    // The menu needs keyboard and pointer for itself. popup() returns at once, so the grabs are
    // restored by the handler above and not here.
    releaseMouse();
    releaseKeyboard();
    // bottomLeft() is still the item's last pixel row, so one more pixel puts the menu directly
    // beneath it.
    menu->popup(mapToGlobal(item.rect.bottomLeft() + QPoint(0, 1)));
}

// ---- output ----

QImage OverlayWindow::composeSelection() const
{
    if (selection_.isEmpty()) return {};
    const QRect part = devicePart(selection_);
    QImage image = capture_.shown.copy(part);
    if (image.isNull()) return {};
    QPainter p(&image);
    // Strokes are kept in logical coordinates and the cropped image is in device pixels. At a
    // ratio of 2, a point 20 from the selection's left edge lands on pixel 40.
    p.scale(capture_.pixelRatio, capture_.pixelRatio);
    drawAnnotations(p, strokes_, QRect(QPoint(0, 0), selection_.size()), selection_.topLeft());
    return image;
}

// ---- painting ----

void OverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The dimmed picture goes down first and the region is then painted over it, which is what
    // makes the region look lit.
    p.drawImage(rect(), dimmed_.isNull() ? capture_.shown : dimmed_);
    const QRect region = stage_ == OverlayStage::Choosing ? hover_ : selection_;
    if (region.isEmpty()) return;
    if (refreshStrokeLayer(region)) {
        p.drawImage(region.topLeft(), strokeLayer_);
        // The layer leaves out the stroke still being drawn, so that one is added on each paint.
        if (drawing_) drawAnnotations(p, {strokes_.last()}, region, QPoint(0, 0));
    } else {
        p.drawImage(region, capture_.shown, devicePart(region));
        drawAnnotations(p, strokes_, region, QPoint(0, 0));
    }
    drawChrome(p, region);
}

bool OverlayWindow::refreshStrokeLayer(const QRect& region)
{
    // A stroke in progress changes with every move and would spoil the cache, so it does not count
    // as kept.
    const qsizetype kept = strokes_.size() - (drawing_ ? 1 : 0);
    const qreal k = devicePixelRatioF();
    const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-9; };
    // Only where the region sits still with strokes kept, and on whole device pixels, so the
    // layer's pixels are the ones drawing in place gives.
    const bool still = stage_ == OverlayStage::Selected || stage_ == OverlayStage::Annotating;
    // At a device ratio of 1.5, x = 10 falls on pixel 15 and passes, while x = 11 falls on 16.5
    // and turns the layer off.
    if (!still || kept <= 0 || !whole(region.x() * k) || !whole(region.y() * k) || !whole(region.width() * k) ||
        !whole(region.height() * k)) {
        strokeLayer_ = QImage();
        layerStrokes_.clear();
        return false;
    }
    // The layer can be reused if its strokes are the first ones of the kept list. An undo breaks
    // this and forces a rebuild. The size test must come before std::equal, which would otherwise
    // read past the end of strokes_.
    const bool sameBase = !strokeLayer_.isNull() && layerRegion_ == region && layerPicture_ == capture_.shown.cacheKey() &&
                          strokeLayer_.devicePixelRatio() == k && layerStrokes_.size() <= kept &&
                          std::equal(layerStrokes_.cbegin(), layerStrokes_.cend(), strokes_.cbegin());
    if (!sameBase) {
        strokeLayer_ = QImage((QSizeF(region.size()) * k).toSize(), QImage::Format_RGB32);
        strokeLayer_.setDevicePixelRatio(k);
        layerRegion_ = region;
        layerPicture_ = capture_.shown.cacheKey();
        layerStrokes_.clear();
    }
    if (sameBase && layerStrokes_.size() == kept) return true;
    QPainter p(&strokeLayer_);
    // Drawn in the window's coordinates, moved by whole device pixels only.
    p.translate(-region.topLeft());
    if (!sameBase) p.drawImage(region, capture_.shown, devicePart(region));
    // With three strokes in the layer and four kept, only the fourth is drawn. After a rebuild
    // layerStrokes_ is empty, so all kept strokes are.
    const QList<AnnotationStroke> added = strokes_.mid(layerStrokes_.size(), kept - layerStrokes_.size());
    drawAnnotations(p, added, region, QPoint(0, 0));
    layerStrokes_ << added;
    return true;
}

void OverlayWindow::drawChrome(QPainter& p, const QRect& region)
{
    const int w = 2;
    const bool dashed = stage_ == OverlayStage::Choosing && hoverIsHiddenApp_;
    if (dashed) {
        QPen pen(OverlayPalette::accent, w, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths count in pen widths: at width 2 this gives dashes of 6 and gaps of 4.
        pen.setDashPattern({3, 2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving the path in by half its width keeps the whole
        // frame inside the region.
        p.drawRect(QRectF(region).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0));
    } else {
        const Edges e = Edges::of(region);
        p.fillRect(QRect(e.left, e.top, region.width(), w), OverlayPalette::accent);
        p.fillRect(QRect(e.left, e.bottom - w, region.width(), w), OverlayPalette::accent);
        p.fillRect(QRect(e.left, e.top, w, region.height()), OverlayPalette::accent);
        p.fillRect(QRect(e.right - w, e.top, w, region.height()), OverlayPalette::accent);
    }
    // No handles while annotating, as presses then draw instead of resizing.
    if (stage_ == OverlayStage::Selected || stage_ == OverlayStage::Resizing) {
        // Integer division gives 3, so each handle is 2 * 3 + 1 = 7 wide, with the centre pixel in
        // the middle.
        const int h = 7 / 2;
        for (const QPoint& c : handleCentres(region)) p.fillRect(QRect(c.x() - h, c.y() - h, 2 * h + 1, 2 * h + 1), OverlayPalette::accent);
    }
    if (dashed) {
        drawSelfHint(p, region);
    } else {
        const qreal k = capture_.pixelRatio;
        // The label shows device pixels: a 400 by 300 region at a ratio of 1.5 reads 600 × 450.
        const QString size = QStringLiteral("%1 × %2").arg(qRound(region.width() * k)).arg(qRound(region.height() * k));
        drawLabelBox(p, region, size, OverlayPalette::bar, OverlayPalette::text);
    }
    // Painted after the region and its frame, because the bar may lie inside the selection; the
    // tooltip goes on top of both.
    if (!items_.isEmpty()) paintToolbar(p, items_, bar_, hovered_);
    drawTooltip(p);
}

void OverlayWindow::drawLabelBox(QPainter& p, const QRect& against, const QString& text, const QColor& fill, const QColor& ink)
{
    const QFont font = overlayFont(12);
    const QRect box = sizeLabelBox(against, workAreaFor(against), QFontMetrics(font).horizontalAdvance(text));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 2, 2);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    p.restore();
}

void OverlayWindow::drawSelfHint(QPainter& p, const QRect& app)
{
    drawLabelBox(p, app, QStringLiteral("Halvorn"), OverlayPalette::accent, Qt::white);
    if (labels_.labelSelfHint.isEmpty()) return;
    const QFont first = overlayFont(13), second = overlayFont(11);
    const bool two = !labels_.labelSelfHintKey.isEmpty();
    const int wide = std::max(QFontMetrics(first).horizontalAdvance(labels_.labelSelfHint),
                              two ? QFontMetrics(second).horizontalAdvance(labels_.labelSelfHintKey) : 0);
    // Margins add 24 to the wider line, so text 200 wide gives a box of 224. The height is 55 with
    // the key line and 36 without it.
    const int w = wide + 2 * 5 + 2 * 7, h = 22 + (two ? 19 : 0) + 2 * 7;
    const QRect box(app.x() + (app.width() - w) / 2, app.y() + (app.height() - h) / 2, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OverlayPalette::tooltip);
    p.drawRoundedRect(box, 5, 5);
    p.setFont(first);
    p.setPen(OverlayPalette::text);
    p.drawText(QRect(box.x(), box.y() + 7, w, 22), Qt::AlignCenter | Qt::TextSingleLine, labels_.labelSelfHint);
    if (two) {
        p.setFont(second);
        p.setPen(OverlayPalette::muted);
        p.drawText(QRect(box.x(), box.y() + 7 + 22, w, 19), Qt::AlignCenter | Qt::TextSingleLine, labels_.labelSelfHintKey);
    }
    p.restore();
}

void OverlayWindow::drawTooltip(QPainter& p)
{
    // The index is checked against the current list, so a stale one draws nothing.
    if (!tooltipVisible_ || hovered_ < 0 || hovered_ >= items_.size()) return;
    const ToolbarItem& item = items_[hovered_];
    if (item.tooltip.isEmpty() || item.id == QLatin1String("addDirective")) return;
    paintTooltip(p, tooltipBox(item.rect, workAreaFor(item.rect), chipTextWidth(item.tooltip), toolbarAbove_), item.tooltip);
}
