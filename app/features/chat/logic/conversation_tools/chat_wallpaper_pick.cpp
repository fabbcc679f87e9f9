/*
 * Turns a picked path into the image bytes, file name and derived colours, or refuses with a
 * reason that wallpaperPickRefusalText puts into words.
 */
#include "app/features/chat/logic/conversation_tools/chat_wallpaper_pick.h"

#include "app/l10n/app_localizations.h"
#include "platform/async/worker.h"

#include <QFile>
#include <QFileInfo>


QString wallpaperPickRefusalText(WallpaperPickRefusal refusal)
{
    return refusal == WallpaperPickRefusal::tooLarge ? appL10n().convToolsImageTooLarge() : appL10n().convToolsImageUnreadable();
}

Task<WallpaperPick> loadWallpaperPick(QString path)
{
    const QFileInfo info(path);
    // A missing file reports size 0, so it passes here and is refused as unreadable when opening
    // fails.
    if (info.size() > kWallpaperMaxBytes)
        throw WallpaperPickError(WallpaperPickRefusal::tooLarge, "the image exceeds the 100 MB limit");
    auto work = runOnWorker([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw WallpaperPickError(WallpaperPickRefusal::unreadable, "the image cannot be read");
        // A file that grew past the cap since the check is refused too.
        QByteArray bytes = file.read(kWallpaperMaxBytes + 1);
        // Reading one byte past the cap tells a file of exactly 104,857,600 bytes, which is
        // accepted, from a longer one without loading the rest.
        if (bytes.size() > kWallpaperMaxBytes) throw WallpaperPickError(WallpaperPickRefusal::tooLarge, "the image exceeds the 100 MB limit");
        WallpaperPick pick{.bytes = bytes, .sourceName = QFileInfo(path).fileName(), .derived = deriveWallpaperFromImageBytes(bytes)};
        return pick;
    });
    co_return co_await std::move(work);
}
