/*
 * Paints a conversation's background from an entry and an image that the loader decodes for the
 * widget's width in device pixels. A new wallpaper or a resize sends a request through load, and
 * the loader's changed signal schedules the repaint. paintBackdrop is static and takes all it
 * draws with as arguments, so it works on any painter.
 */
#include "app/features/chat/presentation/shared/chat_wallpaper_canvas.h"

#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/presentation/shared/wallpaper_image_loader.h"

#include <QPainter>

#include <cmath>

ChatWallpaperCanvas::ChatWallpaperCanvas(QWidget* parent) : QWidget(parent), loader_(new WallpaperImageLoader(this))
{
    setObjectName(QStringLiteral("chat-wallpaper-canvas"));
    connect(loader_, &WallpaperImageLoader::changed, this, qOverload<>(&QWidget::update));
}

void ChatWallpaperCanvas::setWallpaper(std::optional<WallpaperEntry> entry, QString imagePath)
{
    entry_ = std::move(entry);
    // Tests entry_, since entry has been moved from. Without an entry the path is dropped too,
    // which makes load clear the picture.
    path_ = entry_ ? std::move(imagePath) : QString();
    load();
    update();
}

const QImage& ChatWallpaperCanvas::image() const { return loader_->image(); }

int ChatWallpaperCanvas::decodeWidthFor(const QWidget* widget)
{
    return static_cast<int>(std::lround(widget->width() * widget->devicePixelRatioF()));
}

void ChatWallpaperCanvas::paintBackdrop(QPainter& painter, const QRect& area, const AppPalette& palette, bool dark, const QImage& image,
                                        double scrim)
{
    painter.fillRect(area, palette.chatCanvas());
    if (image.isNull() || area.isEmpty()) return;
    // Cover: scale to fill both sides, crop the overflow evenly.
    const double scale = std::max(double(area.width()) / image.width(), double(area.height()) / image.height());
    // The part of the picture that shows, in its own pixels. A 1000×1000 picture in a 400×200 area
    // has scale max(0.4, 0.2) = 0.4, so 1000×500 of it shows, starting at y = 250.
    const QSizeF shown(area.width() / scale, area.height() / scale);
    const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(), shown.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(area), image, source);
    painter.restore();
    if (dark && scrim > 0) {
        QColor layer = palette.wallpaperDim();
        // Replaces the dim colour's own alpha; the cap keeps it in the range setAlphaF accepts.
        layer.setAlphaF(std::min(1.0, scrim));
        painter.fillRect(area, layer);
    }
}

void ChatWallpaperCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppTheme& theme = AppPaletteContext::theme(this);
    paintBackdrop(painter, rect(), theme.palette(), theme.brightness() == Brightness::dark, entry_ ? loader_->image() : QImage(),
                  entry_ ? entry_->derived.scrim : 0.0);
}

void ChatWallpaperCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    load();
}

// Width 0 without a picture makes repeated requests identical, so the loader ignores them while
// the widget resizes.
void ChatWallpaperCanvas::load() { loader_->request(path_, path_.isEmpty() ? 0 : decodeWidthFor(this)); }
