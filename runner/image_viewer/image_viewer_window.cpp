/*
 * Shows the frames of one local picture under a toolbar and turns mouse, wheel and key input into
 * zooming, panning or signals. open() stores the request, loads the frames, fits them and starts
 * the animation; closeViewer() undoes this and hides the window. Painting, hit tests and copying
 * read the same state: frames_ with frame_ as index, and scale_ with offset_ for placement.
 * offset_ is measured from the top left of the area below the toolbar, so code that meets window
 * coordinates adds or subtracts kToolbarHeight.
 */
#include "runner/image_viewer/image_viewer_window.h"

#include "runner/image_viewer/viewer_picture.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QString kViewerDefaultName = QStringLiteral("图片");
const QString kViewerDefaultCopy = QStringLiteral("复制图片");

// fromRgba keeps the alpha byte, which the translucent hover and arrow fills need; the QColor
// constructor taking a QRgb ignores it.
QColor viewerArgb(quint32 argb) { return QColor::fromRgba(argb); }

} // namespace

ImageViewerWindow::ImageViewerWindow(QWidget* parent) : QWidget(parent, Qt::Window), copyLabel_(kViewerDefaultCopy)
{
    // Qt no longer clears the background, so paintEvent() has to cover the whole window itself, as
    // its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events come only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("imageViewerWindow"));
    resize(900, 700);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half of 900 by 700, which puts the window's middle on the middle of the usable screen
        // area.
        move(area.center() - QPoint(450, 350));
    }
}

ImageViewerWindow::~ImageViewerWindow() = default;

void ImageViewerWindow::open(const ImageViewerRequest& request)
{
    remoteUrl_ = request.remoteUrl;
    localPath_ = request.localPath;
    fileName_ = request.fileName.isEmpty() ? kViewerDefaultName : request.fileName;
    dark_ = request.dark;
    navPrev_ = request.navPrev;
    navNext_ = request.navNext;
    // The new request may not offer the arrow that was under the pointer; the next mouse move
    // finds it again.
    hoveredArrow_ = -1;
    forwardLabel_ = request.forwardLabel;
    downloadLabel_ = request.downloadLabel;
    scanQrLabel_ = request.scanQrLabel;
    openExternalLabel_ = request.openExternalLabel;
    if (!request.copyLabel.isEmpty()) copyLabel_ = request.copyLabel;
    prevLabel_ = request.prevLabel;
    nextLabel_ = request.nextLabel;
    // fileName_ already holds the default name if the request had none, so the title is not left
    // empty.
    setWindowTitle(request.title.isEmpty() ? fileName_ : request.title);
    // Loading comes before fitting, because the fit is worked out from the size of the first
    // frame.
    loadImageFile(localPath_);
    fitToWindow();
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    update();
    // Must follow show(): scheduleFrame() does nothing while the window is hidden.
    scheduleFrame();
}

void ImageViewerWindow::closeViewer()
{
    frameTimer_.cancel();
    hoveredArrow_ = -1;
    hoveredButton_ = -1;
    // With both flags off, arrowRect() is empty and sendNavigate() stays silent until the next
    // open().
    navPrev_ = navNext_ = false;
    dragging_ = false;
    QToolTip::hideText();
    hide();
    frames_.clear();
    delays_.clear();
    // Reset together with frames_, since painting and copying check only that frames_ is not empty
    // before they use frame_ as an index.
    frame_ = 0;
    // With both paths empty, sendAction() emits nothing.
    remoteUrl_.clear();
    localPath_.clear();
}

void ImageViewerWindow::loadImageFile(const QString& path)
{
    // The pending step belongs to the old frames and is cancelled before they are replaced.
    frameTimer_.cancel();
    frame_ = 0;
    ViewerPicture picture = loadViewerPicture(path);
    frames_ = std::move(picture.frames);
    delays_ = std::move(picture.delaysMs);
}

void ImageViewerWindow::scheduleFrame()
{
    if (frames_.size() <= 1 || isHidden()) return;
    // delays_ may be shorter than frames_; a frame without an entry gets the fallback delay.
    const int delay = frame_ < static_cast<int>(delays_.size()) ? delays_[frame_] : kViewerFrameFallbackMs;
    // Each step moves on one frame and then schedules the next with the new frame's own delay.
    // Three frames run 0, 1, 2, 0.
    frameTimer_ = Clock::current().schedule(delay, [this] {
        if (frames_.size() <= 1) return;
        frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
        update();
        scheduleFrame();
    });
}

