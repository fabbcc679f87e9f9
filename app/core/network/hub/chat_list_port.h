#pragma once
// What the hub needs of the conversation list: a few sets of its state and the operations it
// triggers. The list's notifier implements it; none until bound, and the hub then skips the step.

#include "app/core/models/fragment.h"
#include "platform/async/task.h"
#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ChatListPort {
public:
    virtual ~ChatListPort() = default;

    virtual QSet<QString> mutedIds() const = 0;
    virtual QSet<QString> deletedChatIds() const = 0;
    // The listed conversation's title, else its peer's nickname; empty when not listed.
    virtual QString conversationTitle(const QString& chatId) const = 0;

    // Reloads the first page; the hub does not wait.
    virtual void load() = 0;
    virtual void resyncReadsOnReconnect() = 0;
    virtual Task<void> onReplayDone() = 0;
    virtual Task<void> onIncomingMessage(QString chatId, int64_t emittedAtMs, QString preview, QString senderId,
                                         std::vector<MentionFragment> mentions, std::optional<QString> chatType,
                                         bool isReplay) = 0;
    virtual Task<void> markChatRead(QString chatId) = 0;
    virtual Task<void> applyRemoteRead(QString chatId, int64_t lastReadMs) = 0;
    virtual void markChatDeleted(const QString& chatId) = 0;
    virtual Task<void> refreshChatMetadata(QString chatId) = 0;
    virtual Task<void> reconcileGroupMembership(QString chatId) = 0;
};

inline const Provider<std::shared_ptr<ChatListPort>> chatListPortProvider{
    "chatListPort", [](Ref&) { return std::shared_ptr<ChatListPort>(); }};
inline const PortDeclaration chatListPortDeclared = declarePort(chatListPortProvider);
