/*
 * Keeps the collected stickers and their sort mode as observable state backed by the preference
 * store. The collection is read asynchronously, so marks and unmarks made before the read ends are
 * shown at once, noted in two early lists and merged by finishLoad, which also releases the
 * callers of whenLoaded. After that each change is written straight away. The sort mode is read
 * directly in its constructor.
 */
#include "app/core/stickers/collected_sticker_store.h"

#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/next_turn.h"

#include <algorithm>

namespace {

// Waits for the next event loop turn, so the store is not read inside the constructor that starts
// this. A store error becomes nullopt, which finishLoad treats as an empty collection.
Task<std::optional<QStringList>> readCollectedNextTurn(std::shared_ptr<PreferenceStore> store)
{
    co_await nextEventLoopTurn();
    try {
        co_return store->getStringList(QString::fromLatin1(CollectedStickerStore::kKey));
    } catch (const PreferenceStoreError&) {
        co_return std::nullopt;
    }
}

} // namespace

CollectedStickerStore::CollectedStickerStore(std::shared_ptr<PreferenceStore> store, CollectedStickerReader reader)
    : StateNotifier<QStringList>({}), store_(std::move(store))
{
    if (!reader) {
        auto prefs = store_;
        reader = [prefs]() { return readCollectedNextTurn(prefs); };
    }
    fireAndForget("stickers.collected.load", load(this, alive_, std::move(reader)));
}

CollectedStickerStore::~CollectedStickerStore() = default;

// Static, with a weak token, because the notifier may be destroyed while the reader is awaited;
// self may be used only after the token is found alive.
Task<void> CollectedStickerStore::load(CollectedStickerStore* self, std::weak_ptr<bool> alive, CollectedStickerReader reader)
{
    std::optional<QStringList> stored;
    try {
        stored = co_await reader();
    } catch (const std::exception&) {
        stored = std::nullopt;
    }
    if (alive.expired()) co_return;
    self->finishLoad(stored);
}

// Merges in the order stored, unmarks, marks. With a and b stored, a unmarked early and c marked
// early, the result is b, c. Duplicates are dropped, and the store is written only if something
// changed early.
void CollectedStickerStore::finishLoad(const std::optional<QStringList>& stored)
{
    QStringList merged;
    for (const QString& name : stored.value_or(QStringList()))
        if (!merged.contains(name)) merged << name;
    for (const QString& name : std::as_const(earlyUnmarks_)) merged.removeAll(name);
    for (const QString& name : std::as_const(earlyMarks_))
        if (!merged.contains(name)) merged << name;
    const bool changedEarly = !earlyMarks_.isEmpty() || !earlyUnmarks_.isEmpty();
    earlyMarks_.clear();
    earlyUnmarks_.clear();
    loaded_ = true;
    setState(merged);
    if (changedEarly) persist(merged);
    auto waiters = std::move(loadWaiters_);
    loadWaiters_.clear();
    for (auto& w : waiters) w();
}

Task<void> CollectedStickerStore::whenLoaded()
{
    if (loaded_) co_return;
    Completer<void> done;
    loadWaiters_.push_back([done]() mutable { done.complete(); });
    co_await done.future();
}

// Before the load ends only the visible state changes; writing then would replace the stored
// collection with a partial one.
void CollectedStickerStore::change(QStringList next)
{
    setState(next);
    if (loaded_) persist(next);
}

Task<void> CollectedStickerStore::mark(QString name)
{
    if (isMarked(name)) co_return;
    if (!loaded_) {
        earlyUnmarks_.removeAll(name);
        earlyMarks_ << name;
    }
    QStringList next = state();
    next << name;
    change(next);
}

Task<void> CollectedStickerStore::unmark(QString name)
{
    // An unknown name is skipped only after the load. Before it, the name may still turn up in the
    // stored list, so the unmark has to be noted.
    if (!isMarked(name) && loaded_) co_return;
    if (!loaded_) {
        // The stored set is not known yet: the unmark is kept for it.
        earlyMarks_.removeAll(name);
        if (!earlyUnmarks_.contains(name)) earlyUnmarks_ << name;
    }
    QStringList next = state();
    next.removeAll(name);
    change(next);
}

Task<bool> CollectedStickerStore::toggle(QString name)
{
    if (isMarked(name)) {
        co_await unmark(name);
        co_return false;
    }
    co_await mark(name);
    co_return true;
}

void CollectedStickerStore::persist(const QStringList& names)
{
    store_->setStringList(QString::fromLatin1(kKey), names);
}

QString stickerSortModeName(StickerSortMode mode)
{
    return mode == StickerSortMode::filename ? QStringLiteral("filename") : QStringLiteral("added");
}

StickerSortModeStore::StickerSortModeStore(std::shared_ptr<PreferenceStore> store)
    : StateNotifier<StickerSortMode>(StickerSortMode::added), store_(std::move(store))
{
    std::optional<QString> stored;
    try {
        stored = store_->getString(QString::fromLatin1(kKey));
    } catch (const PreferenceStoreError&) {
    }
    // A missing, unreadable or unknown stored name matches neither mode and leaves the default,
    // added.
    for (StickerSortMode mode : {StickerSortMode::added, StickerSortMode::filename})
        if (stored && *stored == stickerSortModeName(mode)) setState(mode);
}

Task<void> StickerSortModeStore::setMode(StickerSortMode mode)
{
    if (mode == state()) co_return;
    setState(mode);
    store_->setString(QString::fromLatin1(kKey), stickerSortModeName(mode));
}

QStringList sortedCollectedStickers(const QStringList& names, StickerSortMode mode)
{
    QStringList out = names;
    // The sort is stable and ignores case, so names that differ only in case keep their collected
    // order: B, a, b becomes a, B, b.
    if (mode == StickerSortMode::filename)
        std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
    return out;
}
