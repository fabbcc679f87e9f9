/*
 * Speaks the server's JSON protocol for agents: activation, token refresh, conversations, group
 * data, uploads and the social calls. Requests accept whatever HTTP status comes back, and success
 * is judged by the "code" in the reply's envelope, with failures raised as AgentConnectException.
 * AgentConnectApi::send performs a request and parses the reply, and call adds the envelope check
 * and unwraps "data". BoundSocialApi pairs one token with a shared AgentConnectApi and builds its
 * methods on call, send and nicknameOf. The small JSON readers at the top tolerate missing or
 * mistyped fields, so a sparse reply gives defaults instead of an error.
 */
#include "app/features/local_agents/data/agent_connect_api.h"

#include "app/core/network/env.h"
#include "app/core/network/path_segment.h"
#include "app/core/utils/display_name.h"
#include "platform/http/http_client.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <set>

namespace {

constexpr int64_t kConnectTimeoutMs = 15'000;
constexpr int64_t kReceiveTimeoutMs = 30'000;
// Applies to the two uploads, whose bodies can be far larger than the JSON ones; uploadMedia sets
// it on its own client and uploadImage on the single request.
constexpr int64_t kUploadSendTimeoutMs = 90'000;
constexpr int kMaxMemberLookups = 60;
constexpr int kMaxNicknameLookups = 20;

// The fallback replaces a missing or non-text value but not an empty one: with fallback "direct",
// {"type": ""} still gives the empty text.
QString agentText(const Json& j, const char* key, const QString& fallback = {})
{
    const Json* v = json::find(j, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : fallback;
}

// Keeps an absent or non-text field apart from an empty one, which agentText without a fallback
// would merge.
std::optional<QString> agentTextOpt(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

QString nonEmptyOr(const QString& value, const QString& fallback)
{
    return value.isEmpty() ? fallback : value;
}

// Ids as text: a number becomes its decimal text, a missing id the empty text.
QString agentIdText(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v) return {};
    if (v->is_string()) return QString::fromStdString(v->get<std::string>());
    if (v->is_number_integer()) return QString::number(v->get<int64_t>());
    if (v->is_number_unsigned()) return QString::number(v->get<uint64_t>());
    // A float keeps its JSON spelling, so an id sent as 12.0 becomes "12.0" and does not equal the
    // id "12".
    if (v->is_number_float()) return QString::fromStdString(v->dump());
    return {};
}

// Rounds toward zero: 2.9 gives 2 and -2.9 gives -2. Integers are read directly instead of through
// the double, which could not hold values above 2^53 exactly.
std::optional<int64_t> truncatedNumber(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    // Converting an infinity or NaN to an integer is undefined in C++, so these count as no
    // number.
    if (!std::isfinite(d)) return std::nullopt;
    return v->is_number_float() ? static_cast<int64_t>(std::trunc(d)) : v->get<int64_t>();
}

// A success is an object whose "code" is a number that truncates to 0.
bool envelopeSucceeded(const std::optional<Json>& body)
{
    if (!body) return false;
    const Json* code = json::find(*body, "code");
    if (!code || !code->is_number()) return false;
    // A code of 0 or 0.4 passes and 1 fails; the text "0" was already turned down above because it
    // is not a number.
    return std::trunc(code->get<double>()) == 0;
}

std::optional<int64_t> envelopeNumber(const std::optional<Json>& body)
{
    if (!body) return std::nullopt;
    return truncatedNumber(*body, "code");
}

// The pointer leads into the given body, so that body must stay alive and unchanged while the
// result is used. Callers keep it as a local, which a coroutine preserves across co_await. A
// "data" that is a list or text counts as absent.
const Json* dataObject(const std::optional<Json>& body)
{
    if (!body) return nullptr;
    const Json* data = json::find(*body, "data");
    return data && data->is_object() ? data : nullptr;
}

// Builds the exception and leaves the throw to the caller. With useMsg false the server's own text
// is ignored and the fallback shown, but the numeric code is still passed on. An empty "msg" also
// yields the fallback.
AgentConnectException envelopeFailure(const std::optional<Json>& body, const QString& fallback, bool useMsg = true)
{
    QString msg = fallback;
    if (useMsg && body) {
        if (const std::optional<QString> m = agentTextOpt(*body, "msg"); m && !m->isEmpty()) msg = *m;
    }
    return AgentConnectException(msg, envelopeNumber(body));
}

// Returns a pointer into j, not a copy, and treats a value of the wrong type like a missing one;
// listAt does the same for arrays.
const Json* objectAt(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* listAt(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    return v && v->is_array() ? v : nullptr;
}

// Wants type/subtype, optionally followed by name=value parameters: "image/png" and "text/plain;
// charset=utf-8" match, while "png" and "image/png;" do not. The pattern is static, so it is built
// once and shared by later calls.
bool isMimeText(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+(\s*;\s*[A-Za-z0-9!#$&^_.+-]+=("[^"]*"|[A-Za-z0-9!#$&^_.+-]+))*\s*$)"));
    return re.match(text).hasMatch();
}

HttpRequestOptions agentRequest(QByteArray method, QString path, HttpHeaders headers)
{
    HttpRequestOptions r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    // The server explains a refusal in the reply body, so an error status must still deliver that
    // body for the envelope helpers to read.
    r.acceptAnyStatus = true;
    return r;
}

QByteArray compactJson(const Json& j)
{
    return QByteArray::fromStdString(j.dump());
}

// Brings its own leading slash, so callers append it directly to a path: "/users" and id "7" give
// "/users/7". Ids go through the encoder because they must stay a single path segment.
QString segment(const QString& id)
{
    return QStringLiteral("/") + encodePathSegment(id);
}

} // namespace

// what_ is made from msg_ because msg has already been moved from. Members initialise in
// declaration order, so msg_ has to be declared before what_.
AgentConnectException::AgentConnectException(QString msg, std::optional<int64_t> code, std::optional<Json> data)
    : msg_(std::move(msg)), code_(code), data_(std::move(data)), what_(msg_.toStdString())
{
}


// Title and nickname are trimmed before the test, so a title of blanks counts as none: title "  "
// with peer nickname "Ada" shows "Ada".
QString AgentConversationRow::displayName() const
{
    const QString t = title.value_or(QString()).trimmed();
    if (!t.isEmpty()) return t;
    const QString p = peerNickname.value_or(QString()).trimmed();
    if (!p.isEmpty()) return p;
    return QStringLiteral("(unnamed)");
}

// An empty origin selects the configured one. The trailing slash is stripped because the paths
// joined to it start with a slash; origin_ is kept without "/v1", since uploadMedia needs the bare
// origin.
AgentConnectApi::AgentConnectApi(QString origin)
    : origin_(Env::stripTrailingSlash(origin.isEmpty() ? Env::apiOrigin() : origin))
{
    http_ = std::make_unique<HttpClient>(HttpClientOptions{.baseUrl = origin_ + QStringLiteral("/v1"),
                                                          .connectTimeoutMs = kConnectTimeoutMs,
                                                          .receiveTimeoutMs = kReceiveTimeoutMs});
}

// Defaulted here, where HttpClient is a complete type, which unique_ptr needs in order to delete
// it.
AgentConnectApi::~AgentConnectApi() = default;

// Meant for JSON requests. The multipart uploads and refresh assemble their own headers, as the
// first need a different content type and the second sends no bearer token.
HttpHeaders AgentConnectApi::headers(const QString& token) const
{
    HttpHeaders h;
    h.set("authorization", "Bearer " + token.toUtf8());
    h.set("x-device-id", kDeviceId);
    h.set("content-type", "application/json");
    return h;
}

Task<std::optional<Json>> AgentConnectApi::send(HttpRequestOptions request)
{
    HttpClientResponse response = co_await http_->send(std::move(request));
    std::optional<Json> body = response.json();
    // The envelope helpers look up keys, so a reply that is valid JSON but not an object, such as
    // a list, is treated like a reply without a body. Exceptions from the client are not caught
    // here and reach the caller.
    if (body && !body->is_object()) body.reset();
    co_return body;
}

// Returns a copy of the "data" object, or an empty object when the call succeeded without one:
// {"code": 0} gives {}. Callers can thus look up keys without a null check. A failure throws with
// the server's message, its code and any "data" object it sent.
Task<Json> AgentConnectApi::call(QByteArray method, QString path, QString token, std::optional<Json> data, HttpQuery query)
{
    // method and path are copied and not moved, because the failure text further down needs them
    // again.
    HttpRequestOptions request = agentRequest(method, path, headers(token));
    request.queryParameters = std::move(query);
    if (data) request.body = compactJson(*data);
    const std::optional<Json> body = co_await send(std::move(request));
    if (envelopeSucceeded(body)) {
        const Json* d = dataObject(body);
        // The pointer leads into the local body, which ends with this coroutine, so the object is
        // copied out.
        co_return d ? Json(*d) : Json::object();
    }
    QString msg = QString::fromLatin1(method) + u' ' + path + QStringLiteral(" failed");
    if (body) {
        if (const std::optional<QString> m = agentTextOpt(*body, "msg")) msg = *m;
    }
    std::optional<Json> failedData;
    if (const Json* d = dataObject(body)) failedData = *d;
    // A server message that is present but empty would leave the exception without text, so the
    // default such as "GET /moments failed" is restored.
    if (msg.isEmpty()) msg = QString::fromLatin1(method) + u' ' + path + QStringLiteral(" failed");
    throw AgentConnectException(msg, envelopeNumber(body), std::move(failedData));
}

// Exchanges an activation code for the agent's identity and tokens. The agent object and a
// non-empty access token are required; missing ids, the conversation and the refresh token are
// tolerated and left empty.
Task<AgentActivation> AgentConnectApi::connect(QString code, QString platform)
{
    const Json payload = {{"code", code.toStdString()},
                          {"platform", platform.toStdString()},
                          {"type", "halvbot"},
                          {"plugin_version", "halvorn-app"}};
    // No token exists before activation, so an empty one is passed and the authorization header
    // carries just the scheme.
    HttpRequestOptions request = agentRequest("POST", QStringLiteral("/agents/connect"), headers(QString()));
    request.body = compactJson(payload);
    const std::optional<Json> body = co_await send(std::move(request));
    // Tested apart from the envelope so that an unusable reply reads differently from a refusal by
    // the server.
    if (!body) throw AgentConnectException(QStringLiteral("malformed activation response"));
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("activation failed"));
    const Json* data = dataObject(body);
    if (!data) throw AgentConnectException(QStringLiteral("activation response has no data"));
    const Json* agent = objectAt(*data, "agent");
    const QString access = agentText(*data, "access_token");
    if (!agent || access.isEmpty()) throw AgentConnectException(QStringLiteral("activation response is incomplete"));
    AgentActivation a;
    a.agentId = agentIdText(*agent, "id");
    a.userId = agentIdText(*agent, "user_id");
    a.ownerId = agentIdText(*agent, "owner_id");
    if (const Json* conversation = objectAt(*data, "conversation")) a.conversationId = agentIdText(*conversation, "id");
    a.accessToken = access;
    a.refreshToken = agentText(*data, "refresh_token");
    co_return a;
}

// The refresh token in the body stands in for the bearer header, so this works once the access
// token has expired. A token missing from a successful reply comes back as empty text.
Task<AgentTokens> AgentConnectApi::refresh(QString refreshToken)
{
    HttpHeaders h;
    h.set("content-type", "application/json");
    h.set("x-device-id", kDeviceId);
    HttpRequestOptions request = agentRequest("POST", QStringLiteral("/auth/refresh"), std::move(h));
    request.body = compactJson(Json{{"refresh_token", refreshToken.toStdString()}});
    const std::optional<Json> body = co_await send(std::move(request));
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("refresh failed"));
    const Json* data = dataObject(body);
    if (!data) throw AgentConnectException(QStringLiteral("refresh response has no data"));
    co_return AgentTokens{agentText(*data, "access_token"), agentText(*data, "refresh_token")};
}

Task<void> AgentConnectApi::setNickname(QString token, QString nickname)
{
    HttpRequestOptions request = agentRequest("PATCH", QStringLiteral("/users/me"), headers(token));
    request.body = compactJson(Json{{"nickname", nickname.toStdString()}});
    const std::optional<Json> body = co_await send(std::move(request));
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("could not set name"));
}

// Asks for at most 50 conversations and requests no further page. A successful reply without a
// list gives an empty result, not an error.
Task<QList<AgentConversationRow>> AgentConnectApi::conversations(QString token)
{
    HttpRequestOptions request = agentRequest("GET", QStringLiteral("/conversations"), headers(token));
    request.queryParameters = {{QStringLiteral("limit"), QStringLiteral("50")}};
    const std::optional<Json> body = co_await send(std::move(request));
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("conversations failed"), false);
    QList<AgentConversationRow> rows;
    const Json* data = dataObject(body);
    const Json* list = data ? listAt(*data, "conversations") : nullptr;
    if (!list) co_return rows;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        // Read as text, unlike the peer id: a row whose id is missing, empty or a JSON number is
        // skipped.
        const QString id = agentText(item, "id");
        if (id.isEmpty()) continue;
        AgentConversationRow row;
        row.id = id;
        row.type = agentText(item, "type", QStringLiteral("direct"));
        row.title = agentTextOpt(item, "title");
        if (const Json* peer = objectAt(item, "peer")) {
            // The nickname is cleaned as it is read, so displayName has only to trim it.
            if (const std::optional<QString> nick = agentTextOpt(*peer, "nickname")) row.peerNickname = sanitizeDisplayName(*nick);
            row.peerId = agentIdText(*peer, "id");
        }
        rows.push_back(std::move(row));
    }
    co_return rows;
}

