/*
 * Shows an image under a crop view and closes with the cropped bytes. The constructor builds the
 * view and its signal connections, while the bars wait for the first show event, so the bar and
 * button pointers stay null until then and are tested before use. liveBytes_ holds the encoded
 * image now shown, and a rotation replaces it and sends it through the controller again. done()
 * and rotate() share the flags cropping_ and rotating_, and each refuses to start while either is
 * set. The result travels back by signal, as cropped or cropFailed.
 */
#include "app/core/widgets/shared/image_cropper_page.h"

#include "app/core/image/avatar_image_steps.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/cropper_chrome.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {

enum class CropperGlyph { close, check };

// The bar's two white glyphs, drawn rather than loaded so the page needs no icon theme.
QIcon cropperGlyphIcon(CropperGlyph glyph)
{
    // Coordinates are pixels of this 48 x 48 pixmap. A new QPixmap has undefined contents, so it
    // is cleared to transparent before drawing.
    QPixmap pix(48, 48);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (glyph == CropperGlyph::close) {
        p.drawLine(QPointF(12, 12), QPointF(36, 36));
        p.drawLine(QPointF(36, 12), QPointF(12, 36));
    } else {
        p.drawPolyline(QPolygonF{QPointF(10, 25), QPointF(20, 35), QPointF(38, 14)});
    }
    return QIcon(pix);
}

} // namespace

ImageCropperPage::ImageCropperPage(QByteArray image, ImageCropperPageOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), controller_(new ImageCropController(this)), liveBytes_(std::move(image))
{
    setObjectName(QStringLiteral("imageCropperPage"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // The hook lets the page follow the zoom for its bottom bar; onCropMoved goes straight to the
    // view without passing through the page.
    view_ = new ImageCropView(controller_, {.aspectRatio = options_.aspectRatio,
                                            .onScaleChange = [this](double scale) { return allowScale(scale); },
                                            .onMoved = options_.onCropMoved});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(view_, 1);
    // A crop counts only if done() asked for it; one started directly on the controller is ignored
    // here. On success cropping_ stays true, so neither rotate() nor done() can start again while
    // the page closes.
    connect(controller_, &ImageCropController::cropped, this, [this](const QByteArray& bytes) {
        if (!cropping_) return;
        popModalResult(this, QVariant(bytes));
    });
    connect(controller_, &ImageCropController::cropFailed, this, [this] { setCropping(false); });
    // setImage only emits a signal, so the view and both answer handlers have to exist before this
    // call.
    controller_->setImage(liveBytes_);
}

// Whether the page sits in a sheet is known only once it is shown.
void ImageCropperPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event after each hide as well; built_ keeps the bars from being added
    // twice.
    if (!built_) buildChrome();
}

// Sets exactly one of doneButton_ (in a sheet) and doneAction_ (elsewhere); setCropping relies on
// the other staying null. The cast holds because the constructor installed a QVBoxLayout.
void ImageCropperPage::buildChrome()
{
    built_ = true;
    auto* column = static_cast<QVBoxLayout*>(layout());
    const AppLocalizations& l10n = appL10n();
    const bool inSheet = DesktopModalScope::of(this) != nullptr;
    QWidget* trailing = nullptr;
    if (inSheet) {
        doneButton_ = AppButton::primary(l10n.commonDone(), [this] { done(); }, {.size = AppButtonSize::medium, .fullWidth = false});
        doneButton_->setObjectName(QStringLiteral("cropperDone"));
        trailing = doneButton_;
    } else {
        auto* title = new QLabel(options_.title.isEmpty() ? l10n.avatarCropperTitle() : options_.title);
        title->setObjectName(QStringLiteral("cropperTitle"));
        title->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
        title->setFont(kitFont(AppTextStyles::titleMedium(), 600));
        auto* back = new AppBackButton(cropperGlyphIcon(CropperGlyph::close), [this] { popModalResult(this); }, l10n.commonCancel(),
                                       QColor(Qt::white));
        back->setObjectName(QStringLiteral("cropperCancel"));
        doneAction_ = new AppBarActionIcon(
            {.icon = cropperGlyphIcon(CropperGlyph::check), .onTap = [this] { done(); }, .tooltip = l10n.commonDone(), .color = QColor(Qt::white)});
        doneAction_->setObjectName(QStringLiteral("cropperDoneAction"));
        auto* bar = new FrostedAppBar({.title = title, .leading = back, .actions = {doneAction_}, .centerTitle = true});
        bar->setObjectName(QStringLiteral("cropperAppBar"));
        bar->setAutoFillBackground(true);
        QPalette pal = bar->palette();
        pal.setColor(QPalette::Window, Qt::black);
        bar->setPalette(pal);
        // Index 0 puts the bar above the view, which is already in the column; the bottom bar is
        // appended below it.
        column->insertWidget(0, bar);
    }
    bottomBar_ = new CropperBottomBar([this] { rotate(); }, trailing);
    bottomBar_->setShowZoom(options_.aspectRatio.has_value());
    // The zoom may have changed before this bar existed, so it starts from the stored value and
    // not from 1.
    bottomBar_->setZoom(zoom_);
    column->addWidget(bottomBar_);
}

// Never refuses a zoom; it only mirrors it. Changes of up to 0.01 are skipped, but the comparison
// is with the last stored value, so small steps add up: from 1.0, a step to 1.006 is skipped and
// the next to 1.012 is stored.
bool ImageCropperPage::allowScale(double scale)
{
    if (std::abs(scale - zoom_) > 0.01) {
        zoom_ = scale;
        if (bottomBar_) bottomBar_->setZoom(zoom_);
    }
    return true;
}

void ImageCropperPage::setCropping(bool cropping)
{
    cropping_ = cropping;
    if (doneButton_) doneButton_->setLoading(cropping);
    if (doneAction_) doneAction_->setBusy(cropping);
}

void ImageCropperPage::rotate()
{
    if (rotating_ || cropping_) return;
    rotating_ = true;
    if (bottomBar_) bottomBar_->setBusy(true);
    // The lambda captures nothing on purpose: the page and bytes are parameters, which a coroutine
    // copies into its frame, while captures would die with the temporary lambda at the first
    // suspension. The QPointer turns null if the page is deleted during the wait.
    fireAndForget("cropper.rotate", [](QPointer<ImageCropperPage> self, QByteArray bytes) -> Task<void> {
        Task<QByteArray> turning = runOnWorker([bytes] { return rotateAvatarQuarterTurn(bytes); });
        QByteArray rotated = co_await std::move(turning);
        if (!self) co_return; // the page closed meanwhile
        self->liveBytes_ = std::move(rotated);
        self->rotating_ = false;
        if (self->bottomBar_) self->bottomBar_->setBusy(false);
        // A new image starts at zoom 1, so the page's copy and the bar are reset before the view
        // receives the rotated bytes.
        self->zoom_ = 1.0;
        if (self->bottomBar_) self->bottomBar_->setZoom(1.0);
        self->controller_->setImage(self->liveBytes_);
        if (self->options_.onRotated) self->options_.onRotated();
    }(this, liveBytes_));
}

void ImageCropperPage::done()
{
    if (cropping_ || rotating_) return;
    // The flag goes up before the request: the cropped handler drops results while it is false,
    // and a failure reported during the call must be able to clear it afterwards.
    setCropping(true);
    controller_->crop();
}
