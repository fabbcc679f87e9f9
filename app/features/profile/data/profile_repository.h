#pragma once
// The REST calls that find or create the signed-in user's one-to-one conversations: with a
// peer, and with themself. Stateless; every failure reaches the caller unchanged.
//
//   QString id = co_await scope.read(profileRepositoryProvider)->ensureDirectConversation(peerId);

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <memory>
#include <optional>

class ApiClient;

class ProfileRepository {
public:
    static constexpr int kMaxPages = 20;
    static constexpr int kPageSize = 100;

    explicit ProfileRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // POST "/conversations/direct": the service creates it when missing.
    Task<QString> ensureDirectConversation(QString peerId);
    // The direct conversation with the peer on the first 20 pages of 100, or none.
    Task<std::optional<QString>> findDirectConversationId(QString peerId);
    // POST "/conversations/self".
    Task<QString> ensureSelfConversation();

private:
    std::shared_ptr<ApiClient> api_;
};

extern const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider;