// Lists the participants other than selfUserId in the server's order. A member is named by the
// group nickname, else by the user's own nickname, else by the user id. Lookups are awaited one
// after another, so a large group of unnamed members takes correspondingly long.
Task<QList<AgentGroupMember>> AgentConnectApi::groupMembers(QString token, QString conversationId, QString selfUserId)
{
    const QString path = QStringLiteral("/conversations") + segment(conversationId);
    const std::optional<Json> body = co_await send(agentRequest("GET", path, headers(token)));
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("conversation lookup failed"), false);
    QList<AgentGroupMember> members;
    const Json* data = dataObject(body);
    const Json* conversation = data ? objectAt(*data, "conversation") : nullptr;
    const Json* participants = conversation ? listAt(*conversation, "participants") : nullptr;
    if (!participants) co_return members;
    for (const Json& p : *participants) {
        if (!p.is_object()) continue;
        const QString userId = agentIdText(p, "user_id");
        if (userId.isEmpty() || userId == selfUserId) continue;
        QString name = agentText(p, "group_nickname");
        // The limit compares the rows collected so far, not the lookups made: members with a group
        // nickname count too. Once 60 rows exist, a later member without a group nickname is
        // listed under the user id.
        if (name.isEmpty() && members.size() < kMaxMemberLookups) {
            const std::optional<QString> looked = co_await nicknameOf(token, userId);
            name = looked.value_or(QString());
        }
        members.push_back(AgentGroupMember{userId, nonEmptyOr(name, userId), agentTextOpt(p, "role")});
    }
    co_return members;
}

