#pragma once
// Search over conversations and stored messages, and a conversation's files page, answered
// from the local message store. Each is released when no screen watches it, so a new query
// starts a fresh search.
//
//   AsyncValue<ChatSearchResults> r = scope.read(chatSearchProvider(query));
//   scope.read(conversationSearchProvider({.chatId = id, .query = q}));

#include "app/core/models/fragment.h"
#include "app/features/chat/logic/chat_search_results.h"
#include "platform/state/state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <tuple>

// What the global search reads of the conversation list: its rows in list order and the ids
// purged locally. Empty until the app binds it to the conversation list state.
struct SearchableChats {
    QList<Chat> items;
    QSet<QString> purgedIds;

    bool operator==(const SearchableChats&) const = default;
};
extern const Provider<SearchableChats> searchableChatsProvider;
// Friend remarks by user id. Empty until the app binds it to the friends' remarks.
extern const Provider<QHash<QString, QString>> searchFriendRemarksProvider;

struct ConversationSearchQuery {
    QString chatId;
    QString query;

    bool operator==(const ConversationSearchQuery&) const = default;
    bool operator<(const ConversationSearchQuery& o) const { return std::tie(chatId, query) < std::tie(o.chatId, o.query); }
};

// One entry of a conversation's files page.
struct ConversationFile {
    MediaFragment fragment;
    QString messageId;
    int64_t emittedAt = 0; // ms
    int positionOfKind = 0; // the place among the message's media of the same kind

    QString name() const { return fragment.name.value_or(QString()); }
    bool operator==(const ConversationFile&) const = default;
};

// Conversations by name (not purged) and up to 60 stored messages, newest first.
extern const FutureProviderFamily<ChatSearchResults, QString> chatSearchProvider;
// The stored messages of one conversation; never any conversations.
extern const FutureProviderFamily<ChatSearchResults, ConversationSearchQuery> conversationSearchProvider;
// Every media fragment with a url of the conversation's newest 1000 media messages.
extern const FutureProviderFamily<QList<ConversationFile>, QString> conversationFilesProvider;
