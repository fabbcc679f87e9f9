#pragma once
// Recall on the conversation's message notifier: the outcome of a recall request, what a
// confirmed recall leaves in the transcript (the notice row with its re-editable text), and
// when the recall action is offered at all.
//
//   Message notice = buildRecallNoticeRow(chatId, original.emittedAt, original.id, nowMs, me, text);
//   if (canReeditRecalled(nowMs, recallNoticeRecalledAt(notice), recallNoticeText(notice))) offerEdit();

#include "app/core/models/message.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "platform/async/completer.h"
#include "platform/time/clock.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// "RecallOutcome.ok"
QString toString(RecallOutcome outcome);

// One recall request awaiting the service's answer, kept under its trace id.
struct RecallAttempt {
    QString targetMessageId;
    Completer<RecallOutcome> outcome;
    TimerHandle watchdog; // armed once the frame is handed over
};

// What a recall leaves for its notice, taken before the request goes out (the message may be
// purged before the answer arrives).
struct RecalledSnapshot {
    QString targetMessageId;
    QString chatId;
    int64_t emittedAt = 0; // now when the message was not in memory
    std::optional<QString> reeditableText;
};

inline constexpr int64_t kRecallWindowMs = 110'000;
inline constexpr int64_t kRecallReeditWindowMs = 120'000;
inline constexpr int64_t kRecallWatchdogMs = 6'000;

// "rn:" + the recalled message's id.
QString recallNoticeRowId(const QString& recalledMessageId);

// The row that takes a recalled own message's place, at the message's own time.
Message buildRecallNoticeRow(const QString& chatId, int64_t emittedAt, const QString& recalledMessageId,
                             int64_t recalledAt, const QString& ownUserId,
                             const std::optional<QString>& reeditableText);

bool isRecallNoticeRow(const Message& message);
std::optional<QString> recallNoticeText(const Message& message);
// 0 unless the notice carries an integer recall time.
int64_t recallNoticeRecalledAt(const Message& message);

// The joined text of a message made only of text fragments, unless it is blank.
std::optional<QString> reeditableTextOf(const Message& message);
// Within 120 s of the recall (a recall time in the future counts as within).
bool canReeditRecalled(int64_t nowMs, int64_t recalledAtMs, const std::optional<QString>& text);

// Own, at least sent, sent at a positive time and at most 110 s ago.
bool canRecallMessage(int64_t sentAtMs, bool atLeastSent, bool own, int64_t nowMs);
// The send still awaits its acknowledgement; an empty client id is never blocked.
bool isRecallOutboxBlocked(const std::optional<QString>& clientMsgId, const QSet<QString>& awaitingAckClientIds);

// Whether the message's menu offers recall now.
bool canOfferRecall(Ref& ref, const Message& message, bool own);
