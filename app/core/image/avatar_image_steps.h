#pragma once
// The image steps of changing an avatar, pure functions from bytes to bytes for workers:
// transparency flattened onto white, the crop result shrunk for upload, a quarter turn.
// Every failure gives the input back.

#include <QByteArray>

// A picture with transparency drawn over white and encoded as PNG; anything else unchanged.
QByteArray flattenAvatarTransparency(const QByteArray& bytes);
// Unchanged when the longer side is at most 512; else scaled so it is 512, as JPEG quality 90.
QByteArray downscaleAvatarForUpload(const QByteArray& bytes);
// Turned 90 degrees clockwise, as JPEG quality 90; the input when it does not decode.
QByteArray rotateAvatarQuarterTurn(const QByteArray& bytes);

// The cropper's zoom label number: the factor in whole percent, halves away from zero.
int avatarCropperZoomPercent(double zoom);
