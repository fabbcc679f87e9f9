#include "app/features/contacts/data/friends_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/json/json.h"

namespace {

// The records under listKey of the envelope's data: data absent or an object, the list absent
// or an array of objects; any other shape throws json::JsonTypeError and no partial list is kept.
template <typename Fn> auto readEnvelopeList(const Json& envelope, std::string_view listKey, Fn reader)
{
    QList<decltype(reader(std::declval<const Json&>()))> out;
    const Json* data = json::find(envelope, "data");
    if (!data) return out;
    json::asObject(*data, "data");
    for (auto& item : json::readList(*data, listKey, reader)) out.push_back(std::move(item));
    return out;
}

} // namespace

Task<QList<Friendship>> FriendsRepository::fetchFriends()
{
    std::shared_ptr<ApiClient> api = api_;
    const Json envelope = co_await api->get(QStringLiteral("/friendships"));
    co_return readEnvelopeList(envelope, "friends", [](const Json& j) { return Friendship::fromJson(j); });
}

Task<void> FriendsRepository::setRemark(QString userId, QString remark)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = QStringLiteral("/friendships/") + encodePathSegment(userId) + QStringLiteral("/remark");
    Task<Json> putting = api->put(path, Json{{"remark", remark.toStdString()}});
    co_await std::move(putting);
}

const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider{
    "friendsRepository", [](Ref& ref) { return std::make_shared<FriendsRepository>(ref.watch(apiClientProvider)); }};
