#pragma once
// The service path of one conversation, its id percent-encoded.

#include "app/core/network/path_segment.h"

#include <QString>

inline QString conversationPath(const QString& chatId)
{
    return QStringLiteral("/conversations/") + encodePathSegment(chatId);
}
