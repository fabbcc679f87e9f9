#pragma once
// History transfer in the app's scope: one requester for the app's life, and a source and a
// store of arriving messages while the per-user database is open (none otherwise). The root
// hands the three to the realtime hub whenever one changes.
//
//   scope.read(historySyncControllerProvider.notifier)->beginRequest(own, source);
//   retryHistorySync(scope);

#include "app/features/history_sync/logic/history_sync_pusher.h"
#include "app/features/history_sync/logic/history_sync_receiver.h"
#include "app/features/history_sync/logic/history_sync_requester.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <memory>

extern const NotifierProvider<HistorySyncRequester> historySyncControllerProvider;
extern const Provider<std::shared_ptr<LocalHistoryPusher>> historySyncPusherProvider;
extern const Provider<std::shared_ptr<HistoryMessageStore>> historySyncReceiverProvider;
// Where the source asks its user; bound by the screens. Unbound: every request is refused.
extern const Provider<HistorySyncConsentAsker> historySyncConsentAskerProvider;

// Asks the same source again when the state names one (after an error or a cancel); does
// nothing while idle.
Task<void> retryHistorySync(ProviderContainer& scope);
