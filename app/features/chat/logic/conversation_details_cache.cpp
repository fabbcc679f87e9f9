/*
 * Keeps one details value per conversation id in a hash that put() fills and get() reads.
 */
#include "app/features/chat/logic/conversation_details_cache.h"

const ConversationDetails& ConversationDetailsCache::put(const QString& chatId, ConversationDetails details)
{
    // The reference points into the hash, so copy it before a later put() can move or replace the
    // entry.
    return *entries_.insert(chatId, std::move(details));
}

std::optional<ConversationDetails> ConversationDetailsCache::get(const QString& chatId) const
{
    auto it = entries_.constFind(chatId);
    if (it == entries_.constEnd()) return std::nullopt;
    return *it;
}

const Provider<std::shared_ptr<ConversationDetailsCache>> conversationDetailsCacheProvider{
    "conversationDetailsCache", [](Ref&) { return std::make_shared<ConversationDetailsCache>(); }};
