/*
 * Each call builds a path, awaits the API client and either reads a list out of the reply's
 * envelope or drops the reply, since for writes only failure matters. Lists go through
 * readEnvelopeList with a reader for one record, and both request lists share fetchRequestList.
 * Errors pass to the caller as they come, except in setRemark, which runs them through
 * throwFromEnvelope first. The methods share nothing but the client pointer.
 */
#include "app/features/contacts/data/friends_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/http/http_types.h"
#include "platform/json/json.h"

#include <exception>

namespace {

constexpr int kSearchLimit = 20;

// The records under listKey of the envelope's data: data absent or an object, the list absent
// or an array of objects; any other shape throws json::JsonTypeError and no partial list is kept.
template <typename Fn> auto readEnvelopeList(const Json& envelope, std::string_view listKey, Fn reader)
{
    // The element type is taken from what the reader returns, so a new kind of list needs only a
    // new reader.
    QList<decltype(reader(std::declval<const Json&>()))> out;
    const Json* data = json::find(envelope, "data");
    if (!data) return out;
    json::asObject(*data, "data");
    for (auto& item : json::readList(*data, listKey, reader)) out.push_back(std::move(item));
    return out;
}

// Takes the code as an integer or as decimal text, so 403 and "403" both give 403. Anything else,
// such as 1.5, "abc" or null, gives 0 because the empty or unreadable text fails to parse.
int64_t envelopeCode(const Json& code)
{
    if (code.is_number_integer()) return code.get<int64_t>();
    bool ok = false;
    const qlonglong parsed = (code.is_string() ? json::toQString(code.get<std::string>()) : QString()).toLongLong(&ok);
    return ok ? parsed : 0;
}

// The failed write's envelope as ApiException when its body has a text "msg"; otherwise the
// error goes on unchanged.
[[noreturn]] void throwFromEnvelope(std::exception_ptr failure)
{
    // Rethrowing is how the stored error's type is found. An error other than HttpError matches no
    // handler here and leaves the function unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& e) {
        if (e.response()) {
            const std::optional<Json> body = e.response()->json();
            if (body && body->is_object()) {
                const Json* msg = json::find(*body, "msg");
                if (msg && msg->is_string()) {
                    const Json* code = json::find(*body, "code");
                    // A missing code still gives an ApiException, with code 0; it is the text
                    // "msg" that decides.
                    throw ApiException(code ? envelopeCode(*code) : 0, json::toQString(msg->get<std::string>()));
                }
            }
        }
        // Reached when there is no response, the body is not a JSON object, or "msg" is absent or
        // not text.
        throw;
    }
}

} // namespace

Task<QList<Friendship>> FriendsRepository::fetchFriends()
{
    // The copy lives in the coroutine's frame and keeps the client alive while the call is
    // suspended, even if the repository is destroyed meanwhile. For that to hold, code after the
    // await must not touch members; the other calls follow the same pattern.
    std::shared_ptr<ApiClient> api = api_;
    const Json envelope = co_await api->get(QStringLiteral("/friendships"));
    co_return readEnvelopeList(envelope, "friends", [](const Json& j) { return Friendship::fromJson(j); });
}

// The path is taken by value so that the coroutine owns it across the await; a reference to the
// callers' temporary string could dangle.
Task<QList<FriendRequest>> FriendsRepository::fetchRequestList(QString path)
{
    std::shared_ptr<ApiClient> api = api_;
    const Json envelope = co_await api->get(path);
    co_return readEnvelopeList(envelope, "requests", [](const Json& j) { return FriendRequest::fromJson(j); });
}

Task<QList<FriendRequest>> FriendsRepository::fetchRequests()
{
    return fetchRequestList(QStringLiteral("/friendships/requests/incoming"));
}

Task<QList<FriendRequest>> FriendsRepository::fetchOutgoingRequests()
{
    return fetchRequestList(QStringLiteral("/friendships/requests/outgoing"));
}

Task<QList<SearchResult>> FriendsRepository::searchUsers(QString query)
{
    std::shared_ptr<ApiClient> api = api_;
    const HttpQuery params{{QStringLiteral("q"), query}, {QStringLiteral("limit"), QString::number(kSearchLimit)}};
    const Json envelope = co_await api->get(QStringLiteral("/users/search"), params);
    co_return readEnvelopeList(envelope, "users", [](const Json& j) { return SearchResult::fromJson(j); });
}

Task<void> FriendsRepository::sendRequest(QString userId, QString greeting)
{
    std::shared_ptr<ApiClient> api = api_;
    // Goes through postIdempotent, unlike accept and reject, which use plain post.
    Task<Json> posting = api->postIdempotent(QStringLiteral("/friendships"),
                                             Json{{"user_id", json::toStd(userId)}, {"greeting", json::toStd(greeting)}});
    co_await std::move(posting);
}

Task<void> FriendsRepository::acceptRequest(QString requestId)
{
    std::shared_ptr<ApiClient> api = api_;
    // Encoding keeps an id with a character such as "/" within its own segment, so it can't change
    // which endpoint is called.
    const QString path = QStringLiteral("/friendships/requests/") + encodePathSegment(requestId) + QStringLiteral("/accept");
    Task<Json> posting = api->post(path);
    co_await std::move(posting);
}

Task<void> FriendsRepository::rejectRequest(QString requestId)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = QStringLiteral("/friendships/requests/") + encodePathSegment(requestId) + QStringLiteral("/reject");
    Task<Json> posting = api->post(path);
    co_await std::move(posting);
}

Task<void> FriendsRepository::setRemark(QString userId, QString remark)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = QStringLiteral("/friendships/") + encodePathSegment(userId) + QStringLiteral("/remark");
    // The error is carried out of the handler and sorted afterwards. The path is built before the
    // try, so an id refused by the encoder fails directly and never reaches throwFromEnvelope.
    std::exception_ptr failure;
    try {
        Task<Json> putting = api->put(path, Json{{"remark", remark.toStdString()}});
        co_await std::move(putting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throwFromEnvelope(failure);
}

Task<void> FriendsRepository::deleteFriend(QString userId)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = QStringLiteral("/friendships/") + encodePathSegment(userId);
    Task<Json> deleting = api->del(path);
    co_await std::move(deleting);
}

// Watching the client means a changed client brings a new repository; holders of the earlier one
// keep using the earlier client.
const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider{
    "friendsRepository", [](Ref& ref) { return std::make_shared<FriendsRepository>(ref.watch(apiClientProvider)); }};
