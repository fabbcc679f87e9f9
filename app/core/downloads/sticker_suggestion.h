#pragma once
// Offering a freshly saved image as a sticker (small and near square, or animated), the user's
// answer (add, not now, never again), and the collected stickers derived from the downloads
// list in the order the user chose.

#include "app/core/downloads/download_item.h"
#include "app/core/stickers/collected_sticker_store.h"
#include "platform/async/task.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct StickerSuggestion {
    QString fileName;
    // Copies the image into the download folder on accept and gives its path.
    std::function<std::optional<QString>()> importOnAccept;
    bool operator==(const StickerSuggestion& o) const { return fileName == o.fileName && !importOnAccept == !o.importOnAccept; }
};

struct StickerMeta {
    int width = 0;
    int height = 0;
    int frames = 0;
};
// Decodes the bytes (format from the bytes themselves); none when they do not decode.
std::optional<StickerMeta> decodeStickerMeta(const QByteArray& bytes);
// Animated, or at most 512 px on its long side with an aspect between 1:2 and 2:1.
bool qualifiesAsSticker(const StickerMeta& meta);

class StickerSuggestionNotifier : public StateNotifier<std::optional<StickerSuggestion>> {
public:
    static constexpr const char* kDisabledKey = "stickers.suggestNudgeDisabled";

    StickerSuggestionNotifier(std::shared_ptr<PreferenceStore> prefs, std::shared_ptr<CollectedStickerStore> marks);

    // Decodes off the UI thread; one suggestion at a time, a second image is not queued.
    void evaluate(const QString& path);
    Task<void> evaluateFile(QString fileName, QString path, std::function<std::optional<QString>()> importOnAccept = {});
    void accept();
    void dismiss();
    void disableForever();

private:
    std::shared_ptr<PreferenceStore> prefs_;
    std::shared_ptr<CollectedStickerStore> marks_;
    bool evaluating_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

bool isCollectedSticker(const DownloadItem& item, const QStringList& marks);
// `filename`: by name, case folded; `added`: latest mark first, names without a mark last.
std::vector<DownloadItem> sortCollectedStickers(std::vector<DownloadItem> items, StickerSortMode mode, const QStringList& marks);

extern const NotifierProvider<StickerSuggestionNotifier> stickerSuggestionProvider;
extern const Provider<std::vector<DownloadItem>> collectedStickersProvider;
extern const Provider<std::vector<DownloadItem>> sortedCollectedStickersProvider;
