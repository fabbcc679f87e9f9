/*
 * Picks the localised name of a running chat-data task and puts it into the sentence that says it
 * is busy.
 */
#include "app/features/history_sync/logic/sync_busy_texts.h"

#include "app/l10n/app_localizations.h"

QString syncBusyTaskLabel(SyncActivityKind kind)
{
    const AppLocalizations& l10n = appL10n();
    switch (kind) {
    case SyncActivityKind::historySync: return l10n.syncHistoryEntry();
    case SyncActivityKind::archiveExport: return l10n.archiveExportTitle();
    case SyncActivityKind::archiveImport: return l10n.archiveImportEntry();
    }
    // Reached only by a value outside the three kinds.
    return QString();
}

QString syncBusyMessage(SyncActivityKind kind) { return appL10n().archiveBusyHint(syncBusyTaskLabel(kind)); }
