#pragma once
// What the conversation list shows: the rows in display order with their index, the paging
// cursor, the loading flags and the user's five local sets. Immutable; change it by copy.

#include "app/core/models/chat.h"
#include "app/core/providers/preferences/chat_local_prefs.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

struct ChatListState {
    struct Changes {
        std::optional<QList<Chat>> items;
        std::optional<bool> loading;
        std::optional<bool> loadingMore;
        std::optional<std::optional<QString>> nextBefore;
        std::optional<bool> hasMore;
        // Always taken as given: a copy that passes no error clears it.
        std::optional<QString> error;
        std::optional<ChatIdSet> pinnedIds;
        std::optional<ChatIdSet> hiddenIds;
        std::optional<ChatIdSet> mutedIds;
        std::optional<ChatIdSet> deletedChatIds;
        std::optional<ChatIdSet> purgedIds;
    };

    ChatListState() = default;
    explicit ChatListState(Changes fields);

    QList<Chat> items;
    QHash<QString, Chat> itemsById; // of several rows with one id, the later is indexed
    bool loading = false;
    bool loadingMore = false;
    std::optional<QString> nextBefore;
    bool hasMore = false;
    std::optional<QString> error;
    ChatIdSet pinnedIds;
    ChatIdSet hiddenIds;
    ChatIdSet mutedIds;
    ChatIdSet deletedChatIds;
    ChatIdSet purgedIds;

    ChatListState copyWith(Changes changes) const;

    // Hidden and not purged, in list order.
    QList<Chat> deletedChats() const;
    const Chat* find(const QString& chatId) const;

    static QHash<QString, Chat> indexOf(const QList<Chat>& items);

    bool operator==(const ChatListState&) const = default;
};