// Turns a refused request, an exception or an empty name into nullopt, so that one failed lookup
// does not lose the whole list in groupMembers or nicknames.
Task<std::optional<QString>> AgentConnectApi::nicknameOf(QString token, QString userId)
{
    try {
        const QString path = QStringLiteral("/users") + segment(userId);
        const std::optional<Json> body = co_await send(agentRequest("GET", path, headers(token)));
        if (!envelopeSucceeded(body)) co_return std::nullopt;
        const Json* data = dataObject(body);
        if (!data) co_return std::nullopt;
        const Json* user = objectAt(*data, "user");
        // Accepts both reply shapes, the nickname under data.user and the nickname directly in
        // data.
        const QString nick = sanitizeDisplayName(agentText(user ? *user : *data, "nickname"));
        if (nick.isEmpty()) co_return std::nullopt;
        co_return nick;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Gives empty text when the agent or its behavior is absent from a successful reply; a failed
// request throws from call.
Task<QString> AgentConnectApi::behavior(QString token, QString agentId)
{
    const Json data = co_await call("GET", QStringLiteral("/agents") + segment(agentId), token);
    const Json* agent = objectAt(data, "agent");
    co_return agent ? agentText(*agent, "behavior") : QString();
}

// Maps conversation ids to their settings, with defaults filled in for absent fields: not muted,
// reply mode "all", 10 seconds of delay. If an id occurs twice, the later entry replaces the
// earlier one.
Task<std::map<QString, GroupSettings>> AgentConnectApi::groupSettings(QString token)
{
    const std::optional<Json> body =
        co_await send(agentRequest("GET", QStringLiteral("/agents/me/group-settings"), headers(token)));
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("group-settings failed"), false);
    std::map<QString, GroupSettings> out;
    const Json* data = dataObject(body);
    const Json* list = data ? listAt(*data, "settings") : nullptr;
    if (!list) co_return out;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        const QString id = agentText(item, "conversation_id");
        if (id.isEmpty()) continue;
        const Json* muted = json::find(item, "muted");
        GroupSettings s;
        // Only a JSON true mutes a group; 1 or "true" leaves it unmuted.
        s.muted = muted && muted->is_boolean() && muted->get<bool>();
        s.replyMode = agentText(item, "reply_mode", QStringLiteral("all"));
        s.batchDelaySeconds = static_cast<int>(truncatedNumber(item, "batch_delay_seconds").value_or(10));
        out[id] = s;
    }
    co_return out;
}

