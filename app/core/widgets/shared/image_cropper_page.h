#pragma once
// The image cropper on a black page: the crop view over the bottom bar (rotate, zoom pill,
// Done). Inside a desktop sheet Done sits in the bottom bar; elsewhere an app bar carries a
// close button and a check action. A confirmed crop closes the page with the cropped bytes;
// leaving it otherwise gives none. Rotation and cropping exclude each other and themselves.
//
//   QVariant bytes = co_await pushModalSubPage(this, new ImageCropperPage(image, {.aspectRatio = 1.0}), title);

#include "app/core/widgets/shared/image_crop_view.h"

#include <QByteArray>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class AppBarActionIcon;
class AppButton;
class CropperBottomBar;

struct ImageCropperPageOptions {
    std::optional<double> aspectRatio;
    QString title;
    std::function<void(QRectF)> onCropMoved;
    std::function<void()> onRotated;
};

class ImageCropperPage : public QWidget {
    Q_OBJECT
public:
    ImageCropperPage(QByteArray image, ImageCropperPageOptions options = {}, QWidget* parent = nullptr);

    const QByteArray& liveBytes() const { return liveBytes_; }
    double zoom() const { return zoom_; }
    bool cropping() const { return cropping_; }
    bool rotating() const { return rotating_; }
    ImageCropController* controller() const { return controller_; }
    ImageCropView* cropView() const { return view_; }
    CropperBottomBar* bottomBar() const { return bottomBar_; }

    void rotate();
    void done();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildChrome();
    bool allowScale(double scale);
    void setCropping(bool cropping);

    ImageCropperPageOptions options_;
    ImageCropController* controller_;
    ImageCropView* view_;
    QByteArray liveBytes_;
    double zoom_ = 1.0;
    bool cropping_ = false;
    bool rotating_ = false;
    bool built_ = false;
    CropperBottomBar* bottomBar_ = nullptr;
    AppButton* doneButton_ = nullptr;
    AppBarActionIcon* doneAction_ = nullptr;
};
