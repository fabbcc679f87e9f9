#pragma once
// Group management over the REST API: creating a group, its title, description, avatar and
// member-add policy, the user's nickname in it, members and their roles, leaving, dissolving,
// and announcements.
//
//   QString id = co_await groups.createGroup("Team", {"u2", "u3"});
//   co_await groups.setMemberRole(id, "u2", "admin");
//
// Every call but listAnnouncements turns an HTTP error whose body carries a text "msg" into
// ApiException(code, msg); other transport errors and service errors pass unchanged.

#include "app/features/chat/data/group_announcement.h"
#include "app/core/network/api_client.h"

#include <QList>
#include <QString>

#include <vector>

class GroupRepository {
public:
    explicit GroupRepository(ApiClient& api) : api_(&api) {}

    // The new conversation's id; an empty title is not sent.
    Task<QString> createGroup(QString title, QList<QString> memberIds);
    // Each returns the value the service stored, or the sent one when it echoes none.
    Task<QString> updateGroupTitle(QString chatId, QString title);
    Task<QString> updateGroupDescription(QString chatId, QString description);
    Task<QString> updateGroupAvatar(QString chatId, QString avatarUrl);
    // "all_members" or "owner_only".
    Task<void> setMemberAddPolicy(QString chatId, QString policy);
    Task<void> setMyGroupNickname(QString chatId, QString nickname);
    Task<void> addMember(QString chatId, QString userId);
    Task<void> removeMember(QString chatId, QString userId);
    // "owner", "admin" or "member".
    Task<void> setMemberRole(QString chatId, QString userId, QString role);
    Task<void> leaveGroup(QString chatId);
    Task<void> dissolveGroup(QString chatId);

    Task<GroupAnnouncement> createAnnouncement(QString chatId, QString content);
    Task<GroupAnnouncement> editAnnouncement(QString chatId, QString announcementId, QString content);
    Task<void> deleteAnnouncement(QString chatId, QString announcementId);
    // In the service's order; every error passes unchanged.
    Task<std::vector<GroupAnnouncement>> listAnnouncements(QString chatId);

private:
    enum class Method { post, put, patch, del };
    Task<Json> send(Method method, QString path, std::optional<Json> body = std::nullopt);
    Task<QString> patchConversationField(QString chatId, const char* key, QString value);

    ApiClient* api_;
};
