/*
 * Reads and decodes a picture on a worker and publishes it through changed, keeping the last
 * request's path and width to skip repeats. Each accepted request raises generation_, and a
 * finished read is used only if its number is still the current one and the loader still exists.
 */
#include "app/features/chat/presentation/shared/wallpaper_image_loader.h"

#include "app/features/chat/logic/wallpaper/chat_wallpaper_colors.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QFile>

namespace {

constexpr qint64 kWallpaperLoaderMaxBytes = 104'857'600;

QImage wallpaperLoaderRead(const QString& path, int width)
{
    QFile file(path);
    // The size is checked before readAll, so an oversized file is not pulled into memory; it gives
    // a null image, as a file that cannot be opened does.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kWallpaperLoaderMaxBytes) return {};
    return decodeWallpaperImage(file.readAll(), width);
}

} // namespace

WallpaperImageLoader::WallpaperImageLoader(QObject* parent) : QObject(parent) {}

WallpaperImageLoader::~WallpaperImageLoader() { *alive_ = false; }

void WallpaperImageLoader::request(const QString& path, int decodeWidth)
{
    if (decodeWidth < 1) decodeWidth = 0;
    if (path == path_ && decodeWidth == width_) return;
    const bool samePicture = path == path_;
    path_ = path;
    width_ = decodeWidth;
    // Raised before the early returns below, so clearing the path also discards a read still under
    // way.
    const int generation = ++generation_;
    if (path.isEmpty()) {
        image_ = QImage();
        emit changed();
        return;
    }
    if (decodeWidth == 0) return; // not laid out yet
    // Everything is passed as a parameter because parameters live in the coroutine's frame, while
    // captures would go with the lambda object at the first suspension.
    fireAndForget("wallpaper.load", [](WallpaperImageLoader* self, std::shared_ptr<bool> alive, QString path, int width, int generation,
                                       bool samePicture) -> Task<void> {
        auto reading = runOnWorker([path, width] { return wallpaperLoaderRead(path, width); });
        QImage image = co_await std::move(reading);
        // alive is tested first: self may be gone by now, and reading its generation_ would then
        // touch freed memory.
        if (!*alive || generation != self->generation_) co_return;
        // A picture that cannot be read shows the plain colour; a failed re-decode of the same
        // picture keeps what is shown.
        if (image.isNull() && samePicture) co_return;
        self->image_ = std::move(image);
        emit self->changed();
    }(this, alive_, path, decodeWidth, generation, samePicture));
}
