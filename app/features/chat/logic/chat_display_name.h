#pragma once
// The name a conversation is shown under, and the split of search hits by conversation.
//
//   label->setText(chatDisplayName(chat, appL10n(), remarks.value(peerId)));

#include "app/core/models/chat.h"
#include "app/features/chat/logic/chat_search_results.h"
#include "app/l10n/app_localizations.h"

#include <optional>

// First that applies: the self title for "self", the title, the remark, the peer's nickname,
// the fallback.
QString chatDisplayNameRaw(const Chat& chat, const QString& fallback, const QString& remark, const QString& selfTitle);
// With the catalogue's "Chat" and "Notes to Self".
QString chatDisplayName(const Chat& chat, const AppLocalizations& l10n, const QString& remark = {});

struct PartitionedHits {
    QList<MessageHit> current; // of the open conversation
    QList<MessageHit> rest;
};
// Hits of the open conversation apart from all others; with none open, all are "rest".
PartitionedHits partitionHitsByConversation(const QList<MessageHit>& hits, const std::optional<QString>& openChatId);
