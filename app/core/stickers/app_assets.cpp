/*
 * Maps an asset path to a vector image in the Qt resources and renders it to the size asked for;
 * an unusable path, an empty size or an unreadable image gives a null QImage.
 */
#include "app/core/stickers/app_assets.h"

#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// "assets/a/b.png" -> ":/a/b.svg" (the resource base drops the "assets/" folder).
QString appAssetResourceOf(const QString& assetPath)
{
    if (!assetPath.startsWith(QLatin1String("assets/")) || assetPath.contains(QLatin1String("..")))
        return {};
    const QString rel = assetPath.mid(7);
    // A dot counts as an extension only after the last slash: "assets/v1.2/hi" keeps its folder
    // name and becomes ":/v1.2/hi.svg".
    const qsizetype dot = rel.lastIndexOf(u'.');
    return QStringLiteral(":/") + (dot > rel.lastIndexOf(u'/') ? rel.left(dot) : rel) + QStringLiteral(".svg");
}

} // namespace

bool appAssetExists(const QString& assetPath)
{
    const QString res = appAssetResourceOf(assetPath);
    return !res.isEmpty() && QFileInfo::exists(res);
}

QImage loadAppAsset(const QString& assetPath, QSize size)
{
    const QString res = appAssetResourceOf(assetPath);
    if (res.isEmpty() || size.isEmpty() || !QFileInfo::exists(res))
        return {};
    QSvgRenderer renderer(res);
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so areas the drawing leaves uncovered would show
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}
