#pragma once
// What keeps the archive entry points closed: a history transfer, an export or an import that
// waits or runs, and the text they show then; and the ports through which other features open
// the export and restore pages.
//
//   if (auto kind = scope.read(archiveBusyKindProvider)) showWarning(archiveBusyMessage(*kind, l10n));
//   scope.read(archiveExportOpenerProvider)(this, chatId);

#include "app/core/providers/sync_activity.h"
#include "app/l10n/app_localizations.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The shell's sync activity when it reports one busy; else a history transfer (its hook),
// then a running export, then a running import; none when nothing waits or runs.
extern const Provider<std::optional<SyncActivityKind>> archiveBusyKindProvider;

// "Sync history from another device", "Export chats" or "Restore from archive".
QString archiveBusyTaskLabel(SyncActivityKind kind, const AppLocalizations& l10n);
// "<task> is running — wait for it to finish".
QString archiveBusyMessage(SyncActivityKind kind, const AppLocalizations& l10n);

// Resets the export task and opens its page over context, with chatId preselected when given.
using ArchiveExportOpener = std::function<void(QWidget* context, std::optional<QString> chatId)>;
extern const Provider<ArchiveExportOpener> archiveExportOpenerProvider;
// Resets the restore task and opens its page over context.
using ArchiveImportOpener = std::function<void(QWidget* context)>;
extern const Provider<ArchiveImportOpener> archiveImportOpenerProvider;
