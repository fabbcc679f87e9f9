/*
 * Shows an image under a crop rectangle and delivers the chosen part as encoded bytes through the
 * controller. With an aspect ratio the rectangle stays put while the image is dragged and zoomed
 * beneath it; without one the image stays put and the rectangle's corners are dragged. The
 * rectangle and the image origin are kept in widget coordinates, and cropRectInImage converts them
 * to image pixels for cropping and move reports. Decoding and encoding run on a worker, and their
 * results are dropped if the view has closed.
 */
#include "app/core/widgets/shared/image_crop_view.h"

#include "app/core/image/image_utils.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/cropper_chrome.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QBuffer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Measured in widget pixels, not image pixels.
constexpr int kCropViewMinSide = 32;
constexpr int kCropViewJpegQuality = 92;
constexpr double kCropViewWheelStep = 1.1;

// Bytes that do not decode give a null image, which the view paints as plain black and refuses to
// crop.
QImage cropViewDecode(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// The part under the rectangle, as PNG when it keeps transparency, else as JPEG.
QByteArray cropViewEncode(const QImage& image, QRect area)
{
    // Only the cut part is tested, so an image with transparency elsewhere can still become a
    // JPEG.
    const QImage part = image.copy(area);
    const bool alpha = imageHasTransparency(part);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    const bool ok = alpha ? part.save(&buffer, "png") : part.convertToFormat(QImage::Format_RGB32).save(&buffer, "jpeg", kCropViewJpegQuality);
    // An empty array tells crop() that encoding failed.
    return ok ? out : QByteArray();
}

} // namespace

ImageCropView::ImageCropView(ImageCropController* controller, ImageCropViewOptions options, QWidget* parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)), spinner_(new AppLoadingView(24, this))
{
    setObjectName(QStringLiteral("imageCropView"));
    setMinimumSize(160, 160);
    // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    spinner_->hide();
    if (!options_.aspectRatio) {
        // placeDots and mousePressEvent index corners in this same order: top left, top right,
        // bottom left, bottom right.
        for (Qt::Corner corner : {Qt::TopLeftCorner, Qt::TopRightCorner, Qt::BottomLeftCorner, Qt::BottomRightCorner}) {
            auto* dot = new InsetCornerDot(kCornerHandle, corner, this);
            dot->hide();
            dots_.push_back(dot);
        }
    }
    connect(controller, &ImageCropController::imageRequested, this, [this](const QByteArray& bytes) { load(bytes); });
    connect(controller, &ImageCropController::cropRequested, this, [this] { crop(); });
}

void ImageCropView::load(const QByteArray& bytes)
{
    // Each load takes a new number, so a slow decode of an earlier image cannot replace a later
    // one.
    const quint64 generation = ++generation_;
    loading_ = true;
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    spinner_->show();
    update();
    fireAndForget("crop_view.decode", [](QPointer<ImageCropView> self, QByteArray bytes, quint64 generation) -> Task<void> {
        Task<QImage> decoding = runOnWorker([bytes] { return cropViewDecode(bytes); });
        QImage image = co_await std::move(decoding);
        if (!self || self->generation_ != generation) co_return; // closed, or a newer image came
        self->image_ = std::move(image);
        self->loading_ = false;
        self->spinner_->hide();
        // Must come before resetLayout, which sizes and centres the image with the current zoom.
        self->zoom_ = 1.0;
        self->resetLayout();
        self->update();
    }(this, bytes, generation));
}

