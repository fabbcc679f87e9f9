#pragma once
// Whether a group's announcement banner shows: it has announcements and the user dismissed
// (in the one per-user store of dismissals) a revision below the group's current one. The
// chat room, the group pages and the launcher record dismissals in that same store, so one
// place's dismissal hides the banner everywhere at once.
//
//   bool show = scope.read(groupAnnouncementBannerVisibleProvider(chatId));

#include "platform/state/state.h"

#include <QString>

#include <cstdint>

// At least one announcement and a dismissal (0 when none) below the current revision.
bool groupAnnouncementBannerVisible(int64_t currentRevision, int64_t dismissedRevision, qsizetype announcementCount);

// Disposed when no longer watched; recomputed only for the group's own dismissal.
extern const ProviderFamily<bool, QString> groupAnnouncementBannerVisibleProvider;
