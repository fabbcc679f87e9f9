#pragma once
// The chat room's background behind its transcript: the conversation's picture (and dark
// scrim) from the wallpaper store, following only this conversation's entry and the view's
// width; without an entry the transcript keeps its plain colour.
//
//   new RoomWallpaperBackdrop(scope, chatId, transcriptView);   // owned by the view

#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QObject>

#include <optional>
#include <vector>

class TranscriptView;
class WallpaperImageLoader;

class RoomWallpaperBackdrop : public QObject {
    Q_OBJECT
public:
    RoomWallpaperBackdrop(ProviderContainer& scope, QString chatId, TranscriptView* view);

    const std::optional<WallpaperEntry>& entry() const { return entry_; }
    WallpaperImageLoader* loader() const { return loader_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(std::optional<WallpaperEntry> entry);
    void load();

    ProviderContainer& scope_;
    QString chatId_;
    TranscriptView* view_;
    std::optional<WallpaperEntry> entry_;
    QString path_;
    WallpaperImageLoader* loader_;
    std::vector<ProviderSubscription> subs_;
};