void ImageCropView::crop()
{
    if (loading_ || image_.isNull()) {
        if (controller_) emit controller_->cropFailed();
        return;
    }
    // toAlignedRect rounds outwards, so 10.2 to 20.7 becomes 10 to 21. The intersection keeps that
    // inside the image, since QImage::copy would fill pixels beyond the edge with transparency.
    const QRect area = cropRectInImage().toAlignedRect().intersected(image_.rect());
    if (area.width() <= 0 || area.height() <= 0) {
        if (controller_) emit controller_->cropFailed();
        return;
    }
    // The coroutine keeps its own image, so a load that starts during encoding does not change
    // this crop.
    fireAndForget("crop_view.crop", [](QPointer<ImageCropView> self, QImage image, QRect area) -> Task<void> {
        Task<QByteArray> encoding = runOnWorker([image, area] { return cropViewEncode(image, area); });
        const QByteArray bytes = co_await std::move(encoding);
        if (!self || !self->controller_) co_return;
        if (bytes.isEmpty())
            emit self->controller_->cropFailed();
        else
            emit self->controller_->cropped(bytes);
    }(this, image_, area));
}

// The scale at zoom 1. With an aspect ratio the larger factor makes the image cover the rectangle:
// 400 by 300 over 200 by 200 gives 0.667, so it is drawn 267 by 200. Without one the smaller
// factor fits the whole image inside the margins: in 200 by 200 it gives 0.5, so 200 by 150.
double ImageCropView::baseScale() const
{
    if (image_.isNull()) return 1.0;
    if (options_.aspectRatio) return std::max(crop_.width() / image_.width(), crop_.height() / image_.height());
    const double w = std::max(1, width() - 2 * kMargin), h = std::max(1, height() - 2 * kMargin);
    return std::min(w / image_.width(), h / image_.height());
}

QRectF ImageCropView::imageRect() const
{
    const double scale = baseScale() * zoom_;
    return QRectF(origin_, QSizeF(image_.width() * scale, image_.height() * scale));
}

// The inverse of imageRect: with scale 0.5 and origin x 20, a rectangle starting at x 120 starts
// at image pixel 200.
QRectF ImageCropView::cropRectInImage() const
{
    if (image_.isNull()) return {};
    const double scale = baseScale() * zoom_;
    const QRectF inImage((crop_.topLeft() - origin_) / scale, crop_.size() / scale);
    return inImage.intersected(QRectF(image_.rect()));
}

// Centres the image again, so a resize loses any panning and, without an aspect ratio, the chosen
// rectangle too. The rectangle is set before baseScale is called, because the cover scale depends
// on it.
void ImageCropView::resetLayout()
{
    const QRectF area = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (options_.aspectRatio && *options_.aspectRatio > 0) {
        const double r = *options_.aspectRatio;
        QSizeF size(area.width(), area.width() / r);
        // For ratio 2 in a 300 by 100 area, full width would need a height of 150, so the height
        // decides and the size is 200 by 100.
        if (size.height() > area.height()) size = QSizeF(area.height() * r, area.height());
        crop_ = QRectF(QPointF(0, 0), size);
        crop_.moveCenter(area.center());
    }
    if (image_.isNull()) return;
    const double scale = baseScale() * zoom_;
    origin_ = area.center() - QPointF(image_.width() * scale, image_.height() * scale) / 2;
    if (!options_.aspectRatio) crop_ = imageRect();
    clampImage();
    placeDots();
    reportMove();
}

// Keeps the image covering the rectangle. With an image 300 wide and a rectangle from 100 to 300,
// the origin may lie between 0 and 100.
void ImageCropView::clampImage()
{
    if (!options_.aspectRatio || image_.isNull()) return;
    const QRectF img = imageRect();
    origin_.setX(std::clamp(origin_.x(), crop_.right() - img.width(), crop_.left()));
    origin_.setY(std::clamp(origin_.y(), crop_.bottom() - img.height(), crop_.top()));
}

void ImageCropView::placeDots()
{
    if (dots_.isEmpty()) return;
    const QPointF corners[] = {crop_.topLeft(), crop_.topRight(), crop_.bottomLeft(), crop_.bottomRight()};
    // Each handle is centred on its corner, so its dot lies just inside the rectangle.
    for (int i = 0; i < 4; ++i) {
        dots_[i]->move((corners[i] - QPointF(kCornerHandle / 2.0, kCornerHandle / 2.0)).toPoint());
        dots_[i]->setVisible(!image_.isNull());
    }
}

