#pragma once
// Conversation details per conversation, fetched while watched and kept in the cache; the
// "gone" flag of a conversation the service no longer has; group display names.
//
//   std::optional<ConversationDetails> d = watchConversationDetails(ref, chatId);
//   QString shown = effectiveGroupName(watchGroupNickname(ref, chatId, userId), profileName);

#include "app/features/chat/logic/conversation_details_cache.h"

#include <QList>
#include <QString>

#include <optional>

// The service's code for a conversation that no longer exists.
inline constexpr int64_t kConversationGoneCode = 19001;

// GET "/conversations/{id}"; fills the cache. Released when nothing watches it.
extern const FutureProviderFamily<ConversationDetails, QString> conversationDetailsProvider;
// True while the details fetch failed with the "gone" code.
extern const ProviderFamily<bool, QString> conversationGoneProvider;

// The fetched details, else (loading or failed) the cached ones, read without watching.
std::optional<ConversationDetails> watchConversationDetails(const Ref& ref, const QString& chatId);
// The member's group nickname; empty when unknown or not a member.
QString watchGroupNickname(const Ref& ref, const QString& chatId, const QString& userId);

// Owners, then admins, then everyone else, each group in input order. Roles compare exactly.
QList<ConversationParticipant> sortParticipantsByRole(const QList<ConversationParticipant>& participants);
// The trimmed nickname when it is not empty, else the display name.
QString effectiveGroupName(const QString& groupNickname, const QString& displayName);
