#pragma once
// What the root widget needs of the conversation list, which lives in the chat feature: the
// badge total and the blocked conversations (both without the blocked peers' chats), a reload,
// and marking one conversation read. Unbound, the list is empty and the calls do nothing.

#include "platform/async/task.h"
#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <functional>

struct RootChatSummary {
    int64_t unreadTotal = 0;
    QSet<QString> blockedChatIds;
    bool operator==(const RootChatSummary&) const = default;
};

struct RootChatListActions {
    std::function<void()> load;
    std::function<Task<void>(QString chatId)> markChatRead;
};

inline const Provider<RootChatSummary> rootChatSummaryProvider{"rootChatSummary",
                                                               [](Ref&) { return RootChatSummary{}; }};
inline const PortDeclaration rootChatSummaryPort = declarePort(rootChatSummaryProvider);
inline const Provider<RootChatListActions> rootChatListActionsProvider{"rootChatListActions",
                                                                       [](Ref&) { return RootChatListActions{}; }};
inline const PortDeclaration rootChatListActionsPort = declarePort(rootChatListActionsProvider, PORT_MEMBER(RootChatListActions, load), PORT_MEMBER(RootChatListActions, markChatRead));
