#pragma once
// One background picture per conversation, shown on this computer only. The entries live in one
// preference value ("chat_wallpapers", shared by every account signed in here); the pictures are
// files named by their SHA-1 in the wallpaper folder, stored once however many conversations
// use them, and removed only by the orphan collection at the next start.
//
//   WallpaperEntry e = co_await scope.read(chatWallpaperProvider.notifier)->setWallpaper(chatId, bytes, name);
//   QString path = notifier->imagePathOf(e);

#include "app/features/chat/logic/wallpaper/chat_wallpaper_colors.h"
#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class PreferenceStore;

struct WallpaperEntry {
    QString image;      // file name inside the wallpaper folder
    QString sourceName; // the picked file's name, or empty
    bool follow = true; // bubble colours follow the picture
    QString variant = QStringLiteral("default");
    WallpaperDerived derived;

    WallpaperEntry copyWith(bool followValue) const
    {
        WallpaperEntry e = *this;
        e.follow = followValue;
        return e;
    }
    bool operator==(const WallpaperEntry&) const = default;
};

using WallpaperMap = QMap<QString, WallpaperEntry>;

// The picture file's extension from the picked name: its last "." part lower-cased when that
// dot is neither the first nor the last character and the part is at most 6 long; else ".img".
QString wallpaperFileExtension(const QString& sourceName);

// The own-message fill an entry supplies in that theme, when it follows a colourful picture.
std::optional<QRgb> wallpaperOwnBubbleFill(const std::optional<WallpaperEntry>& entry, bool dark);

class ChatWallpaperNotifier : public StateNotifier<WallpaperMap> {
public:
    static inline const QString kPreferenceKey = QStringLiteral("chat_wallpapers");

    ChatWallpaperNotifier(std::shared_ptr<PreferenceStore> store, QString dirPath, WallpaperMap initial);

    // The stored entries; an entry that does not read is skipped, the others stay.
    static WallpaperMap readInitial(const PreferenceStore& store);
    // <application data>/wallpapers.
    static QString resolveDirPath();

    const QString& dirPath() const { return dirPath_; }
    std::optional<WallpaperEntry> entryOf(const QString& chatId) const;
    QString imagePathOf(const WallpaperEntry& entry) const;

    // Stores the picture and the conversation's entry (a replaced entry's `follow` is kept).
    // Colours given (derived off the UI thread by the pick) are used as they are; otherwise they
    // are derived here. The derivation and the file write run on a worker; any failure reaches
    // the caller with the state, the store and the folder unchanged.
    Task<WallpaperEntry> setWallpaper(QString chatId, QByteArray bytes, std::optional<QString> sourceName,
                                      std::optional<WallpaperDerived> derived = std::nullopt);
    void setFollow(const QString& chatId, bool follow);
    void remove(const QString& chatId);
    // Deletes files of the folder no entry uses, and ".tmp" leftovers; a failed delete is skipped.
    Task<void> gcOrphanFiles();

private:
    void persist();

    std::shared_ptr<PreferenceStore> store_;
    QString dirPath_;
    std::shared_ptr<SerialChain> chain_ = std::make_shared<SerialChain>();
};

// Long-lived; its own default holds no folder and no entries. Start-up replaces it with a
// notifier over the stored entries and the wallpaper folder.
extern const NotifierProvider<ChatWallpaperNotifier> chatWallpaperProvider;
