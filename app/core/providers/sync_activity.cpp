/*
 * Reduces the states of three history tasks to at most one activity to show, and to the kind that
 * is busy. Each state goes through a mapper that returns nothing when there is nothing to show.
 * activeSyncActivitiesProvider takes the first result in order of precedence, and
 * syncBusyKindProvider reads that list. Finished and failed tasks take the single place as well,
 * so a failed history sync hides a running export.
 */
#include "app/core/providers/sync_activity.h"

#include "platform/state/ports.h"

#include <QHash>

#include <algorithm>

std::optional<double> ArchiveActivityState::progress() const
{
    // An explicit fraction is returned unclamped; only the computed one is limited, so 3 of 4
    // gives 0.75 and 12 of 10 gives 1.0. A missing or zero total gives no progress, which also
    // keeps zero out of the division.
    if (fraction) return fraction;
    if (total && *total > 0) return std::clamp(static_cast<double>(done) / *total, 0.0, 1.0);
    return std::nullopt;
}

// std::function values cannot be compared with each other, so activities that differ only in their
// actions count as equal.
bool SyncActivity::operator==(const SyncActivity& other) const
{
    return kind == other.kind && status == other.status && done == other.done && total == other.total &&
           chatId == other.chatId && progress == other.progress && error == other.error;
}

size_t qHash(const SyncActivity& a, size_t seed)
{
    // The hash must draw on no field that operator== leaves out, or equal activities could hash
    // differently.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, static_cast<int>(a.kind));
    seed = combine(seed, static_cast<int>(a.status));
    seed = combine(seed, a.done);
    // An absent optional is hashed as a fixed value, so a missing total and a total of -1 hash
    // alike; operator== still tells them apart.
    seed = combine(seed, a.total.value_or(-1));
    seed = combine(seed, a.chatId.value_or(QString()));
    seed = combine(seed, a.progress.value_or(-1.0));
    return combine(seed, a.error.value_or(QString()));
}

std::optional<SyncActivity> historySyncActivityMapper(SyncActivity::Action onCancel, SyncActivity::Action onRetry,
                                                      const HistorySyncStateData& state)
{
    SyncActivity a;
    a.kind = SyncActivityKind::historySync;
    a.done = state.pushed;
    a.total = state.total;
    a.chatId = state.currentChatId;
    switch (state.status) {
    case HistorySyncStatus::idle:
    case HistorySyncStatus::cancelled: return std::nullopt;
    case HistorySyncStatus::requested:
    case HistorySyncStatus::inProgress:
        // Both statuses share this branch because both can be cancelled; a retry is attached only
        // to a failed sync.
        a.status = state.status == HistorySyncStatus::requested ? SyncActivityStatus::waiting : SyncActivityStatus::running;
        a.onCancel = std::move(onCancel);
        return a;
    case HistorySyncStatus::done: a.status = SyncActivityStatus::done; return a;
    case HistorySyncStatus::error:
        a.status = SyncActivityStatus::error;
        a.error = state.errorMessage;
        a.onRetry = std::move(onRetry);
        return a;
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return std::nullopt;
}

// Serves export and import alike, with the kind passed in by the caller. There is no retry action,
// so a failed archive carries its error text and counts but nothing to run.
std::optional<SyncActivity> archiveActivityMapper(SyncActivityKind kind, SyncActivity::Action onCancel,
                                                  const ArchiveActivityState& state)
{
    SyncActivity a;
    a.kind = kind;
    a.done = state.done;
    a.total = state.total;
    switch (state.phase) {
    case ArchiveActivityPhase::idle:
    case ArchiveActivityPhase::cancelled: return std::nullopt;
    case ArchiveActivityPhase::running:
        a.status = SyncActivityStatus::running;
        a.onCancel = std::move(onCancel);
        a.progress = state.progress();
        return a;
    case ArchiveActivityPhase::done:
        // A hidden finished archive yields nothing, which frees the place for the next source. The
        // flag has no effect on a running or failed one.
        if (state.activityHidden) return std::nullopt;
        a.status = SyncActivityStatus::done;
        // Set to full outright, since the state may hold neither a fraction nor a total to compute
        // it from.
        a.progress = 1.0;
        return a;
    case ArchiveActivityPhase::error:
        a.status = SyncActivityStatus::error;
        a.error = state.errorMessage;
        return a;
    }
    return std::nullopt;
}

const Provider<SyncActivitySources> syncActivitySourcesProvider{"syncActivitySources",
                                                                [](Ref&) { return SyncActivitySources(); }};
// Names each member of SyncActivitySources, so a member added to the struct belongs in this list
// too.
const PortDeclaration syncActivitySourcesDeclared = declarePort(
    syncActivitySourcesProvider, PORT_MEMBER(SyncActivitySources, historySync),
    PORT_MEMBER(SyncActivitySources, cancelHistorySync), PORT_MEMBER(SyncActivitySources, retryHistorySync),
    PORT_MEMBER(SyncActivitySources, archiveExport), PORT_MEMBER(SyncActivitySources, cancelArchiveExport),
    PORT_MEMBER(SyncActivitySources, archiveImport), PORT_MEMBER(SyncActivitySources, cancelArchiveImport));

// Returns at the first source that yields an activity, so the readers after it are not called and
// their controllers not watched in that run. They get their turn once the earlier source maps to
// nothing and the provider runs again.
const Provider<QList<SyncActivity>> activeSyncActivitiesProvider{"activeSyncActivities", [](Ref& ref) {
    const SyncActivitySources sources = ref.watch(syncActivitySourcesProvider);
    const HistorySyncStateData history = sources.historySync ? sources.historySync(ref) : HistorySyncStateData();
    // Cancelling means something only while the device is being asked.
    const bool cancellable = history.status == HistorySyncStatus::requested || history.status == HistorySyncStatus::inProgress;
    if (auto a = historySyncActivityMapper(cancellable ? sources.cancelHistorySync : SyncActivity::Action(),
                                           sources.retryHistorySync, history))
        return QList<SyncActivity>{*a};
    const ArchiveActivityState exporting = sources.archiveExport ? sources.archiveExport(ref) : ArchiveActivityState();
    if (auto a = archiveActivityMapper(SyncActivityKind::archiveExport, sources.cancelArchiveExport, exporting))
        return QList<SyncActivity>{*a};
    const ArchiveActivityState importing = sources.archiveImport ? sources.archiveImport(ref) : ArchiveActivityState();
    if (auto a = archiveActivityMapper(SyncActivityKind::archiveImport, sources.cancelArchiveImport, importing))
        return QList<SyncActivity>{*a};
    return QList<SyncActivity>();
}};

const Provider<std::optional<SyncActivityKind>> syncBusyKindProvider{
    "syncBusyKind", [](Ref& ref) -> std::optional<SyncActivityKind> {
        // A finished or failed activity is still listed but passed over here, so it does not count
        // as busy.
        for (const SyncActivity& a : ref.watch(activeSyncActivitiesProvider))
            if (a.status == SyncActivityStatus::waiting || a.status == SyncActivityStatus::running) return a.kind;
        return std::nullopt;
    }};

const Provider<SyncMonitorOpener> syncMonitorOpenerProvider{"syncMonitorOpener", [](Ref&) { return SyncMonitorOpener(); }};
const PortDeclaration syncMonitorOpenerDeclared = declarePort(syncMonitorOpenerProvider);