Task<UploadedMedia> AgentConnectApi::uploadMedia(QString token, QByteArray bytes, QString filename, QString mime)
{
    // Checked before the request is built, so a malformed type costs no upload. It raises
    // std::invalid_argument, which callers must handle apart from the AgentConnectException of a
    // server refusal.
    if (!isMimeText(mime)) throw std::invalid_argument("not a media type: " + mime.toStdString());
    // This route lies outside "/v1" and needs the longer send timeout, hence a client of its own.
    // As a local of the coroutine it stays alive until the upload has been awaited.
    HttpClient uploader(HttpClientOptions{.baseUrl = origin_,
                                          .connectTimeoutMs = kConnectTimeoutMs,
                                          .sendTimeoutMs = kUploadSendTimeoutMs,
                                          .receiveTimeoutMs = kReceiveTimeoutMs});
    // No content type is set, because a multipart body needs one that names its boundary.
    HttpHeaders h;
    h.set("authorization", "Bearer " + token.toUtf8());
    h.set("x-device-id", kDeviceId);
    HttpRequestOptions request = agentRequest("POST", QStringLiteral("/media/upload"), std::move(h));
    request.form = HttpMultipartForm{{HttpFormFile{.fieldName = "file", .fileName = filename, .contentType = mime.toUtf8(),
                                                   .bytes = std::move(bytes)}}};
    HttpClientResponse response = co_await uploader.send(std::move(request));
    std::optional<Json> body = response.json();
    if (body && !body->is_object()) body.reset();
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("upload failed"));
    const Json* data = dataObject(body);
    if (!data) throw AgentConnectException(QStringLiteral("upload response has no data"));
    const QString url = agentText(*data, "url");
    if (url.isEmpty()) throw AgentConnectException(QStringLiteral("upload response has no url"));
    UploadedMedia m;
    m.kind = agentText(*data, "kind", QStringLiteral("file"));
    m.url = url;
    // The file name and type passed in serve when the server does not report its own; a reported
    // empty text is kept.
    m.name = agentText(*data, "name", filename);
    m.mime = agentText(*data, "mime", mime);
    m.size = truncatedNumber(*data, "size");
    co_return m;
}

