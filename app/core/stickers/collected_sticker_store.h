#pragma once
// The user's own sticker collection: downloaded image files marked as stickers, kept by file
// name in the preference store, and the order the collection is shown in.
//
// Loading runs after creation. Changes made before it ends are merged into the loaded set
// (marks at the end, unmarks kept) and nothing is written until it has ended, so an early
// change neither is lost nor replaces the stored collection.

#include "platform/async/task.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state_notifier.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Reads the stored names; none when absent.
using CollectedStickerReader = std::function<Task<std::optional<QStringList>>()>;

class CollectedStickerStore : public StateNotifier<QStringList> {
public:
    static constexpr const char* kKey = "stickers.collectedFilenames";

    // Without a reader the names are read from the store on the next turn of the event loop.
    explicit CollectedStickerStore(std::shared_ptr<PreferenceStore> store, CollectedStickerReader reader = {});

    bool isMarked(const QString& name) const { return state().contains(name); }
    Task<void> mark(QString name);
    Task<void> unmark(QString name);
    // Whether the name is collected afterwards.
    Task<bool> toggle(QString name);

    bool loaded() const { return loaded_; }
    // Completes once loading has ended (tests and callers that need the stored set).
    Task<void> whenLoaded();

    ~CollectedStickerStore() override;

private:
    static Task<void> load(CollectedStickerStore* self, std::weak_ptr<bool> alive, CollectedStickerReader reader);
    void finishLoad(const std::optional<QStringList>& stored);
    void change(QStringList next);
    void persist(const QStringList& names);

    std::shared_ptr<PreferenceStore> store_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool loaded_ = false;
    QStringList earlyMarks_;
    QStringList earlyUnmarks_;
    std::vector<std::function<void()>> loadWaiters_;
};

enum class StickerSortMode { added, filename };
QString stickerSortModeName(StickerSortMode mode);

class StickerSortModeStore : public StateNotifier<StickerSortMode> {
public:
    static constexpr const char* kKey = "stickers.collectionSortMode";

    // Reads the stored mode at once; a name of no mode keeps `added`.
    explicit StickerSortModeStore(std::shared_ptr<PreferenceStore> store);
    // Changes the state, then writes its name; the same mode again writes nothing.
    Task<void> setMode(StickerSortMode mode);

private:
    std::shared_ptr<PreferenceStore> store_;
};

// The collection in the order of a mode: as added, or by file name.
QStringList sortedCollectedStickers(const QStringList& names, StickerSortMode mode);

