/*
 * Turns profile and conversation operations into REST calls on a shared client and unpacks the
 * "data" object of the replies that are used. Opening a conversation is one POST whose reply
 * carries the id, while finding an existing one walks the paged list and creates nothing.
 */
#include "app/features/profile/data/profile_repository.h"

#include "app/core/models/wire_json.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/log/logger.h"

namespace {

// Reads data.conversation.id, the shape both POST calls below rely on; a missing level fails
// instead of giving an empty id.
QString conversationIdOf(const Json& envelope)
{
    const Json& data = wire::requireObject(envelope, "data");
    return wire::requireText(wire::requireObject(data, "conversation"), "id");
}

Json directBody(const QString& peerId)
{
    Json body = Json::object();
    body["peer_id"] = json::toStd(peerId);
    return body;
}

} // namespace

// The id is taken by value, so the coroutine keeps its own copy while suspended.
Task<QString> ProfileRepository::ensureDirectConversation(QString peerId)
{
    const Json envelope = co_await api_->post(QStringLiteral("/conversations/direct"), directBody(peerId));
    co_return conversationIdOf(envelope);
}

Task<QString> ProfileRepository::ensureSelfConversation()
{
    const Json envelope = co_await api_->post(QStringLiteral("/conversations/self"));
    co_return conversationIdOf(envelope);
}

Task<std::optional<QString>> ProfileRepository::findDirectConversationId(QString peerId)
{
    std::optional<QString> cursor;
    // The cap ends the walk even if the service keeps sending cursors: 20 pages of 100 ask for at
    // most 2000 conversations, and a peer beyond them is reported as none.
    for (int pages = 0; pages < kMaxPages; ++pages) {
        HttpQuery query{{QStringLiteral("limit"), QString::number(kPageSize)}};
        if (cursor && !cursor->isEmpty()) query.append({QStringLiteral("before"), *cursor});
        const Json envelope = co_await api_->get(QStringLiteral("/conversations"), query);
        const Json& data = wire::requireObject(envelope, "data");
        const Json* list = json::find(data, "conversations");
        // A page without a list counts as empty, and its cursor is still followed.
        if (list && list->is_array()) {
            for (const Json& entry : *list) {
                // An entry without a type is taken as direct.
                if (!entry.is_object() || wire::text(entry, "type", QStringLiteral("direct")) != u"direct") continue;
                const Json* peer = json::find(entry, "peer");
                if (peer && peer->is_object() && wire::optAnyText(*peer, "id") == peerId)
                    co_return wire::optAnyText(entry, "id");
            }
        }
        // Copied out as text, because data points into an envelope that ends with this turn of the
        // loop.
        cursor = wire::optText(data, "next_before");
        // A missing and an empty cursor both mean the last page.
        if (!cursor || cursor->isEmpty()) break;
    }
    debugPrint("[profile] no direct conversation found for " + peerId.toStdString() + " after pagination");
    co_return std::nullopt;
}

Task<void> ProfileRepository::updateMe(ProfileUpdate update)
{
    Json body = Json::object();
    wire::putOpt(body, "nickname", update.nickname);
    wire::putOpt(body, "bio", update.bio);
    wire::putOpt(body, "avatar_url", update.avatarUrl);
    wire::putOpt(body, "locale", update.locale);
    co_await api_->patch(QStringLiteral("/users/me"), std::move(body));
}

Task<Json> ProfileRepository::fetchMe()
{
    const Json envelope = co_await api_->get(QStringLiteral("/users/me"));
    // The returned object is a copy, so it outlives the local envelope.
    co_return wire::requireObject(envelope, "data");
}

const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider{
    "profileRepository", [](Ref& ref) { return std::make_shared<ProfileRepository>(ref.watch(apiClientProvider)); }};
