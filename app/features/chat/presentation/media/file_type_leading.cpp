/*
 * Shows a square preview of a file: a centred crop of its picture when a path was given and
 * decodes, otherwise the icon for its type. The constructor decodes once through coverThumbnail,
 * and paintEvent draws the kept image or falls back when it is null.
 */
#include "app/features/chat/presentation/media/file_type_leading.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"

#include <QImageReader>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

QImage coverThumbnail(const QString& path, int side, double devicePixelRatio)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize full = reader.size();
    if (!full.isValid()) return {};
    // EXIF orientation turns the stored size before the decode does.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) full.transpose();
    const int shorter = static_cast<int>(std::round(side * devicePixelRatio));
    // Brings the shorter side down to the square's device pixels, never up. For side 40 at ratio
    // 2, a 4000 x 3000 photo gets scale 80 / 3000 and a target of 107 x 80.
    const double scale = std::min(1.0, static_cast<double>(shorter) / std::min(full.width(), full.height()));
    QSize target(std::max(1, static_cast<int>(std::round(full.width() * scale))), std::max(1, static_cast<int>(std::round(full.height() * scale))));
    // Bounds the decode of long strips: with a shorter side of 80, 80 x 16000 becomes 80 x 1280.
    target = target.boundedTo(QSize(16 * shorter, 16 * shorter));
    // The reader scales before it rotates, so the upright target is turned back to the stored
    // orientation.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) target.transpose();
    reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) return {};
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

FileTypeLeading::FileTypeLeading(QString name, std::optional<QString> imagePath, int side, QWidget* parent)
    : QWidget(parent), name_(std::move(name))
{
    setObjectName(QStringLiteral("file-type-leading"));
    setFixedSize(side, side);
    if (imagePath && !imagePath->isEmpty()) thumbnail_ = coverThumbnail(*imagePath, side, devicePixelRatioF());
}

void FileTypeLeading::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    if (thumbnail_.isNull()) {
        paintFileTypeIcon(p, box, name_, std::nullopt, AppPaletteContext::theme(this).brightness() == Brightness::dark);
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    p.setClipPath(clip);
    // Cover: the centre of the picture fills the square.
    const double w = thumbnail_.width();
    // Both sides are in image pixels, as the source rectangle needs: 107 x 80 yields an 80 x 80
    // crop starting at x = 13.5.
    const double h = thumbnail_.height();
    const double edge = std::min(w, h);
    p.drawImage(box, thumbnail_, QRectF((w - edge) / 2, (h - edge) / 2, edge, edge));
}