void ImageViewerWindow::fitToWindow()
{
    const QSize picture = pictureSize();
    const double w = width();
    const double h = height() - kToolbarHeight;
    if (picture.isEmpty() || w <= 0 || h <= 0) return;
    // The tighter side decides, and 1.0 keeps small pictures at their own size. In a 900 by 700
    // window the area is 900 by 660, so an 1800 by 1000 picture gets min(0.66, 0.5, 1.0) = 0.5 and
    // the offset (0, 80).
    scale_ = std::min({h / picture.height(), w / picture.width(), 1.0});
    fittedScale_ = scale_;
    offset_ = {(w - picture.width() * scale_) / 2, (h - picture.height() * scale_) / 2};
}

// Keeps the picture from being dragged away from the area's edges. On an axis of 900, a picture
// 1800 long may sit between -900 and 0, while one of 450 does not move and is centred at 225.
void ImageViewerWindow::clampOffset()
{
    const QSize picture = pictureSize();
    const auto clampAxis = [](double offset, double area, double size) {
        return size <= area ? (area - size) / 2 : std::clamp(offset, area - size, 0.0);
    };
    offset_.setX(clampAxis(offset_.x(), width(), picture.width() * scale_));
    offset_.setY(clampAxis(offset_.y(), height() - kToolbarHeight, picture.height() * scale_));
}

// The order here is the toolbar's order from left to right. Rectangles, labels, hit tests and
// painting share its index, so a button added here turns up in all of them.
std::vector<ImageViewerWindow::Button> ImageViewerWindow::buttons() const
{
    std::vector<Button> out{{QStringLiteral("forward"), forwardLabel_}, {QStringLiteral("download"), downloadLabel_}};
    if (!scanQrLabel_.isEmpty()) out.push_back({QStringLiteral("scanQr"), scanQrLabel_});
    out.push_back({QStringLiteral("openInSystem"), openExternalLabel_});
    return out;
}

std::vector<QRect> ImageViewerWindow::buttonRects() const
{
    const int n = static_cast<int>(buttons().size());
    const int total = n * kButtonWidth + (n - 1) * kButtonGap;
    std::vector<QRect> rects;
    // The row is aligned to the right. Four buttons take 4 * 36 + 3 * 2 = 150 pixels, so in a 900
    // wide window they start at 742, 780, 818 and 856 and end 8 pixels before the edge.
    int left = width() - total - kRightMargin;
    for (int i = 0; i < n; ++i, left += kButtonWidth + kButtonGap) rects.emplace_back(left, 0, kButtonWidth, kToolbarHeight);
    return rects;
}

QStringList ImageViewerWindow::toolbarActions() const
{
    QStringList out;
    for (const Button& b : buttons()) out << b.action;
    return out;
}

QString ImageViewerWindow::toolbarLabel(int index) const
{
    const auto all = buttons();
    return index >= 0 && index < static_cast<int>(all.size()) ? all[index].label : QString();
}

QRect ImageViewerWindow::toolbarButtonRect(int index) const
{
    const auto rects = buttonRects();
    return index >= 0 && index < static_cast<int>(rects.size()) ? rects[index] : QRect();
}

QRect ImageViewerWindow::arrowRect(int which) const
{
    if ((which == 0 && !navPrev_) || (which == 1 && !navNext_) || which < 0 || which > 1) return {};
    // Centred in the area below the toolbar: at a height of 700 the top is 40 + (660 - 36) / 2 =
    // 352.
    const int top = kToolbarHeight + (height() - kToolbarHeight - kArrowDiameter) / 2;
    const int left = which == 0 ? kArrowInset : width() - kArrowInset - kArrowDiameter;
    return {left, top, kArrowDiameter, kArrowDiameter};
}

int ImageViewerWindow::hitTestToolbar(QPointF point) const
{
    // Points in the gaps between buttons also give -1: a button starting at 742 takes x up to but
    // not including 778, and the next begins at 780.
    if (point.y() >= kToolbarHeight) return -1;
    const auto rects = buttonRects();
    for (int i = 0; i < static_cast<int>(rects.size()); ++i)
        if (point.x() >= rects[i].left() && point.x() < rects[i].left() + rects[i].width()) return i;
    return -1;
}

int ImageViewerWindow::hitTestArrow(QPointF point) const
{
    // The test uses the square around the round arrow, corners included.
    for (int which : {0, 1})
        if (const QRect r = arrowRect(which); !r.isEmpty() && QRectF(r).contains(point)) return which;
    return -1;
}

QImage ImageViewerWindow::copyImage() const
{
    if (frames_.empty()) return {};
    const QImage& shown = frames_[frame_];
    QImage out(shown.size(), QImage::Format_RGB32);
    // A new QImage has undefined contents and this format has no alpha, so the white must be laid
    // down before the frame is drawn over it.
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, shown);
    return out;
}

