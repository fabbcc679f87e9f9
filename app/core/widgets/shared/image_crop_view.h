#pragma once
// The interactive crop view of the image cropper: the image under a crop rectangle on black.
// With an aspect ratio the rectangle stays centred at that ratio and the image zooms (wheel)
// and pans (drag) beneath it, always covering it; without one the rectangle is free and its
// corners carry round white dots. Decoding and cropping run on workers; a spinner shows
// while the image loads.
//
//   auto* controller = new ImageCropController(this);
//   auto* view = new ImageCropView(controller, {.aspectRatio = 1.0});
//   controller->setImage(bytes); ... controller->crop(); // -> cropped(bytes) or cropFailed()

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class AppLoadingView;
class InsetCornerDot;

// The commands a page gives its crop view, and the view's answers.
class ImageCropController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void setImage(const QByteArray& bytes) { emit imageRequested(bytes); }
    void crop() { emit cropRequested(); }

signals:
    void imageRequested(const QByteArray& bytes);
    void cropRequested();
    // The encoded crop, or a failure (no image yet, nothing under the rectangle).
    void cropped(const QByteArray& bytes);
    void cropFailed();
};

struct ImageCropViewOptions {
    std::optional<double> aspectRatio;
    // Asked before each change of zoom (1 = the image just covers the rectangle); false keeps it.
    std::function<bool(double zoom)> onScaleChange;
    // The rectangle in image pixels after each move of it or of the image.
    std::function<void(QRectF)> onMoved;
};

class ImageCropView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 24;
    static constexpr int kCornerHandle = 24;
    static constexpr double kMaxZoom = 8.0;

    ImageCropView(ImageCropController* controller, ImageCropViewOptions options, QWidget* parent = nullptr);

    bool loading() const { return loading_; }
    const QImage& image() const { return image_; }
    double zoom() const { return zoom_; }
    // The rectangle in widget and in image coordinates.
    QRectF cropRect() const { return crop_; }
    QRectF cropRectInImage() const;
    // Zooms about the rectangle's centre, as a wheel step does (after asking the hook).
    void zoomTo(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void load(const QByteArray& bytes);
    void crop();
    void resetLayout();
    void clampImage();
    void placeDots();
    void reportMove();
    double baseScale() const;
    QRectF imageRect() const;

    QPointer<ImageCropController> controller_;
    ImageCropViewOptions options_;
    QImage image_;
    bool loading_ = false;
    quint64 generation_ = 0;
    double zoom_ = 1.0;
    QPointF origin_;  // the image's top-left in widget coordinates
    QRectF crop_;
    AppLoadingView* spinner_;
    QList<InsetCornerDot*> dots_;
    enum class Drag { none, image, corner };
    Drag drag_ = Drag::none;
    int dragCorner_ = 0;
    QPointF dragLast_;
};
