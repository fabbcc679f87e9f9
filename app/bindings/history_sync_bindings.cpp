/*
 * Connects history transfer to the activity list, the archive tasks and the realtime hub. The
 * activity list gets watch functions and cancel or retry calls, with archive states converted to
 * its own type, and the archive tasks learn whether the busy kind is a history sync. attach hands
 * the hub the requester, pusher and store together; keepHistorySyncAttached runs it again when the
 * pusher or the store changes.
 */
#include "app/bindings/history_sync_bindings.h"

#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/sync_activity.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat_archive/logic/chat_archive_controller.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "platform/async/fire_and_forget.h"

namespace {

ArchiveActivityState activityOf(const ArchiveTaskState& task)
{
    ArchiveActivityState a;
    // The cast needs both enums to number their phases alike; historySyncBindings compares the
    // error value at build time.
    a.phase = static_cast<ArchiveActivityPhase>(task.phase);
    a.done = static_cast<int>(task.done);
    // A total of zero is not copied: done 3 of 0 leaves total at its default, while done 3 of 10
    // sets it to 10.
    if (task.total > 0) a.total = static_cast<int>(task.total);
    a.fraction = task.fraction;
    a.activityHidden = task.activityHidden;
    a.errorMessage = task.errorMessage.value_or(QString());
    return a;
}

void attach(ProviderContainer* scope)
{
    std::shared_ptr<WsNotifier> hub = scope->read(wsProvider.notifier);
    if (!hub) return;
    std::shared_ptr<HistorySyncRequester> requester = scope->read(historySyncControllerProvider.notifier);
    std::shared_ptr<HistoryMessageStore> store = scope->read(historySyncReceiverProvider);
    // Acknowledgements wait for the store, so the source's pace follows the disk.
    std::function<Task<void>()> settled;
    if (store)
        settled = [weak = std::weak_ptr<HistoryMessageStore>(store)]() -> Task<void> {
            // The weak pointer keeps this function from holding a replaced store; once that is
            // gone the wait ends at once, and s holds the store while written() runs.
            if (std::shared_ptr<HistoryMessageStore> s = weak.lock()) co_await s->written();
        };
    // Set before the hub receives the requester, so the wait is in place by then. Without a store,
    // an empty function replaces the earlier one.
    requester->setStoreSettled(std::move(settled));
    hub->updateHistorySync(requester, scope->read(historySyncPusherProvider), std::move(store));
}

} // namespace

std::vector<ProviderOverride> historySyncBindings()
{
    static_assert(static_cast<int>(ArchiveTaskPhase::error) == static_cast<int>(ArchiveActivityPhase::error));
    return {
        syncActivitySourcesProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            SyncActivitySources s;
            // Watches through the caller's Ref, so the dependency belongs to the provider that
            // asks and not to this one.
            s.historySync = [](Ref& r) { return r.watch(historySyncControllerProvider); };
            s.cancelHistorySync = [scope] {
                fireAndForget("history_sync.cancel", scope->read(historySyncControllerProvider.notifier)->cancel());
            };
            s.retryHistorySync = [scope] { fireAndForget("history_sync.retry", retryHistorySync(*scope)); };
            s.archiveExport = [](Ref& r) { return activityOf(r.watch(chatArchiveExportControllerProvider)); };
            s.cancelArchiveExport = [scope] { scope->read(chatArchiveExportControllerProvider.notifier)->cancel(); };
            s.archiveImport = [](Ref& r) { return activityOf(r.watch(chatArchiveImportControllerProvider)); };
            s.cancelArchiveImport = [scope] { scope->read(chatArchiveImportControllerProvider.notifier)->cancel(); };
            return s;
        }),
        archiveHistorySyncBusyProvider.overrideWith(
            [](Ref& ref) { return ref.watch(syncBusyKindProvider) == SyncActivityKind::historySync; }),
    };
}

std::vector<ProviderSubscription> keepHistorySyncAttached(ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    std::vector<ProviderSubscription> keep;
    keep.push_back(scope.listen(historySyncPusherProvider, [s](const std::shared_ptr<LocalHistoryPusher>&) { attach(s); }, true));
    keep.push_back(scope.listen(historySyncReceiverProvider, [s](const std::shared_ptr<HistoryMessageStore>&) { attach(s); }, true));
    return keep;
}
