#pragma once
// The texts an entry shows instead of starting a chat-data task while another one runs.
//
//   if (auto busy = scope.read(syncBusyKindProvider)) hint->setText(syncBusyMessage(*busy));

#include "app/core/providers/sync_activity.h"

#include <QString>

// "Sync history from another device", "Export chats" or "Restore from archive".
QString syncBusyTaskLabel(SyncActivityKind kind);
// The label followed by " is running — wait for it to finish" (in the active language).
QString syncBusyMessage(SyncActivityKind kind);
