#pragma once
// Where the transcript's centre line falls, how many new messages wait below the view, and
// which message opens the unread run on entry. Ids compare by code units ("m10" < "m9").

#include "app/core/models/message.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

qsizetype historySplitIndex(const QList<Message>& messages, std::optional<int64_t> markerTime,
                            const std::optional<QString>& markerId);
int newUnreadBelow(const QList<Message>& messages, const std::optional<QString>& anchorId, const QString& ownUserId,
                   const QSet<QString>& seenIds);
std::optional<QString> firstUnreadMsgId(const QList<Message>& messages, const QString& ownUserId, int64_t watermarkMs);
