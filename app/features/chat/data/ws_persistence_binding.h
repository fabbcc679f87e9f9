/*
 * Adapts the chat message repository to the interface through which the hub stores messages. Calls
 * go straight on with their arguments moved, and both batch saves end in the repository's
 * upsertFinalizedMany. The binding watches the repository provider, so the port is replaced
 * whenever the repository is.
 */
#pragma once
// The chat message repository as the hub's persistence port, and the override that binds the
// port to it (none while no database is open).
//
//   ProviderContainer scope({repositoryPersistenceBinding(), ...});

#include "app/core/network/hub/ws_message_persistence.h"
#include "app/features/chat/data/chat_message_repository.h"

class RepositoryPersistence : public WsMessagePersistence {
public:
    // The repository must not be null, as the methods use it unchecked. The adapter shares
    // ownership, so whoever holds the port keeps the repository alive.
    explicit RepositoryPersistence(std::shared_ptr<ChatMessageRepository> repository) : repository_(std::move(repository)) {}
    Task<void> upsertFinalized(Message message) override { return repository_->upsertFinalized(std::move(message)); }
    Task<std::vector<bool>> upsertFinalizedMany(std::vector<Message> messages) override
    {
        return repository_->upsertFinalizedMany(std::move(messages));
    }
    Task<std::vector<bool>> upsertFinalizedManyWith(std::vector<Message> messages, SaveAlongside alongside) override
    {
        return repository_->upsertFinalizedMany(std::move(messages), std::move(alongside));
    }
    Task<bool> existsById(QString messageId) override { return repository_->existsById(std::move(messageId)); }
    Task<QSet<QString>> storedAmong(std::vector<QString> messageIds) override
    {
        return repository_->storedAmong(std::move(messageIds));
    }

private:
    std::shared_ptr<ChatMessageRepository> repository_;
};

inline ProviderOverride repositoryPersistenceBinding()
{
    return wsMessagePersistenceProvider.overrideWith([](Ref& ref) -> std::shared_ptr<WsMessagePersistence> {
        auto repository = ref.watch(chatMessageRepositoryProvider);
        // Returns a null port instead of an adapter around null, which would crash on its first
        // call.
        if (!repository) return nullptr;
        return std::make_shared<RepositoryPersistence>(std::move(repository));
    });
}
