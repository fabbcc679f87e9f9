/*
 * Keeps one conversation's wallpaper entry and paints it behind the transcript. A store change
 * enters through show(), which resolves the picture's path and requests a decode; the loader's
 * changed() then repaints the viewport, and the painter callback reads the entry and image held at
 * that time. A viewport resize enters at load() instead, as only the decode width depends on it.
 */
#include "app/features/chat/presentation/room/room_wallpaper_backdrop.h"

#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/presentation/shared/chat_wallpaper_canvas.h"
#include "app/features/chat/presentation/shared/wallpaper_image_loader.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "platform/log/logger.h"

#include <QEvent>
#include <QPainter>

RoomWallpaperBackdrop::RoomWallpaperBackdrop(ProviderContainer& scope, QString chatId, TranscriptView* view)
    : QObject(view), scope_(scope), chatId_(std::move(chatId)), view_(view), loader_(new WallpaperImageLoader(this))
{
    const QString id = chatId_;
    auto entryOfChat = [id](const WallpaperMap& map) -> std::optional<WallpaperEntry> {
        auto it = map.constFind(id);
        if (it == map.cend()) return std::nullopt;
        return *it;
    };
    subs_.push_back(scope_.listen(select(chatWallpaperProvider, entryOfChat),
                                  [this](const std::optional<WallpaperEntry>*, const std::optional<WallpaperEntry>& next) { show(next); }));
    connect(loader_, &WallpaperImageLoader::changed, this, [this] {
        if (!loader_->image().isNull())
            debugPrint(QStringLiteral("[chat_wallpaper] room background shows %1x%2").arg(loader_->image().width()).arg(loader_->image().height()));
        view_->viewport()->update();
    });
    view_->viewport()->installEventFilter(this);
    view_->setBackdropPainter([this](QPainter& painter, const QRect& area) {
        const AppTheme& theme = AppPaletteContext::theme(view_);
        ChatWallpaperCanvas::paintBackdrop(painter, area, theme.palette(), theme.brightness() == Brightness::dark,
                                           entry_ ? loader_->image() : QImage(), entry_ ? entry_->derived.scrim : 0.0);
    }, [this] {
        // The picture covers the viewport and stays put behind the rows; the plain fill moves with them.
        return entry_ && !loader_->image().isNull();
    });
    // Comes last so that a changed() raised during this first request already finds its handler
    // and the painter in place.
    show(scope_.read(chatWallpaperProvider.notifier)->entryOf(chatId_));
}

void RoomWallpaperBackdrop::show(std::optional<WallpaperEntry> entry)
{
    entry_ = std::move(entry);
    // Reads entry_, since the parameter has been moved from.
    path_ = entry_ ? scope_.read(chatWallpaperProvider.notifier)->imagePathOf(*entry_) : QString();
    load();
    // An entry that differs only in its scrim keeps path and width, so the loader does nothing and
    // this update alone repaints.
    view_->viewport()->update();
}

void RoomWallpaperBackdrop::load()
{
    // A viewport 800 wide at pixel ratio 1.5 asks for 1200; a change of height alone repeats the
    // request and costs no decode.
    loader_->request(path_, path_.isEmpty() ? 0 : ChatWallpaperCanvas::decodeWidthFor(view_->viewport()));
}

bool RoomWallpaperBackdrop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_->viewport() && event->type() == QEvent::Resize) load();
    return QObject::eventFilter(watched, event);
}
