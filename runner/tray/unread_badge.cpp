/*
 * Draws the application icon, the tray image and the unread disc with QPainter. The tray icon
 * starts from a 64-pixel square coloured for the panel, and a count above 0 has the disc painted
 * over its corner.
 */
#include "runner/tray/unread_badge.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

QString unreadBadgeText(int count)
{
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QImage drawUnreadBadge(int count)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x3B, 0x2E));
    p.drawEllipse(QRectF(1, 1, 29, 29));
    const QString text = unreadBadgeText(count);
    QFont font;
    font.setBold(true);
    // "7" and "42" get 19 px; the three characters of "99+" need 13 px to fit the 29-pixel disc.
    font.setPixelSize(text.size() < 3 ? 19 : 13);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, text);
    return image;
}

namespace {

const QColor kBrandBlue(0x2F, 0x6F, 0xEB);
const QColor kPaleGlyph(0xF4, 0xF6, 0xFA);

QImage drawAppImage(int size, const QColor& fill = kBrandBlue, const QColor& letter = Qt::white)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    p.fillPath(shape, fill);
    QFont font;
    font.setBold(true);
    font.setPixelSize(size * 0.62);
    p.setFont(font);
    p.setPen(letter);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("H"));
    return image;
}

} // namespace

QIcon drawAppIcon()
{
    QIcon icon;
    // One drawing per size lets Qt pick a close match rather than scale a single image.
    for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(drawAppImage(size)));
    return icon;
}

QImage drawTrayImage(bool darkPanel)
{
    // On a dark panel the blue square sinks into the background: a pale one stands out.
    return darkPanel ? drawAppImage(64, kPaleGlyph, kBrandBlue) : drawAppImage(64);
}

QIcon trayIconWithBadge(int count, bool darkPanel)
{
    QImage image = drawTrayImage(darkPanel);
    if (count <= 0) return QIcon(QPixmap::fromImage(image));
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The 32-pixel badge is enlarged to 38, and 26 + 38 = 64 puts it flush with the right and
    // bottom edges.
    p.drawImage(QRect(26, 26, 38, 38), drawUnreadBadge(count));
    // Painting ends before the image is turned into a pixmap.
    p.end();
    return QIcon(QPixmap::fromImage(image));
}
