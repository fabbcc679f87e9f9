#pragma once
// The open questions of the whole app, earliest deadline first: agent questions from the inbox
// and live permission requests, each until its deadline. The ticker re-evaluates the list
// 50 ms after the nearest deadline and drops questions answered in the open conversation.
//
//   QList<PendingAsk> open = scope.read(pendingAsksProvider);
//   std::optional<PendingAsk> next = nextPendingAskTarget(open, cursor);

#include "app/core/models/chat.h"
#include "app/features/chat/logic/asks/inbox/pending_ask.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

// Counts the deadline passes; one timer at a time, at the nearest deadline + 50 ms.
class AskTicker : public StateNotifier<int> {
public:
    static constexpr int64_t kSlackMs = 50;

    explicit AskTicker(Ref& ref);
    ~AskTicker() override;

private:
    void dispose() override;
    void rearm();
    void watchOpenRoom(const std::optional<QString>& chatId);
    void applyResolved(const QString& chatId, const QMap<QString, QString>& answers);

    Ref ref_;
    TimerHandle timer_;
    ProviderSubscription openRoom_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

extern const NotifierProvider<AskTicker> pendingAskTickerProvider;
extern const Provider<QList<PendingAsk>> pendingAsksProvider;
// Some pending question has a conversation to jump to (the shell's flag).
extern const Provider<bool> pendingAskMarkProvider;

// The question after cursorAskId among those with a conversation, or the first one when the
// cursor is absent, unknown or the last; so repeated jumps cycle in deadline order.
std::optional<PendingAsk> nextPendingAskTarget(const QList<PendingAsk>& asks,
                                               const std::optional<QString>& cursorAskId = std::nullopt);

// Whether the conversation's row shows the pending-question mark: a permission request
// marks any row, an agent question only a non-group conversation with an agent.
bool chatHoldsPendingAsk(const Chat& chat, const QList<PendingAsk>& asks);

// What a row's mark depends on, as the key of its provider.
struct PendingAskRow {
    QString chatId;
    bool isGroup = false;
    bool peerIsAgent = false;

    static PendingAskRow of(const Chat& chat);
    bool operator==(const PendingAskRow&) const = default;
    bool operator<(const PendingAskRow& o) const
    {
        return std::tie(chatId, isGroup, peerIsAgent) < std::tie(o.chatId, o.isGroup, o.peerIsAgent);
    }
};

// The mark of one row; it changes only when the row's answer does, so a row watching it is
// rebuilt only then.
extern const ProviderFamily<bool, PendingAskRow> pendingAskOnRowProvider;