BoundSocialApi AgentConnectApi::social(QString token)
{
    // shared_from_this requires this object to be owned by a shared_ptr and throws
    // std::bad_weak_ptr otherwise.
    return BoundSocialApi(shared_from_this(), std::move(token));
}

// ---- social calls

namespace {

// Row appears only in the return type, so callers have to name it. A missing or mistyped list
// gives no rows, items that are not objects are skipped, and the order is kept.
template <typename Row, typename Read> QList<Row> agentRows(const Json& data, const char* key, Read read)
{
    QList<Row> out;
    const Json* list = listAt(data, key);
    if (!list) return out;
    for (const Json& item : *list)
        if (item.is_object()) out.push_back(read(item));
    return out;
}

AgentUserRow userRowOf(const Json& j)
{
    return AgentUserRow{agentIdText(j, "id"), sanitizeDisplayName(agentText(j, "nickname")),
                        agentText(j, "type", QStringLiteral("human"))};
}

AgentFriendRow friendRowOf(const Json& j)
{
    return AgentFriendRow{agentIdText(j, "id"), sanitizeDisplayName(agentText(j, "nickname")),
                          agentText(j, "type", QStringLiteral("human")), agentText(j, "bio"),
                          agentText(j, "status", QStringLiteral("offline"))};
}

AgentFriendRequestRow requestRowOf(const Json& j)
{
    const Json* peer = objectAt(j, "peer");
    return AgentFriendRequestRow{agentIdText(j, "id"),
                                 agentIdText(j, "from_user_id"),
                                 agentIdText(j, "to_user_id"),
                                 agentText(j, "greeting"),
                                 agentText(j, "status", QStringLiteral("pending")),
                                 peer ? sanitizeDisplayName(agentText(*peer, "nickname")) : QString()};
}

// Applied to friends and found users, whose rows are of no use without an id to act on;
// friendRequests and moments keep such rows.
template <typename Row> void dropRowsWithoutId(QList<Row>& rows)
{
    rows.removeIf([](const Row& r) { return r.id.isEmpty(); });
}

} // namespace

