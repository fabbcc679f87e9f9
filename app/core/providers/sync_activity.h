#pragma once
// The one long history task the shell shows (status icon, task monitor): a history sync between
// two devices, or an archive export or import. At most one is listed: the history sync wins over
// the export, the export over the import. The controllers' states reach it through
// `syncActivitySourcesProvider`; an unbound source counts as idle.
//
//   for (const SyncActivity& a : scope.read(activeSyncActivitiesProvider)) show(a);

#include "platform/state/state.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

enum class HistorySyncStatus { idle, requested, inProgress, done, cancelled, error };

// The history-sync controller's state: the device asked (none only while idle), its counts, its
// error text, the chat it pushes and the chats it named, each once, in order.
struct HistorySyncStateData {
    HistorySyncStatus status = HistorySyncStatus::idle;
    int pushed = 0;
    std::optional<int> total;
    QString errorMessage;
    std::optional<QString> currentChatId;
    std::optional<QString> sourceDeviceId;
    QList<QString> seenChatIds;
    bool operator==(const HistorySyncStateData&) const = default;
};

enum class ArchiveActivityPhase { idle, running, done, cancelled, error };

// An archive controller's state as far as the indicator reads it (the binding maps the controller's own).
struct ArchiveActivityState {
    ArchiveActivityPhase phase = ArchiveActivityPhase::idle;
    int done = 0;
    std::optional<int> total;
    std::optional<double> fraction;
    bool activityHidden = false;
    QString errorMessage;

    // The explicit fraction, else done ÷ total clamped to 0..1 when total is above 0.
    std::optional<double> progress() const;
};

enum class SyncActivityKind { historySync, archiveExport, archiveImport };
enum class SyncActivityStatus { waiting, running, done, error };

struct SyncActivity {
    using Action = std::function<void()>;
    SyncActivityKind kind = SyncActivityKind::historySync;
    SyncActivityStatus status = SyncActivityStatus::waiting;
    int done = 0;
    std::optional<int> total;
    std::optional<QString> chatId;
    Action onCancel;
    std::optional<double> progress;
    std::optional<QString> error;
    Action onRetry;

    // The actions take no part.
    bool operator==(const SyncActivity& other) const;
};
size_t qHash(const SyncActivity& activity, size_t seed = 0);

std::optional<SyncActivity> historySyncActivityMapper(SyncActivity::Action onCancel, SyncActivity::Action onRetry,
                                                      const HistorySyncStateData& state);
std::optional<SyncActivity> archiveActivityMapper(SyncActivityKind kind, SyncActivity::Action onCancel,
                                                  const ArchiveActivityState& state);

// Where the three controllers' states and actions come from; each reader watches its controller.
struct SyncActivitySources {
    std::function<HistorySyncStateData(Ref&)> historySync;
    std::function<void()> cancelHistorySync;
    std::function<void()> retryHistorySync;
    std::function<ArchiveActivityState(Ref&)> archiveExport;
    std::function<void()> cancelArchiveExport;
    std::function<ArchiveActivityState(Ref&)> archiveImport;
    std::function<void()> cancelArchiveImport;
};
extern const Provider<SyncActivitySources> syncActivitySourcesProvider;
class QWidget;
// Opens the sync monitor over the window of `context`; bound by the history-sync screens.
using SyncMonitorOpener = std::function<void(QWidget* context)>;
extern const Provider<SyncMonitorOpener> syncMonitorOpenerProvider;

// At most one activity.
extern const Provider<QList<SyncActivity>> activeSyncActivitiesProvider;
// The kind of the listed activity while it waits or runs; none otherwise.
extern const Provider<std::optional<SyncActivityKind>> syncBusyKindProvider;
