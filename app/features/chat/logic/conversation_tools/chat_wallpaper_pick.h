#pragma once
// Reading a picked background image: a file over 100 MB is refused before it is read; the
// read, the 112 px decode and the colours taken from it run on a worker, so the window never
// waits for a large picture; a file that does not decode is refused.
//
//   WallpaperPick pick = co_await loadWallpaperPick(path);   // throws WallpaperPickError

#include "app/features/chat/logic/wallpaper/chat_wallpaper_colors.h"
#include "platform/async/task.h"

#include <QByteArray>
#include <QString>

inline constexpr qint64 kWallpaperMaxBytes = 104'857'600;

// "The image exceeds the 100 MB limit." / "Couldn't read the image".
QString wallpaperPickRefusalText(WallpaperPickRefusal refusal);

struct WallpaperPick {
    QByteArray bytes;
    QString sourceName;
    WallpaperDerived derived;
};
Task<WallpaperPick> loadWallpaperPick(QString path);
