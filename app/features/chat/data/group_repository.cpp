/*
 * Builds the REST requests for managing groups and decodes their replies. Every changing call goes
 * through send, which makes the request and translates refusals into ApiException; the
 * announcement listing calls the client directly. Title, description and avatar share one patch
 * helper. Calls that return nothing ignore the reply body, while the others take their result out
 * of the envelope's "data" object.
 */
#include "app/features/chat/data/group_repository.h"

#include "app/core/models/wire_json.h"
#include "app/features/chat/data/conversation_path.h"
#include "app/features/chat/data/service_refusal.h"

namespace {

// The result refers into `envelope`, so the caller must keep the envelope in a variable for as
// long as it uses the conversation.
const Json& conversationIn(const Json& envelope)
{
    return wire::requireObject(wire::requireObject(envelope, "data"), "conversation");
}

GroupAnnouncement announcementIn(const Json& envelope)
{
    return GroupAnnouncement::fromJson(wire::requireObject(wire::requireObject(envelope, "data"), "announcement"));
}

} // namespace

// Runs one request and is the single place where HTTP errors are translated. An HttpError that
// holds a readable refusal leaves as ApiException with the service's code and message; any other
// exception keeps its type.
Task<Json> GroupRepository::send(Method method, QString path, std::optional<Json> body)
{
    // Each request is awaited inside the try block. Returning the task without awaiting it here
    // would let its HttpError surface outside the handler, untranslated.
    try {
        switch (method) {
        case Method::post: co_return co_await api_->post(path, std::move(body));
        case Method::put: co_return co_await api_->put(path, std::move(body));
        // A patch without a body sends an empty object, whereas post and put pass the absent body
        // on.
        case Method::patch: co_return co_await api_->patch(path, body.value_or(Json::object()));
        case Method::del: co_return co_await api_->del(path);
        }
    } catch (const HttpError& error) {
        if (auto refusal = serviceRefusalIn(error)) throw ApiException(refusal->code, refusal->msg);
        // Rethrows the caught exception itself, so the caller still sees the full HttpError.
        throw;
    }
    // Every case above returns, so this is reached only when `method` holds a value outside the
    // enum.
    throw std::logic_error("unknown method");
}

Task<QString> GroupRepository::createGroup(QString title, QList<QString> memberIds)
{
    // The title is added only when there is one, but "member_ids" is always sent, as [] when no
    // members are given.
    Json body{{"type", "group"}};
    if (!title.isEmpty()) body["title"] = json::toStd(title);
    Json members = Json::array();
    for (const QString& id : memberIds) members.push_back(json::toStd(id));
    body["member_ids"] = std::move(members);
    const Json envelope = co_await send(Method::post, QStringLiteral("/conversations"), std::move(body));
    co_return wire::requireText(conversationIn(envelope), "id");
}

// `key` names the field both in the request and in the reply: with "title" and "Team" it sends
// {"title": "Team"} and then reads "title" from the returned conversation. A new single-field
// update needs only another key, provided the service echoes it under the same name.
Task<QString> GroupRepository::patchConversationField(QString chatId, const char* key, QString value)
{
    Json body{{key, json::toStd(value)}};
    const Json envelope = co_await send(Method::patch, conversationPath(chatId), std::move(body));
    // Only the field may be missing from the reply; "data" and "conversation" are still required.
    // `value` must not be moved into the body above, because it is the fallback here.
    co_return wire::optText(conversationIn(envelope), key).value_or(value);
}

Task<QString> GroupRepository::updateGroupTitle(QString chatId, QString title)
{
    co_return co_await patchConversationField(std::move(chatId), "title", std::move(title));
}

Task<QString> GroupRepository::updateGroupDescription(QString chatId, QString description)
{
    co_return co_await patchConversationField(std::move(chatId), "description", std::move(description));
}

Task<QString> GroupRepository::updateGroupAvatar(QString chatId, QString avatarUrl)
{
    co_return co_await patchConversationField(std::move(chatId), "avatar_url", std::move(avatarUrl));
}

Task<void> GroupRepository::setMemberAddPolicy(QString chatId, QString policy)
{
    Json body{{"member_add_policy", json::toStd(policy)}};
    co_await send(Method::patch, conversationPath(chatId), std::move(body));
}

Task<void> GroupRepository::setMyGroupNickname(QString chatId, QString nickname)
{
    Json body{{"group_nickname", json::toStd(nickname)}};
    co_await send(Method::put, conversationPath(chatId) + QStringLiteral("/my-nickname"), std::move(body));
}

Task<void> GroupRepository::addMember(QString chatId, QString userId)
{
    Json body{{"user_id", json::toStd(userId)}};
    co_await send(Method::post, conversationPath(chatId) + QStringLiteral("/members"), std::move(body));
}

Task<void> GroupRepository::removeMember(QString chatId, QString userId)
{
    // The user id is encoded as one path segment, so a "/" inside it cannot split the path and
    // address another resource.
    co_await send(Method::del, conversationPath(chatId) + QStringLiteral("/members/") + encodePathSegment(userId));
}

Task<void> GroupRepository::setMemberRole(QString chatId, QString userId, QString role)
{
    Json body{{"role", json::toStd(role)}};
    co_await send(Method::put,
                  conversationPath(chatId) + QStringLiteral("/members/") + encodePathSegment(userId) + QStringLiteral("/role"),
                  std::move(body));
}

Task<void> GroupRepository::leaveGroup(QString chatId)
{
    co_await send(Method::post, conversationPath(chatId) + QStringLiteral("/leave"));
}

Task<void> GroupRepository::dissolveGroup(QString chatId)
{
    // Deletes the conversation resource itself, for the whole group; leaveGroup instead posts to a
    // path beneath it.
    co_await send(Method::del, conversationPath(chatId));
}

Task<GroupAnnouncement> GroupRepository::createAnnouncement(QString chatId, QString content)
{
    Json body{{"content", json::toStd(content)}};
    const Json envelope =
        co_await send(Method::post, conversationPath(chatId) + QStringLiteral("/announcements"), std::move(body));
    co_return announcementIn(envelope);
}

Task<GroupAnnouncement> GroupRepository::editAnnouncement(QString chatId, QString announcementId, QString content)
{
    Json body{{"content", json::toStd(content)}};
    const Json envelope = co_await send(
        Method::patch, conversationPath(chatId) + QStringLiteral("/announcements/") + encodePathSegment(announcementId),
        std::move(body));
    co_return announcementIn(envelope);
}

Task<void> GroupRepository::deleteAnnouncement(QString chatId, QString announcementId)
{
    co_await send(Method::del,
                  conversationPath(chatId) + QStringLiteral("/announcements/") + encodePathSegment(announcementId));
}

Task<std::vector<GroupAnnouncement>> GroupRepository::listAnnouncements(QString chatId)
{
    const Json envelope = co_await api_->get(conversationPath(chatId) + QStringLiteral("/announcements"));
    const Json* data = json::find(envelope, "data");
    // A reply without "data" counts as no announcements, unlike in create and edit, where the
    // announcement is required.
    if (!data) co_return std::vector<GroupAnnouncement>{};
    co_return json::readList(json::asObject(*data, "data"), "announcements",
                             [](const Json& a) { return GroupAnnouncement::fromJson(a); });
}
