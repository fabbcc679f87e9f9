#pragma once
// Who is typing in which conversation, and until when. Entries expire by themselves 6000 ms
// after the last signal; readers still check the expiry, since the sweep runs up to 50 ms late.
//
//   bool typing = typingActiveIn(scope.read(typingStatusProvider), chatId, Clock::current().nowMs());

#include "app/core/models/envelope.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QMap>
#include <QString>

#include <functional>

struct TypingState {
    // chat id + "::" + user id -> expiry in ms since the epoch.
    QMap<QString, int64_t> expiries;
    bool operator==(const TypingState&) const = delete;
};

class TypingNotifier : public StateNotifier<TypingState> {
public:
    static constexpr int64_t kTypingTtlMs = 6000;
    static constexpr int64_t kSweepSlackMs = 50;

    explicit TypingNotifier(std::function<int64_t()> now = [] { return Clock::current().nowMs(); });

    // One "typing.update" frame; a non-bool "is_typing" raises json::JsonTypeError.
    void apply(const Envelope& envelope);

    static QString keyFor(const QString& chatId, const QString& userId) { return chatId + QStringLiteral("::") + userId; }

private:
    void dispose() override { sweep_.cancel(); }
    void rearm(int64_t now);
    void sweep();

    std::function<int64_t()> now_;
    TimerHandle sweep_;
};

// The users typing in a conversation at `nowMs`.
QStringList typingUsersIn(const TypingState& state, const QString& chatId, int64_t nowMs);

extern const NotifierProvider<TypingNotifier> typingStatusProvider;
