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
    font.setPixelSize(text.size() < 3 ? 19 : 13);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, text);
    return image;
}

namespace {

QImage drawAppImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    p.fillPath(shape, QColor(0x2F, 0x6F, 0xEB));
    QFont font;
    font.setBold(true);
    font.setPixelSize(size * 0.62);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("H"));
    return image;
}

} // namespace

QIcon drawAppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(drawAppImage(size)));
    return icon;
}

QIcon trayIconWithBadge(int count)
{
    if (count <= 0) return drawAppIcon();
    QImage image = drawAppImage(64);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(26, 26, 38, 38), drawUnreadBadge(count));
    p.end();
    return QIcon(QPixmap::fromImage(image));
}
