#pragma once
// Images of the application's asset bundle by their asset path ("assets/stickers/spark/hi.png").
// The bundle holds vector artwork: a path is served by the image of the same name, any
// extension, rendered at the asked size.

#include <QImage>
#include <QSize>
#include <QString>

// Null when the bundle has no image for the path.
QImage loadAppAsset(const QString& assetPath, QSize size);
bool appAssetExists(const QString& assetPath);