void ImageViewerWindow::sendAction(const QString& action)
{
    if (remoteUrl_.isEmpty() && localPath_.isEmpty()) return;
    emit actionRequested(action, remoteUrl_, localPath_, fileName_);
}

void ImageViewerWindow::sendNavigate(int delta)
{
    // The arrow keys come here without a hit test, so the flags are checked again. The delta is
    // reduced to its direction: -5 is sent as -1.
    if (delta < 0 ? !navPrev_ : !navNext_) return;
    emit navigateRequested(delta < 0 ? -1 : 1);
}

void ImageViewerWindow::showTooltip(int button)
{
    const QRect r = toolbarButtonRect(button);
    // An index of -1, meaning no button, gives an empty rectangle and so hides the tooltip.
    if (r.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(mapToGlobal(QPoint(r.center().x(), r.bottom() + 2)), toolbarLabel(button), this);
}

void ImageViewerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new window size fits the picture afresh, which drops the user's zoom and pan.
    fitToWindow();
    update();
}

void ImageViewerWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape: closeViewer(); return;
    case Qt::Key_Left: sendNavigate(-1); return;
    case Qt::Key_Right: sendNavigate(+1); return;
    default: QWidget::keyPressEvent(event);
    }
}

void ImageViewerWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    // The toolbar is tested first, then the arrows, which lie over the picture; only a press that
    // hits neither starts a drag.
    if (const int button = hitTestToolbar(at); button >= 0) {
        QToolTip::hideText();
        sendAction(buttons()[button].action);
        return;
    }
    if (const int arrow = hitTestArrow(at); arrow >= 0) {
        sendNavigate(arrow == 0 ? -1 : +1);
        return;
    }
    dragging_ = true;
    lastDrag_ = at;
}

void ImageViewerWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    // A drag moves the picture by the step since the last event and leaves the hover state alone
    // until the button is released.
    if (dragging_) {
        offset_ += at - lastDrag_;
        lastDrag_ = at;
        clampOffset();
        update();
        return;
    }
    const int button = hitTestToolbar(at);
    // Only the empty part of the toolbar gets the plain arrow; buttons and the whole picture area
    // get the hand.
    setCursor(at.y() < kToolbarHeight && button < 0 ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Acting only on a change avoids repainting and showing the tooltip again for each small move.
    if (button != hoveredButton_) {
        hoveredButton_ = button;
        showTooltip(button);
        update();
    }
    if (const int arrow = hitTestArrow(at); arrow != hoveredArrow_) {
        hoveredArrow_ = arrow;
        update();
    }
}

void ImageViewerWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

void ImageViewerWindow::wheelEvent(QWheelEvent* event)
{
    if (pictureSize().width() <= 0) return;
    // One notch of a common wheel is 120, so it scales by 1.1 and two notches by 1.21; finer
    // devices give fractions of a step.
    const double steps = event->angleDelta().y() / 120.0;
    // The floor is the fitted scale: zooming out never goes past the whole picture, and never
    // jumps a fitted picture up to its own pixels.
    const double next = std::clamp(scale_ * std::pow(1.1, steps), std::min(fittedScale_, 1.0), kMaxScale);
    // Already at the limit, or no vertical movement.
    if (next == scale_) return;
    const QPointF p(event->position().x(), event->position().y() - kToolbarHeight);
    // Keeps the picture point under the pointer in place. With p.x 300, offset 100 and a scale
    // going from 1.0 to 1.1, the offset becomes 300 - 200 * 1.1 = 80, and picture column 200 is
    // still at 300. This needs the old scale_, so scale_ is updated afterwards; clampOffset() may
    // then shift the result at the edges.
    offset_ = p - (p - offset_) * (next / scale_);
    scale_ = next;
    clampOffset();
    update();
}

void ImageViewerWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(copyLabel_);
    QAction* forward = menu.addAction(forwardLabel_);
    QAction* download = menu.addAction(downloadLabel_);
    QAction* scan = scanQrLabel_.isEmpty() ? nullptr : menu.addAction(scanQrLabel_);
    menu.addSeparator();
    QAction* external = menu.addAction(openExternalLabel_);
    // A menu opened from the keyboard has no pointer position to follow, so it appears at the
    // middle of the window.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(rect().center()) : event->globalPos();
    QAction* chosen = menu.exec(at);
    // exec() returns null when the menu is dismissed without a choice.
    if (!chosen) return;
    if (chosen == copy) {
        if (const QImage image = copyImage(); !image.isNull()) {
            QGuiApplication::clipboard()->setImage(image);
            emit copied();
        }
    } else if (chosen == forward) sendAction(QStringLiteral("forward"));
    else if (chosen == download) sendAction(QStringLiteral("download"));
    else if (scan && chosen == scan) sendAction(QStringLiteral("scanQr"));
    else if (chosen == external) sendAction(QStringLiteral("openInSystem"));
}

