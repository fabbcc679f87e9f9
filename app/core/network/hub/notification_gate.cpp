/*
 * Two checks without state of their own: one derives whether a sender is blocked, the other weighs
 * a blocked flag with the message's remaining circumstances.
 */
#include "app/core/network/hub/notification_gate.h"

bool incomingBlockedForNotification(const QSet<QString>& blockedUserIds, const std::optional<QString>& chatType,
                                    const std::optional<QString>& senderId)
{
    if (blockedUserIds.isEmpty()) return false;
    // A missing chat type counts as direct, so a blocked sender stays silent then too.
    if (chatType.value_or(QStringLiteral("direct")) != QLatin1String("direct")) return false;
    return senderId && !senderId->isEmpty() && blockedUserIds.contains(*senderId);
}

bool shouldNotifyIncomingMessage(bool alreadyStored, bool blocked, bool replaying, const std::optional<QString>& ownUserId,
                                 int64_t emittedAtMs, bool muted, int64_t readWatermarkMs,
                                 const std::optional<QString>& senderId)
{
    if (replaying || !senderId) return false;
    if (ownUserId && *senderId == *ownUserId) return false;
    if (muted || blocked || alreadyStored) return false;
    // Strict comparison: with the watermark at 1000, a message emitted at 1000 stays silent and
    // one at 1001 alerts.
    return readWatermarkMs < emittedAtMs;
}