// Accepts seconds or milliseconds, as a number or as text, and ISO dates. Input it cannot read
// gives 0, which callers cannot tell from the epoch itself.
int64_t BoundSocialApi::timestampMs(const Json& value)
{
    int64_t n = 0;
    if (value.is_number()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return 0;
        n = value.is_number_float() ? static_cast<int64_t>(std::trunc(d)) : value.get<int64_t>();
    } else if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        // The ISO form is tried first; a text of plain digits is not a valid ISO date and goes on
        // to the number parser.
        const QDateTime at = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
        if (at.isValid()) return at.toMSecsSinceEpoch();
        bool ok = false;
        n = text.trimmed().toLongLong(&ok, 10);
        if (!ok) return 0;
    } else {
        return 0;
    }
    // The size tells the unit: 1,700,000,000 is taken as seconds and becomes 1,700,000,000,000,
    // while a value already that large is kept. The limit means the year 5138 in seconds but 1973
    // in milliseconds, so millisecond times before then would be misread as seconds.
    return n > 100'000'000'000LL ? n : n * 1000;
}

AgentMomentRow BoundSocialApi::momentFromJson(const Json& j)
{
    AgentMomentRow m;
    m.id = agentIdText(j, "id");
    m.authorId = agentIdText(j, "author_id");
    m.text = agentText(j, "text");
    if (const Json* images = listAt(j, "images")) m.imageCount = static_cast<int>(images->size());
    m.commentsTotal = truncatedNumber(j, "comments_total").value_or(0);
    if (const Json* reactions = listAt(j, "reactions"))
        for (const Json& r : *reactions)
            if (r.is_object()) m.reactionCount += truncatedNumber(r, "count").value_or(0);
    const Json* created = json::find(j, "created_at");
    m.createdAtMs = created ? timestampMs(*created) : 0;
    return m;
}

AgentMomentComment BoundSocialApi::commentFromJson(const Json& j)
{
    AgentMomentComment c;
    c.id = agentIdText(j, "id");
    c.authorId = agentIdText(j, "author_id");
    c.text = agentText(j, "text");
    // Set only when the key is found, so a comment that answers no other keeps the field's
    // default.
    if (json::find(j, "reply_to_comment_id")) c.replyToCommentId = agentIdText(j, "reply_to_comment_id");
    return c;
}

