/*
 * Shows a file as a small square: a cropped picture when an image path was given and could be
 * decoded, otherwise a drawn page icon. The thumbnail is decoded once in the constructor, close to
 * the size needed, and painting only crops and clips it. A null thumbnail is the one signal for
 * falling back to the icon, so each decoding failure ends there.
 */
#include "app/core/widgets/shared/file_type_leading.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/file_types.h"

#include <QImageReader>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

void paintFileTypeIcon(QPainter& p, const QRectF& box, const std::optional<QString>& name, const std::optional<QString>& mime, bool dark)
{
    const QString slug = fileTypeSlug(name, mime);
    // Further measures are fractions of this side. A 40 px box gives a 33.6 px tile and a page
    // about 17.5 px wide with a 5.6 px fold.
    const double side = box.width() * 0.84;
    const QRectF tile(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(dark ? "#4A453C" : "#E4E0D8"), 1));
    p.setBrush(dark ? QColor("#3A362F") : QColor(Qt::white));
    p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), side * 0.15, side * 0.15);
    // A page with a folded corner in the slug's tint and its short name.
    const QColor tint = fileTypeTint(slug, dark);
    const QRectF page = tile.adjusted(side * 0.24, side * 0.16, -side * 0.24, -side * 0.16);
    const double fold = page.width() * 0.32;
    QPainterPath path;
    path.moveTo(page.topLeft());
    path.lineTo(page.right() - fold, page.top());
    path.lineTo(page.right(), page.top() + fold);
    path.lineTo(page.bottomRight());
    path.lineTo(page.bottomLeft());
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawPath(path);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(tint.lighter(140));
    p.drawPath(corner);
    QFont f = AppTextStyles::labelXs().font();
    f.setBold(true);
    // Small tiles hit the minimum: 33.6 * 0.17 is 5, so 7 is used.
    f.setPixelSize(std::max(7, static_cast<int>(side * 0.17)));
    p.setFont(f);
    p.setPen(Qt::white);
    // The generic slug gets a blank page; longer slugs are cut to four characters.
    const QString label = slug == u"file" ? QString() : slug.left(4).toUpper();
    // Lowering only the top edge moves the centred text down, away from the fold.
    p.drawText(page.adjusted(0, fold * 0.6, 0, 0), Qt::AlignCenter, label);
    p.restore();
}

QImage coverThumbnail(const QString& path, int side, double devicePixelRatio)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Reads the size without decoding the picture, so a large photo is never loaded at full
    // resolution just to be shrunk.
    QSize full = reader.size();
    if (!full.isValid()) return {};
    // EXIF orientation turns the stored size before the decode does.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) full.transpose();
    const int shorter = static_cast<int>(std::round(side * devicePixelRatio));
    // Scales so that the shorter side just covers the square, and never enlarges. For 4000 x 3000
    // at side 40 and ratio 2 the shorter side becomes 80 and the target 107 x 80.
    const double scale = std::min(1.0, static_cast<double>(shorter) / std::min(full.width(), full.height()));
    QSize target(std::max(1, static_cast<int>(std::round(full.width() * scale))), std::max(1, static_cast<int>(std::round(full.height() * scale))));
    // Bounds the decode for extremely long strips, whose longer side would otherwise stay huge.
    target = target.boundedTo(QSize(16 * shorter, 16 * shorter));
    // The reader scales before it applies the orientation, so the target has to be turned back to
    // the stored layout.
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
        // No MIME type is known here, so the icon depends on the name alone.
        paintFileTypeIcon(p, box, name_, std::nullopt, AppPaletteContext::theme(this).brightness() == Brightness::dark);
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    p.setClipPath(clip);
    // Cover: the centre of the picture fills the square.
    const double w = thumbnail_.width();
    const double h = thumbnail_.height();
    const double edge = std::min(w, h);
    // The source square is in image pixels: a 107 x 80 thumbnail is cut to 80 x 80 starting at x =
    // 13.5.
    p.drawImage(box, thumbnail_, QRectF((w - edge) / 2, (h - edge) / 2, edge, edge));
}
