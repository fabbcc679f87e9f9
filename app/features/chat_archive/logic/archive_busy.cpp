/*
 * Reduces four sources of activity to the first one that is busy, and defines the two page openers
 * with empty defaults.
 */
#include "app/features/chat_archive/logic/archive_busy.h"

#include "app/features/chat_archive/logic/chat_archive_controller.h"

const Provider<std::optional<SyncActivityKind>> archiveBusyKindProvider{
    "archiveBusyKind", [](Ref& ref) -> std::optional<SyncActivityKind> {
        // The order decides what is reported: with a history transfer and an export both running,
        // the transfer wins.
        if (const std::optional<SyncActivityKind> shell = ref.watch(syncBusyKindProvider)) return shell;
        if (ref.watch(archiveHistorySyncBusyProvider)) return SyncActivityKind::historySync;
        if (ref.watch(chatArchiveExportControllerProvider).phase == ArchiveTaskPhase::running) return SyncActivityKind::archiveExport;
        if (ref.watch(chatArchiveImportControllerProvider).phase == ArchiveTaskPhase::running) return SyncActivityKind::archiveImport;
        return std::nullopt;
    }};

// An empty std::function throws std::bad_function_call when called, so a real opener has to
// replace this default first.
const Provider<ArchiveExportOpener> archiveExportOpenerProvider{"archiveExportOpener", [](Ref&) { return ArchiveExportOpener(); }};
const Provider<ArchiveImportOpener> archiveImportOpenerProvider{"archiveImportOpener", [](Ref&) { return ArchiveImportOpener(); }};