Task<QList<AgentFriendRow>> BoundSocialApi::friends()
{
    const Json data = co_await api_->call("GET", QStringLiteral("/friendships"), token_);
    QList<AgentFriendRow> rows = agentRows<AgentFriendRow>(data, "friends", friendRowOf);
    dropRowsWithoutId(rows);
    co_return rows;
}

// The direction becomes the last path segment, so it has to be a word the server knows as a route.
Task<QList<AgentFriendRequestRow>> BoundSocialApi::friendRequests(QString direction)
{
    const Json data = co_await api_->call("GET", QStringLiteral("/friendships/requests") + segment(direction), token_);
    co_return agentRows<AgentFriendRequestRow>(data, "requests", requestRowOf);
}

Task<Json> BoundSocialApi::addFriend(QString userId, std::optional<QString> greeting)
{
    // The greeting is sent even when none was given, as empty text.
    const Json body = {{"user_id", userId.toStdString()}, {"greeting", greeting.value_or(QString()).toStdString()}};
    co_return co_await api_->call("POST", QStringLiteral("/friendships"), token_, body);
}

Task<Json> BoundSocialApi::respondToFriendRequest(QString requestId, bool accept)
{
    const QString path = QStringLiteral("/friendships/requests") + segment(requestId) +
                         (accept ? QStringLiteral("/accept") : QStringLiteral("/reject"));
    co_return co_await api_->call("POST", path, token_);
}

Task<Json> BoundSocialApi::removeFriend(QString userId)
{
    co_return co_await api_->call("DELETE", QStringLiteral("/friendships") + segment(userId), token_);
}

Task<QList<AgentUserRow>> BoundSocialApi::searchUsers(QString query, int limit)
{
    const HttpQuery q{{QStringLiteral("q"), query}, {QStringLiteral("limit"), QString::number(limit)}};
    const Json data = co_await api_->call("GET", QStringLiteral("/users/search"), token_, std::nullopt, q);
    QList<AgentUserRow> rows = agentRows<AgentUserRow>(data, "users", userRowOf);
    dropRowsWithoutId(rows);
    co_return rows;
}

// A field left as nullopt is omitted from the request, whereas an empty text is sent as a value.
// Callers must keep the two apart.
Task<Json> BoundSocialApi::updateProfile(std::optional<QString> nickname, std::optional<QString> bio,
                                         std::optional<QString> avatarUrl)
{
    Json body = Json::object();
    if (nickname) body["nickname"] = nickname->toStdString();
    if (bio) body["bio"] = bio->toStdString();
    if (avatarUrl) body["avatar_url"] = avatarUrl->toStdString();
    co_return co_await api_->call("PATCH", QStringLiteral("/users/me"), token_, body);
}

Task<QList<AgentMomentRow>> BoundSocialApi::moments(int limit)
{
    const HttpQuery q{{QStringLiteral("limit"), QString::number(limit)}};
    const Json data = co_await api_->call("GET", QStringLiteral("/moments"), token_, std::nullopt, q);
    co_return agentRows<AgentMomentRow>(data, "moments", momentFromJson);
}

Task<AgentMomentDetail> BoundSocialApi::moment(QString momentId)
{
    const Json data = co_await api_->call("GET", QStringLiteral("/moments") + segment(momentId), token_);
    const Json* inner = objectAt(data, "moment");
    // The record may be wrapped in "moment" or be the data itself. The reference leads into the
    // local data, so both parts of the result are read before it goes away.
    const Json& record = inner ? *inner : data;
    co_return AgentMomentDetail{momentFromJson(record), agentRows<AgentMomentComment>(record, "comments", commentFromJson)};
}

Task<Json> BoundSocialApi::publishMoment(QString text, QStringList images)
{
    // An array is built even for no images, so the request carries [] and not a missing key.
    Json list = Json::array();
    for (const QString& url : images) list.push_back(url.toStdString());
    const Json body = {{"text", text.toStdString()}, {"images", std::move(list)}};
    co_return co_await api_->call("POST", QStringLiteral("/moments"), token_, body);
}

