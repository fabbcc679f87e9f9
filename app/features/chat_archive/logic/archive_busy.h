#pragma once
// What keeps the archive entry points closed: a history transfer, an export or an import that
// waits or runs (its text is history sync's `syncBusyMessage`); and the ports through which
// other features open the export and restore pages.
//
//   if (auto kind = scope.read(archiveBusyKindProvider)) showWarning(syncBusyMessage(*kind));
//   scope.read(archiveExportOpenerProvider)(this, chatId);

#include "app/core/providers/sync_activity.h"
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

// Resets the export task and opens its page over context, with chatId preselected when given.
using ArchiveExportOpener = std::function<void(QWidget* context, std::optional<QString> chatId)>;
extern const Provider<ArchiveExportOpener> archiveExportOpenerProvider;
// Resets the restore task and opens its page over context.
using ArchiveImportOpener = std::function<void(QWidget* context)>;
extern const Provider<ArchiveImportOpener> archiveImportOpenerProvider;
