/*
 * Judges whether an image is worth offering as a sticker, holds the one open offer as notifier
 * state, and derives the collected stickers from the downloads list. evaluateFile runs the cheap
 * checks, decodes on a worker and publishes a suggestion; accept, dismiss and disableForever clear
 * it. Accepting records a file name in the marks, and the providers match downloads against those
 * names, so the marks link the two halves.
 */
#include "app/core/downloads/sticker_suggestion.h"

#include "app/core/downloads/download_names.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/sticker_collection_providers.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

std::optional<StickerMeta> decodeStickerMeta(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QImage first = reader.read();
    if (first.isNull()) return std::nullopt;
    // Formats that cannot tell their frame count report 0 here, so the frames are then counted by
    // decoding. The count starts at 1 for the image already read and stops at the first frame that
    // fails.
    int frames = reader.imageCount();
    if (frames <= 0) {
        frames = 1;
        while (reader.jumpToNextImage() && !reader.read().isNull()) ++frames;
    }
    return StickerMeta{first.width(), first.height(), frames};
}

bool qualifiesAsSticker(const StickerMeta& meta)
{
    // Animation is tested first, so an animated image passes at any size or shape.
    if (meta.frames > 1) return true;
    if (meta.width <= 0 || meta.height <= 0 || std::max(meta.width, meta.height) > 512) return false;
    // Both ends are included: 512x256 gives 2.0 and passes, 500x200 gives 2.5 and does not. The
    // height is known to be positive by now.
    const double ratio = static_cast<double>(meta.width) / meta.height;
    return ratio >= 0.5 && ratio <= 2.0;
}

StickerSuggestionNotifier::StickerSuggestionNotifier(std::shared_ptr<PreferenceStore> prefs, std::shared_ptr<CollectedStickerStore> marks)
    : StateNotifier(std::nullopt), prefs_(std::move(prefs)), marks_(std::move(marks))
{
}

void StickerSuggestionNotifier::evaluate(const QString& path)
{
    QString name = path;
    // Only the copy used for the name is normalised; the file is opened by the path as given. A
    // path without a slash gives -1 + 1 = 0 below, so the whole string is the name.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    fireAndForget("stickers.suggest", evaluateFile(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1), path));
}

Task<void> StickerSuggestionNotifier::evaluateFile(QString fileName, QString path, std::function<std::optional<QString>()> importOnAccept)
{
    // Nothing suspends between this test and setting evaluating_, so a second call on the same
    // thread cannot slip in between.
    if (state() || evaluating_) co_return;
    if (downloadKindFromName(fileName) != DownloadKind::image) co_return;
    if (marks_ && marks_->isMarked(fileName)) co_return;
    try {
        if (prefs_ && prefs_->getBool(QLatin1String(kDisabledKey)).value_or(false)) co_return;
    } catch (const PreferenceStoreError&) {
        // An unreadable preference counts as disabled, since the user may have asked never to be
        // offered this again.
        co_return;
    }
    evaluating_ = true;
    // The notifier can be destroyed while the worker decodes. This weak reference shows that
    // afterwards without touching a member.
    std::weak_ptr<bool> alive = alive_;
    std::optional<StickerMeta> meta;
    try {
        auto decode = [path] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return std::optional<StickerMeta>();
            return decodeStickerMeta(file.readAll());
        };
        // A failed decode is swallowed and leaves meta empty, so control still reaches the reset
        // of evaluating_; otherwise no later image would be considered.
        meta = co_await runOnWorker(std::move(decode));
    } catch (const std::exception&) {
    }
    // Must come before any use of members; the parameters live in the coroutine frame and stay
    // valid.
    if (alive.expired()) co_return;
    evaluating_ = false;
    if (!meta || !qualifiesAsSticker(*meta) || state()) co_return;
    setState(StickerSuggestion{fileName, std::move(importOnAccept)});
}

void StickerSuggestionNotifier::accept()
{
    if (!state()) return;
    // Copied before the state is cleared, because the name and the import function are needed
    // afterwards.
    const StickerSuggestion suggestion = *state();
    setState(std::nullopt);
    QString name = suggestion.fileName;
    if (suggestion.importOnAccept) {
        std::optional<QString> path;
        try {
            path = suggestion.importOnAccept();
        } catch (const std::exception&) {
        }
        // A failed import marks nothing, and the offer stays cleared.
        if (!path) return;
        // The mark takes the name the import really used: "/d/cat (1).png" gives "cat (1).png",
        // which may differ from the suggested name.
        name = path->mid(path->lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (marks_) fireAndForget("stickers.mark", marks_->mark(name));
}

void StickerSuggestionNotifier::dismiss()
{
    setState(std::nullopt);
}

void StickerSuggestionNotifier::disableForever()
{
    setState(std::nullopt);
    if (prefs_) prefs_->setBool(QLatin1String(kDisabledKey), true);
}

bool isCollectedSticker(const DownloadItem& item, const QStringList& marks)
{
    return item.status == DownloadStatus::completed && !item.localPath.isEmpty() && marks.contains(item.fileName) &&
           downloadKindFromName(item.fileName) == DownloadKind::image;
}

std::vector<DownloadItem> sortCollectedStickers(std::vector<DownloadItem> items, StickerSortMode mode, const QStringList& marks)
{
    if (mode == StickerSortMode::filename)
        std::stable_sort(items.begin(), items.end(), [](const DownloadItem& a, const DownloadItem& b) {
            return a.fileName.toLower() < b.fileName.toLower();
        });
    else
        std::stable_sort(items.begin(), items.end(), [&marks](const DownloadItem& a, const DownloadItem& b) {
            // A higher index means a later mark: with marks a, b, c the order is c, b, a. An
            // unmarked name has index -1 and goes last.
            return marks.indexOf(a.fileName) > marks.indexOf(b.fileName);
        });
    return items;
}

const NotifierProvider<StickerSuggestionNotifier> stickerSuggestionProvider{"stickerSuggestion", [](Ref& ref) {
    return std::make_shared<StickerSuggestionNotifier>(ref.read(preferenceStoreProvider), ref.read(collectedStickerMarksProvider.notifier));
}};

const Provider<std::vector<DownloadItem>> collectedStickersProvider{"collectedStickers", [](Ref& ref) {
    const QStringList marks = ref.watch(collectedStickerMarksProvider);
    std::vector<DownloadItem> out;
    // Returning before downloadsProvider is watched leaves the marks as the only dependency while
    // there are none.
    if (marks.isEmpty()) return out;
    for (const DownloadItem& item : ref.watch(downloadsProvider))
        if (isCollectedSticker(item, marks)) out.push_back(item);
    return out;
}};

const Provider<std::vector<DownloadItem>> sortedCollectedStickersProvider{"sortedCollectedStickers", [](Ref& ref) {
    return sortCollectedStickers(ref.watch(collectedStickersProvider), ref.watch(stickerSortModeProvider),
                                 ref.read(collectedStickerMarksProvider));
}};