void ImageViewerWindow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Nothing was highlighted, so no repaint is needed.
    if (hoveredButton_ < 0 && hoveredArrow_ < 0) return;
    hoveredButton_ = hoveredArrow_ = -1;
    QToolTip::hideText();
    update();
}

void ImageViewerWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the next open shows the same window where the user left it.
    event->ignore();
    closeViewer();
}

// Draws an icon as strokes around the centre of the box, with y growing downwards. An action
// without a shape of its own gets the last branch, which is the one "openInSystem" uses.
void ImageViewerWindow::paintGlyph(QPainter& p, const QString& action, const QRectF& box, const QColor& color) const
{
    const QPointF c = box.center();
    QPainterPath path;
    if (action == u"forward") {
        path.moveTo(c + QPointF(-6, 5));
        path.cubicTo(c + QPointF(-6, -2), c + QPointF(-1, -3), c + QPointF(5, -3));
        path.moveTo(c + QPointF(1, -7));
        path.lineTo(c + QPointF(5, -3));
        path.lineTo(c + QPointF(1, 1));
    } else if (action == u"download") {
        path.moveTo(c + QPointF(0, -7));
        path.lineTo(c + QPointF(0, 3));
        path.moveTo(c + QPointF(-4, -1));
        path.lineTo(c + QPointF(0, 3));
        path.lineTo(c + QPointF(4, -1));
        path.moveTo(c + QPointF(-6, 7));
        path.lineTo(c + QPointF(6, 7));
    } else if (action == u"scanQr") {
        // Four corner brackets made by mirroring one: sx = -1 and sy = -1 run from (-7, -3) over
        // (-7, -7) to (-3, -7), the top left corner.
        for (int sx : {-1, 1})
            for (int sy : {-1, 1}) {
                path.moveTo(c + QPointF(sx * 7, sy * 3));
                path.lineTo(c + QPointF(sx * 7, sy * 7));
                path.lineTo(c + QPointF(sx * 3, sy * 7));
            }
        path.moveTo(c + QPointF(-5, 0));
        path.lineTo(c + QPointF(5, 0));
    } else {
        // A frame left open at its top right, with an arrow leading out through the opening.
        path.moveTo(c + QPointF(-1, -6));
        path.lineTo(c + QPointF(-6, -6));
        path.lineTo(c + QPointF(-6, 6));
        path.lineTo(c + QPointF(6, 6));
        path.lineTo(c + QPointF(6, 1));
        path.moveTo(c + QPointF(1, -7));
        path.lineTo(c + QPointF(7, -7));
        path.lineTo(c + QPointF(7, -1));
        path.moveTo(c + QPointF(7, -7));
        path.lineTo(c + QPointF(0, 0));
    }
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The hover highlight leaves its brush set on the painter; without this reset the open strokes
    // would be filled with it.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void ImageViewerWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), viewerArgb(dark_ ? 0xff1c1c1e : 0xfff4f4f4));
    if (!frames_.empty()) {
        const QImage& shown = frames_[frame_];
        p.drawImage(QRectF(offset_.x(), kToolbarHeight + offset_.y(), shown.width() * scale_, shown.height() * scale_), shown);
    }
    // Painted after the picture, because an enlarged one can reach up under the toolbar: an offset
    // of -200 puts its top at -160.
    p.fillRect(QRect(0, 0, width(), kToolbarHeight), viewerArgb(dark_ ? 0xff262629 : 0xffececec));
    const auto all = buttons();
    const auto rects = buttonRects();
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
        if (i == hoveredButton_) {
            p.setPen(Qt::NoPen);
            p.setBrush(viewerArgb(dark_ ? 0x28ffffff : 0x1c000000));
            // Four pixels are taken off the top and the bottom, so the highlight is 36 by 32.
            p.drawRoundedRect(QRectF(rects[i]).adjusted(0, 4, 0, -4), 4, 4);
        }
        paintGlyph(p, all[i].action, rects[i], viewerArgb(dark_ ? 0xffe0e0e0 : 0xff464646));
    }
    for (int which : {0, 1}) {
        const QRect r = arrowRect(which);
        if (r.isEmpty()) continue;
        p.setPen(Qt::NoPen);
        p.setBrush(viewerArgb(which == hoveredArrow_ ? 0x73000000 : 0x47000000));
        p.drawEllipse(r);
        const QPointF c = QRectF(r).center();
        // The sign mirrors one chevron: 1 puts its tip on the left for previous, -1 on the right
        // for next.
        const double s = which == 0 ? 1 : -1;
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({c + QPointF(s * 3, -6), c + QPointF(-s * 3, 0), c + QPointF(s * 3, 6)}));
    }
}