void ImageCropView::reportMove()
{
    if (options_.onMoved && !image_.isNull()) options_.onMoved(cropRectInImage());
}

void ImageCropView::zoomTo(double zoom)
{
    if (!options_.aspectRatio || image_.isNull()) return;
    zoom = std::clamp(zoom, 1.0, kMaxZoom);
    if (std::abs(zoom - zoom_) < 1e-9) return;
    // The callback can refuse the zoom, so it is asked before any state changes.
    if (options_.onScaleChange && !options_.onScaleChange(zoom)) return;
    const QPointF centre = crop_.center();
    const double oldScale = baseScale() * zoom_;
    // The image point under the rectangle's centre stays there. With centre 200, origin 100 and
    // scale 0.5 that point is 200; at scale 1 the origin becomes 0. clampImage may then shift it.
    const QPointF underCentre = (centre - origin_) / oldScale;
    zoom_ = zoom;
    origin_ = centre - underCentre * (baseScale() * zoom_);
    clampImage();
    reportMove();
    update();
}

void ImageCropView::resizeEvent(QResizeEvent*)
{
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    resetLayout();
}

void ImageCropView::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch is 120 units; finer devices send less, and 60 zooms by the square root
    // of the step.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) zoomTo(zoom_ * std::pow(kCropViewWheelStep, steps));
    // Accepted even when nothing zooms, so a scrolling parent does not move.
    event->accept();
}

void ImageCropView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || image_.isNull()) return;
    dragLast_ = event->position();
    drag_ = Drag::none;
    if (!options_.aspectRatio) {
        const QPointF corners[] = {crop_.topLeft(), crop_.topRight(), crop_.bottomLeft(), crop_.bottomRight()};
        for (int i = 0; i < 4; ++i) {
            // The search does not stop at the first hit, so the last corner in reach is taken.
            if (QLineF(corners[i], dragLast_).length() <= kCornerHandle) {
                drag_ = Drag::corner;
                dragCorner_ = i;
            }
        }
    } else if (crop_.contains(dragLast_)) {
        drag_ = Drag::image;
    }
}

void ImageCropView::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_ == Drag::none) return;
    const QPointF delta = event->position() - dragLast_;
    dragLast_ = event->position();
    if (drag_ == Drag::image) {
        origin_ += delta;
        clampImage();
    } else {
        const QRectF bounds = imageRect();
        QRectF r = crop_;
        const QPointF p(std::clamp(event->position().x(), bounds.left(), bounds.right()),
                        std::clamp(event->position().y(), bounds.top(), bounds.bottom()));
        // Corners 0 and 2 are on the left, 0 and 1 at the top.
        const bool left = dragCorner_ == 0 || dragCorner_ == 2, top = dragCorner_ < 2;
        // The opposite edge stays fixed: with the right edge at 100, the left one stops at 68.
        if (left) r.setLeft(std::min(p.x(), r.right() - kCropViewMinSide));
        else r.setRight(std::max(p.x(), r.left() + kCropViewMinSide));
        if (top) r.setTop(std::min(p.y(), r.bottom() - kCropViewMinSide));
        else r.setBottom(std::max(p.y(), r.top() + kCropViewMinSide));
        // The minimum side can push an edge past a small image, so the result is cut back to it.
        crop_ = r.intersected(bounds);
        placeDots();
    }
    reportMove();
    update();
}

void ImageCropView::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::none; }

void ImageCropView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(imageRect(), image_);
    // The path's default odd-even fill leaves the inner rectangle out, so only the surroundings
    // are darkened.
    QPainterPath shade;
    shade.addRect(QRectF(rect()));
    shade.addRect(crop_);
    p.fillPath(shade, QColor(0, 0, 0, 150));
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(crop_);
}
