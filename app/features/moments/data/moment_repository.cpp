/*
 * Builds the moments requests and unpacks their answers. Reading calls take the "data" object out
 * of the answer and pass its rows to the fromJson readers, so a bad shape ends the call with an
 * exception, while the other calls ignore the answer's content. Each coroutine copies the client
 * pointer before it suspends, so a request under way does not depend on the repository still
 * existing.
 */
#include "app/features/moments/data/moment_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"

#include <QRegularExpression>

#include <stdexcept>

namespace {

QString momentPath(const QString& momentId) { return QStringLiteral("/moments/") + encodePathSegment(momentId); }

// The result refers into envelope, so the caller must keep the envelope in a variable for as long
// as it uses the result. A missing "data" is reported as a type error, just like one of the wrong
// type.
const Json& dataObject(const Json& envelope)
{
    const Json* data = json::find(envelope, "data");
    if (!data) throw json::JsonTypeError("data", "object", "null");
    return json::asObject(*data, "data");
}

} // namespace

std::optional<int64_t> momentNumericId(const QString& id)
{
    // toLongLong alone would also accept " 12" or "+12"; the pattern turns these away first. The
    // ok flag then catches digits too large for 64 bits, such as 9223372036854775808.
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+$"));
    if (!decimal.match(id).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong n = id.toLongLong(&ok);
    return ok ? std::optional<int64_t>(n) : std::nullopt;
}

Task<QList<MomentItem>> MomentRepository::fetchFeed(std::optional<int64_t> before)
{
    std::shared_ptr<ApiClient> api = api_;
    HttpQuery query{{QStringLiteral("limit"), QString::number(kPageSize)}};
    if (before) query.append({QStringLiteral("before"), QString::number(*before)});
    const Json envelope = co_await api->get(QStringLiteral("/moments"), std::move(query));
    QList<MomentItem> page;
    const Json& data = dataObject(envelope);
    // An answer without "moments" is an empty page, not an error.
    if (const Json* moments = json::find(data, "moments")) {
        for (const Json& row : json::asArray(*moments, "moments")) page.push_back(MomentItem::fromJson(json::asObject(row, "moments")));
    }
    co_return page;
}

Task<void> MomentRepository::publish(QStringList images, QString text)
{
    std::shared_ptr<ApiClient> api = api_;
    Json imageList = Json::array();
    for (const QString& image : images) imageList.push_back(json::toStd(image));
    // Bodies are built before the co_await, here and below: GCC 12 cannot keep a braced list's
    // array in the coroutine frame.
    Json body = Json::object();
    body["text"] = json::toStd(text);
    body["images"] = std::move(imageList);
    co_await api->post(QStringLiteral("/moments"), std::move(body));
}

Task<void> MomentRepository::deleteMoment(QString momentId)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = momentPath(momentId);
    co_await api->del(path);
}

// The same body is sent whether the heart is being set or taken back. As the call flips the heart,
// repeating it after a lost answer could undo a change that had already reached the service.
Task<void> MomentRepository::react(QString momentId)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = momentPath(momentId) + QStringLiteral("/reactions");
    Json body = Json::object();
    body["emoji"] = "heart";
    co_await api->post(path, std::move(body));
}

Task<CommentItem> MomentRepository::addComment(QString momentId, std::optional<QString> replyToCommentId, QString text)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = momentPath(momentId) + QStringLiteral("/comments");
    Json body{{"text", json::toStd(text)}};
    if (replyToCommentId) {
        // The id is held as text but goes out as a number: "42" is sent as 42. Throwing here,
        // ahead of the post, means a bad target creates no comment.
        const std::optional<int64_t> target = momentNumericId(*replyToCommentId);
        if (!target) throw std::invalid_argument("reply target is not a decimal integer: " + json::toStd(*replyToCommentId));
        body["reply_to_comment_id"] = *target;
    }
    const Json envelope = co_await api->post(path, std::move(body));
    // comment points into envelope, which therefore stays a named local until fromJson has copied
    // the fields out.
    const Json* comment = json::find(dataObject(envelope), "comment");
    if (!comment) throw json::JsonTypeError("comment", "object", "null");
    co_return CommentItem::fromJson(json::asObject(*comment, "comment"));
}

Task<void> MomentRepository::deleteComment(QString commentId, QString momentId)
{
    std::shared_ptr<ApiClient> api = api_;
    // Both ids are encoded separately, so a slash inside one cannot add a path segment.
    const QString path = momentPath(momentId) + QStringLiteral("/comments/") + encodePathSegment(commentId);
    co_await api->del(path);
}

const Provider<std::shared_ptr<MomentRepository>> momentRepositoryProvider{
    "momentRepository", [](Ref& ref) { return std::make_shared<MomentRepository>(ref.watch(apiClientProvider)); }};

const Provider<std::shared_ptr<MomentIgnoreSyncRepository>> momentIgnoreSyncRepositoryProvider{
    "momentIgnoreSyncRepository",
    [](Ref& ref) { return std::make_shared<MomentIgnoreSyncRepository>(ref.watch(apiClientProvider)); }};
