#pragma once
// Whether an incoming message may raise a sound or a desktop notification.

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// Only direct messages from blocked users are blocked; a group message is not.
bool incomingBlockedForNotification(const QSet<QString>& blockedUserIds, const std::optional<QString>& chatType,
                                    const std::optional<QString>& senderId);

bool shouldNotifyIncomingMessage(bool alreadyStored, bool blocked, bool replaying, const std::optional<QString>& ownUserId,
                                 int64_t emittedAtMs, bool muted, int64_t readWatermarkMs,
                                 const std::optional<QString>& senderId);
