#pragma once
// Puts one history record into a "history.transit" envelope for one other device of the
// signed-in user and hands it to the realtime connection: encrypted for that device while
// encryption is on (nothing goes out when the device has published no keys), the record itself
// as the payload while it is off. Nothing is sent without a signed-in user.
//
//   HistoryTransitSend send = historyTransitSender(scope);   // one per transfer
//   co_await send(HistorySyncCancel{}.toJson(), sourceDeviceId);

#include "platform/async/task.h"
#include "platform/json/json.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>

using HistoryTransitSend = std::function<Task<void>(Json record, QString targetDeviceId)>;

// A sender over the scope's session, encryption switch and connection. It looks the target's
// key bundle up once and keeps it, so a transfer costs one directory look-up, not one per
// message. Message and progress records are queued (a few hundred at most) and go out in
// order in runs, written as frames on a worker and, while encryption is on, with one session
// write for each run; a send of any other record completes once it and everything before it
// reached the connection. Failures of the look-up
// or of encryption reach the send whose record they took down, or else the next send.
HistoryTransitSend historyTransitSender(ProviderContainer& scope);
