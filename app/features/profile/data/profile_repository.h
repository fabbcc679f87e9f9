#pragma once
// The REST calls on the signed-in user's own record and their one-to-one conversations: with a
// peer, and with themself. Stateless; every failure reaches the caller unchanged.
//
//   QString id = co_await scope.read(profileRepositoryProvider)->ensureDirectConversation(peerId);
//   co_await repository->updateMe({.locale = QStringLiteral("en")});

#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QString>

#include <memory>
#include <optional>

class ApiClient;

// The fields of one own-profile update; only those given are sent, an empty text included.
struct ProfileUpdate {
    std::optional<QString> nickname;
    std::optional<QString> bio;
    std::optional<QString> avatarUrl;
    std::optional<QString> locale;
};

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
    // PATCH "/users/me" with "nickname", "bio", "avatar_url", "locale" in that order, as given.
    Task<void> updateMe(ProfileUpdate update);
    // GET "/users/me": the record as the service sent it; anything but an object fails.
    Task<Json> fetchMe();

private:
    std::shared_ptr<ApiClient> api_;
};

extern const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider;
