#pragma once
// The last details fetched per conversation, for readers that cannot wait (delivery, the group
// avatar) and for screens while a fetch runs or after it failed. Entries are only overwritten.

#include "app/features/chat/logic/conversation_details.h"
#include "platform/state/state.h"

#include <QHash>

#include <memory>
#include <optional>

class ConversationDetailsCache {
public:
    const ConversationDetails& put(const QString& chatId, ConversationDetails details);
    std::optional<ConversationDetails> get(const QString& chatId) const;

private:
    QHash<QString, ConversationDetails> entries_;
};

// One empty cache per scope, for the whole run.
extern const Provider<std::shared_ptr<ConversationDetailsCache>> conversationDetailsCacheProvider;
