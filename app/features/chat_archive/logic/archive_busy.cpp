#include "app/features/chat_archive/logic/archive_busy.h"

#include "app/features/chat_archive/logic/chat_archive_controller.h"
#include "platform/state/ports.h"

// The history-transfer pages bind it; until then no transfer counts as busy.
const PortDeclaration archiveHistorySyncBusyPort = declarePort(archiveHistorySyncBusyProvider);

const Provider<std::optional<SyncActivityKind>> archiveBusyKindProvider{
    "archiveBusyKind", [](Ref& ref) -> std::optional<SyncActivityKind> {
        if (const std::optional<SyncActivityKind> shell = ref.watch(syncBusyKindProvider)) return shell;
        if (ref.watch(archiveHistorySyncBusyProvider)) return SyncActivityKind::historySync;
        if (ref.watch(chatArchiveExportControllerProvider).phase == ArchiveTaskPhase::running) return SyncActivityKind::archiveExport;
        if (ref.watch(chatArchiveImportControllerProvider).phase == ArchiveTaskPhase::running) return SyncActivityKind::archiveImport;
        return std::nullopt;
    }};

QString archiveBusyTaskLabel(SyncActivityKind kind, const AppLocalizations& l10n)
{
    switch (kind) {
    case SyncActivityKind::historySync: return l10n.syncHistoryEntry();
    case SyncActivityKind::archiveExport: return l10n.archiveExportTitle();
    case SyncActivityKind::archiveImport: return l10n.archiveImportEntry();
    }
    return {};
}

QString archiveBusyMessage(SyncActivityKind kind, const AppLocalizations& l10n)
{
    return l10n.archiveBusyHint(archiveBusyTaskLabel(kind, l10n));
}

const Provider<ArchiveExportOpener> archiveExportOpenerProvider{"archiveExportOpener", [](Ref&) { return ArchiveExportOpener(); }};
const Provider<ArchiveImportOpener> archiveImportOpenerProvider{"archiveImportOpener", [](Ref&) { return ArchiveImportOpener(); }};