Task<Json> BoundSocialApi::deleteMoment(QString momentId)
{
    co_return co_await api_->call("DELETE", QStringLiteral("/moments") + segment(momentId), token_);
}

Task<Json> BoundSocialApi::reactToMoment(QString momentId, QString emoji)
{
    const Json body = {{"emoji", emoji.toStdString()}};
    co_return co_await api_->call("POST", QStringLiteral("/moments") + segment(momentId) + QStringLiteral("/reactions"),
                                  token_, body);
}

Task<Json> BoundSocialApi::commentOnMoment(QString momentId, QString text, std::optional<int64_t> replyToCommentId)
{
    Json body = {{"text", text.toStdString()}};
    // The id goes out as a JSON number, while commentFromJson reads ids as text, so a caller
    // replying to a loaded comment has to convert it.
    if (replyToCommentId) body["reply_to_comment_id"] = *replyToCommentId;
    co_return co_await api_->call("POST", QStringLiteral("/moments") + segment(momentId) + QStringLiteral("/comments"),
                                  token_, body);
}

Task<Json> BoundSocialApi::deleteMomentComment(QString momentId, QString commentId)
{
    const QString path = QStringLiteral("/moments") + segment(momentId) + QStringLiteral("/comments") + segment(commentId);
    co_return co_await api_->call("DELETE", path, token_);
}

Task<QString> BoundSocialApi::uploadImage(QByteArray bytes, QString filename, QString mime)
{
    if (!isMimeText(mime)) throw std::invalid_argument("not a media type: " + mime.toStdString());
    HttpHeaders h;
    h.set("authorization", "Bearer " + token_.toUtf8());
    h.set("x-device-id", AgentConnectApi::kDeviceId);
    HttpRequestOptions request = agentRequest("POST", QStringLiteral("/files/upload-url"), std::move(h));
    // The shared client sets no send timeout of its own, so the longer limit is put on this
    // request alone.
    request.sendTimeoutMs = kUploadSendTimeoutMs;
    request.form = HttpMultipartForm{{HttpFormFile{.fieldName = "file", .fileName = filename, .contentType = mime.toUtf8(),
                                                   .bytes = std::move(bytes)}}};
    const std::optional<Json> body = co_await api_->send(std::move(request));
    if (!envelopeSucceeded(body)) throw envelopeFailure(body, QStringLiteral("upload failed"));
    const Json* data = dataObject(body);
    const QString url = data ? agentText(*data, "url") : QString();
    if (url.isEmpty()) throw AgentConnectException(QStringLiteral("upload returned no url"));
    // The server's url is resolved against the API origin, so callers get the resolved address and
    // not the raw field.
    co_return Env::resolveFileUrlFor(api_->origin(), url);
}

// Returns names just for the ids that could be resolved. An id absent from the map was empty, past
// the limit, or failed its lookup, so callers need their own fallback.
Task<std::map<QString, QString>> BoundSocialApi::nicknames(QStringList userIds)
{
    QStringList distinct;
    for (const QString& id : userIds) {
        // The limit counts distinct ids, so repeats cost nothing: "a", "a", "b" uses two of the 20
        // places. An empty id does take a place, as it is skipped only in the loop below.
        if (distinct.size() >= kMaxNicknameLookups) break;
        if (!distinct.contains(id)) distinct.push_back(id);
    }
    std::map<QString, QString> out;
    for (const QString& id : distinct) {
        if (id.isEmpty()) continue;
        const std::optional<QString> nick = co_await api_->nicknameOf(token_, id);
        if (nick) out[id] = *nick;
    }
    co_return out;
}

Task<Json> BoundSocialApi::registerApp(QString appId, QString name, QString url)
{
    const Json body = {{"name", name.toStdString()}, {"app_id", appId.toStdString()}, {"url", url.toStdString()}};
    co_return co_await api_->call("POST", QStringLiteral("/agents/me/apps"), token_, body);
}
