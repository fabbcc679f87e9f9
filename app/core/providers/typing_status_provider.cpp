/*
 * Turns typing signals into expiry times per chat and user, and clears them by timer. Both apply
 * and sweep prune the map and then call rearm, which keeps a single timer aimed at the earliest
 * expiry left.
 */
#include "app/core/providers/typing_status_provider.h"

#include <algorithm>

namespace {

QMap<QString, int64_t> pruned(const QMap<QString, int64_t>& map, int64_t now)
{
    QMap<QString, int64_t> out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // An entry whose expiry equals now is already over, the same boundary typingUsersIn uses.
        if (it.value() > now) out.insert(it.key(), it.value());
    }
    return out;
}

} // namespace

TypingNotifier::TypingNotifier(std::function<int64_t()> now) : StateNotifier(TypingState{}), now_(std::move(now)) {}

void TypingNotifier::apply(const Envelope& envelope)
{
    const QString chatId = envelope.chatId.value_or(QString());
    const QString senderId = envelope.sender ? envelope.sender->id.value_or(QString()) : QString();
    if (chatId.isEmpty() || senderId.isEmpty()) return;
    const bool typing = json::read<bool>(envelope.payload, "is_typing", false);
    const int64_t now = now_();
    TypingState next{pruned(state().expiries, now)};
    const QString key = keyFor(chatId, senderId);
    if (typing) next.expiries.insert(key, now + kTypingTtlMs);
    else next.expiries.remove(key);
    setState(std::move(next));
    // Must follow setState, because rearm reads the expiries from the published state.
    rearm(now);
}

void TypingNotifier::rearm(int64_t now)
{
    sweep_.cancel();
    if (state().expiries.isEmpty()) return;
    const auto& values = state().expiries;
    const int64_t earliest = *std::min_element(values.cbegin(), values.cend());
    // A signal at 1000 ms expires at 7000 and is swept at about 7050, so the entry is past its
    // expiry when the sweep looks.
    sweep_ = Clock::current().schedule(std::max<int64_t>(0, earliest - now + kSweepSlackMs), [this] { sweep(); });
}

void TypingNotifier::sweep()
{
    const int64_t now = now_();
    QMap<QString, int64_t> left = pruned(state().expiries, now);
    // Pruning only removes entries, so a smaller size is enough to show a change; otherwise
    // listeners are not disturbed.
    if (left.size() < state().expiries.size()) setState(TypingState{std::move(left)});
    rearm(now);
}

QStringList typingUsersIn(const TypingState& state, const QString& chatId, int64_t nowMs)
{
    // The separator is part of the prefix, so chat "c1" does not match the keys of chat "c10".
    const QString prefix = chatId + QStringLiteral("::");
    QStringList out;
    for (auto it = state.expiries.cbegin(); it != state.expiries.cend(); ++it) {
        if (it.key().startsWith(prefix) && it.value() > nowMs) out.push_back(it.key().mid(prefix.size()));
    }
    return out;
}

const NotifierProvider<TypingNotifier> typingStatusProvider{"typingStatus"};
