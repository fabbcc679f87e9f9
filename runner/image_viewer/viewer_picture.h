#pragma once
// A picture file decoded for the image viewer: upright by its EXIF orientation, every frame of
// an animation with its delay, WebP as a still picture through libwebp when no image plug-in
// reads it. Nothing for a file that is no picture.
//
//   ViewerPicture picture = loadViewerPicture(path);
//   if (picture.frames.size() > 1) animate(picture.delaysMs);

#include <QImage>
#include <QString>

#include <vector>

struct ViewerPicture {
    std::vector<QImage> frames;
    std::vector<int> delaysMs; // one per frame of an animation; empty for a still picture
};

inline constexpr int kViewerFrameFallbackMs = 100;
inline constexpr int kViewerFrameShortestMs = 20;

ViewerPicture loadViewerPicture(const QString& path);
