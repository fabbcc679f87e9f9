/*
 * Answers the HTTP requests by which local sessions register, ask or notify the owner and use the
 * channel's other verbs. A request passes the token check, is matched to a verb, has its body read
 * and validated, and is then handed to a handler or hook supplied by the owner of the server.
 * Replies to a known session also carry the items waiting in its inbox. The server must be started
 * before its port can be written to the discovery file, and the inbox and presence it refers to
 * must outlive it.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "platform/http_server/http_server.h"
#include "platform/http_server/http_stream_writer.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

namespace {

constexpr Logger kMachineServerLog("machine_channel.server");

// Thrown while a body is read; the catch in route turns its text into the error of a 400 reply, so
// the wording is meant for the caller.
class MachineRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

HttpResponse machineJson(int status, const Json& body)
{
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

HttpResponse machineError(int status, const QString& text)
{
    return machineJson(status, Json{{"error", text.toStdString()}});
}

// Compares without an early exit, so the time taken says nothing about the token.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    // Collects the differing bits of each pair of bytes, so it is still 0 at the end only if all
    // pairs were equal.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A missing key and a value that is not a number look the same to the caller, which then keeps its
// default.
std::optional<double> numberKey(const Json& body, const char* key)
{
    const Json* v = json::find(body, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// Tells which characters take two columns on a button. U+4E2D falls in 0x4E00 to 0x9FFF and is
// wide; "a" is in none of the ranges and is narrow.
bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Options need not be strings: the number 5 becomes the label "5".
QString jsonTextForm(const Json& item)
{
    return item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString::fromStdString(item.dump());
}

bool isAbsoluteServe(const QString& path)
{
    return path.startsWith(QLatin1Char('/'));
}

} // namespace

// An empty body, and valid JSON that is not an object, both read as an empty object. The verbs can
// thus look up keys without checking the type and report what is missing in their own words.
Json readMachineBody(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding takes place as the result is converted to QString, so hasError must be asked after
    // this line. The stateless flag makes a character cut off at the end count as an error instead
    // of being held for a next call.
    const QString text = decoder(bytes);
    if (decoder.hasError()) throw MachineRequestError("the request body is not valid UTF-8");
    if (text.isEmpty()) return Json::object();
    Json parsed = json::parse(bytes.toStdString());
    return parsed.is_object() ? parsed : Json::object();
}

// Missing and null both give empty text, but another type throws and ends in a 400. With "name": 5
// the caller is told that "name" must be a string, not number.
QString machineTextKey(const Json& body, const char* key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    if (!it->is_string()) throw MachineRequestError(std::string("\"") + key + "\" must be a string, not " + it->type_name());
    return QString::fromStdString(it->get<std::string>());
}

int machineOptionWidth(const QString& option)
{
    int width = 0;
    // Goes through whole code points, so an emoji stored as two UTF-16 units is counted once, with
    // width 2. "OK" gives 2 and a label of two Chinese characters gives 4.
    for (char32_t c : option.toUcs4()) width += isWide(c) ? 2 : 1;
    return width;
}

MachineChannelServer::MachineChannelServer(QString token, MachineInbox& inbox, SessionPresence& presence,
                                           MachineVerbHandlers verbs, MachineRegistrationHooks hooks)
    : token_(std::move(token)), inbox_(inbox), presence_(presence), verbs_(std::move(verbs)), hooks_(std::move(hooks))
{
}

MachineChannelServer::~MachineChannelServer()
{
    stop();
}

// 32 random bytes become 43 characters of URL-safe Base64 without padding, so the token fits into
// a header or JSON without escaping.
QString MachineChannelServer::mintToken()
{
    return QString::fromLatin1(
        secureRandomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Port 0 lets the system pick a free port, so it differs between runs and has to be passed on, as
// writeDiscovery does.
quint16 MachineChannelServer::start()
{
    http_ = std::make_unique<HttpServer>([this](HttpRequest request) { return route(std::move(request)); });
    if (!http_->listen(0)) {
        // The reason is copied before the reset, which destroys the object that holds it. The
        // reset leaves port and stop seeing a server that is not running.
        const QString why = http_->errorString();
        http_.reset();
        throw std::runtime_error("the machine channel cannot listen on loopback: " + why.toStdString());
    }
    return http_->port();
}

// May be called repeatedly or without a start; the destructor relies on that.
void MachineChannelServer::stop()
{
    if (!http_) return;
    http_->close();
    http_.reset();
}

std::optional<quint16> MachineChannelServer::port() const
{
    if (!http_ || !http_->isListening()) return std::nullopt;
    return http_->port();
}

// Throws if the server is not listening, so the file never gets written without a port. The atomic
// write is there to keep a reader from meeting half a file.
void MachineChannelServer::writeDiscovery(const QString& file) const
{
    const std::optional<quint16> p = port();
    if (!p) throw std::runtime_error("the machine channel is not listening");
    const Json body = {{"version", 1}, {"port", int(*p)}, {"token", token_.toStdString()}};
    if (!writeMachineFileAtomically(file, QByteArray::fromStdString(body.dump())))
        throw std::runtime_error("cannot write " + file.toStdString());
}

// Reads back the token that writeDiscovery stored. A file that is missing, is not a JSON object or
// has no text under "token" gives no value, not an exception.
std::optional<QString> MachineChannelServer::discoveryToken(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::optional<Json> parsed = json::tryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json* token = json::find(*parsed, "token");
    if (!token || !token->is_string()) return std::nullopt;
    return QString::fromStdString(token->get<std::string>());
}

// " Build-1 " becomes "build-1". A name with an inner space or more than 24 characters gives the
// empty scope, not an error.
QString MachineChannelServer::scopeOf(const Json& body)
{
    static const QRegularExpression scopePattern(QStringLiteral("^[a-z0-9_-]{1,24}$"));
    const QString agent = machineTextKey(body, "agent").trimmed().toLower();
    return scopePattern.match(agent).hasMatch() ? agent : QString();
}

// The token is checked before the path is looked at, so a caller without it gets 401 for known and
// unknown routes alike.
Task<HttpResponse> MachineChannelServer::route(HttpRequest request)
{
    const QList<QByteArray> auth = request.headers.values("authorization");
    if (auth.size() > 1) co_return machineError(400, QStringLiteral("more than one authorization header"));
    const QByteArray expected = "Bearer " + token_.toUtf8();
    if (auth.isEmpty() || !sameSecret(auth.first(), expected)) co_return machineError(401, QStringLiteral("bad token"));

    // Empty segments are dropped, so "/v1//ask/" reaches the same verb as "/v1/ask".
    QList<QByteArray> segments;
    for (const QByteArray& s : request.path.split('/'))
        if (!s.isEmpty()) segments << s;
    static const QList<QByteArray> verbs{"session", "ask",   "notify",     "send",   "fetch",
                                         "token",   "away",  "transcript", "prompts"};
    QString verb;
    if (request.method == "POST" && segments.size() >= 2 && segments[0] == "v1") {
        if (segments.size() == 2 && verbs.contains(segments[1]))
            verb = QString::fromLatin1(segments[1]);
        else if (segments.size() == 3 && segments[1] == "prompts" && segments[2] == "submit")
            verb = QStringLiteral("prompts/submit");
    }
    // Also the answer for a known path with a method other than POST, since verb is set only for
    // POST.
    if (verb.isEmpty()) co_return machineError(404, QStringLiteral("no such route"));
    try {
        co_return co_await dispatch(verb, std::move(request));
    } catch (const std::exception& e) {
        // Exceptions thrown while the verb is handled, from bad JSON to a failing handler, become
        // a 400 with their text here.
        co_return machineError(400, QString::fromUtf8(e.what()));
    }
}

Task<HttpResponse> MachineChannelServer::dispatch(QString verb, HttpRequest request)
{
    Json body = readMachineBody(request.body);
    if (verb == "session") co_return registerSession(body);
    if (verb == "ask") co_return co_await postAsk(std::move(body));
    if (verb == "notify") co_return co_await postNotify(std::move(body));
    if (verb == "away") co_return co_await postAway(std::move(body));
    if (verb == "token") co_return co_await postToken(std::move(body));
    if (verb == "fetch") co_return co_await postFetch(std::move(body));
    // Takes the verbs without a method of their own: send, transcript, prompts and prompts/submit.
    // A new entry in route's list lands here too unless it gets a branch above.
    co_return co_await postOther(verb, std::move(body));
}

// For a session that presence_ knows, the registered scope wins over the "agent" in the body. An
// id it does not know sets unknown and falls back to the body's scope; without an id the call is
// just anonymous.
MachineChannelServer::CallContext MachineChannelServer::contextOf(const Json& body)
{
    CallContext call;
    const QString id = machineTextKey(body, "session_id");
    const QString fallbackScope = scopeOf(body);
    if (!id.isEmpty() && presence_.touch(id)) {
        call.sessionId = id;
        call.scope = presence_.scopeOf(id).value_or(fallbackScope);
    } else {
        call.unknown = !id.isEmpty();
        call.scope = fallbackScope;
    }
    return call;
}

// Builds the reply that the verbs share. An error returns first, before the inbox is touched, so
// the waiting items stay for a later call.
HttpResponse MachineChannelServer::verbResponse(const MachineVerbOutcome& outcome, const CallContext& call, Json head)
{
    if (outcome.error) return machineError(400, *outcome.error);
    Json reply = Json::object();
    // Without a head, ok is true unless the outcome was blocked. A head supplied by the caller, as
    // in postAway, replaces these keys entirely.
    if (head.empty()) {
        reply["ok"] = !outcome.blocked.has_value();
        if (outcome.blocked) reply["blocked"] = outcome.blocked->toStdString();
    } else {
        reply = std::move(head);
    }
    // Extra keys are written last and so replace keys of the same name set above.
    for (const auto& [key, value] : outcome.extra.items()) reply[key] = value;
    if (call.unknown) reply["session_unknown"] = true;
    // Without a known session there is no inbox to read, so a plain reply is enough.
    if (call.sessionId.isEmpty()) return machineJson(200, reply);
    // The items leave the inbox only as the reply is written: a caller that went away before
    // the answer leaves them waiting, and a write that fails puts them back.
    MachineInbox* inbox = &inbox_;
    // Copied by value, like reply, because the writer runs after this method has returned. The
    // inbox is reached by pointer and must still exist then.
    const QString sessionId = call.sessionId;
    return HttpResponse::streamed(200, "application/json; charset=utf-8",
                                  [inbox, sessionId, reply](HttpStreamWriter out) -> Task<void> {
                                      Json body = reply;
                                      const QList<MachineInboxItem> items = inbox->takeFor(sessionId);
                                      if (!items.isEmpty()) body["inbox"] = renderInboxBlock(items).toStdString();
                                      if (!out.write(QByteArray::fromStdString(body.dump()))) inbox->giveBack(items);
                                      co_return;
                                  });
}

HttpResponse MachineChannelServer::registerSession(const Json& body)
{
    const Json* pid = json::find(body, "pid");
    const Json* cwdValue = json::find(body, "cwd");
    // Some JSON writers send whole numbers as floats: 4242.0 is accepted, 4242.5 is not.
    const bool pidOk = pid && (pid->is_number_integer() ||
                               (pid->is_number_float() && std::trunc(pid->get<double>()) == pid->get<double>()));
    if (!pidOk || !cwdValue || !cwdValue->is_string() || cwdValue->get<std::string>().empty())
        return machineError(400, QStringLiteral("pid (int) and cwd (string) are required"));
    const QString scope = scopeOf(body);
    const QString cwd = QString::fromStdString(cwdValue->get<std::string>());
    // Blank text counts as absent, so presence_ gets no value instead of an empty one.
    auto optionalText = [&](const char* key) -> std::optional<QString> {
        const QString t = machineTextKey(body, key).trimmed();
        if (t.isEmpty()) return std::nullopt;
        return t;
    };
    const std::optional<QString> host = optionalText("host");
    const std::optional<QString> hostSessionId = optionalText("host_session_id");
    // The text keys are all read before the session is registered. One of the wrong type throws
    // here and leaves nothing half registered.
    const QString rawName = machineTextKey(body, "name");
    const QString serve = machineTextKey(body, "serve").trimmed();
    const QString run = machineTextKey(body, "run").trimmed();
    const QString native = machineTextKey(body, "native").trimmed().left(64);

    // The hooks below come after this line because they need the new id or act for a session that
    // now exists.
    const QString id = presence_.registerSession(cwd, host, hostSessionId, pid->get<int64_t>(), scope);
    // The scope is renamed only if the body has the key and sanitizing leaves a usable name;
    // otherwise the present name stays.
    if (json::find(body, "name") && hooks_.setScopeName)
        if (const std::optional<QString> name = sanitizeMachineChannelName(rawName)) hooks_.setScopeName(scope, *name);
    if (hooks_.recordProject) hooks_.recordProject(cwd, scope);
    if (hooks_.spawnBind) hooks_.spawnBind(id, cwd, scope);
    const Json* skill = json::find(body, "skill");
    // Only the JSON value true counts; the string "true" or the number 1 does not start the
    // set-up.
    if (skill && skill->is_boolean() && skill->get<bool>() && hooks_.ensureSkillMainAgent) hooks_.ensureSkillMainAgent(scope);

    Json reply = {{"session_id", id.toStdString()}};
    // A problem with the declared service goes into serve_error beside the session id. The
    // registration itself still succeeds with status 200.
    if (!serve.isEmpty()) {
        std::optional<QString> serveError;
        if (isAbsoluteServe(serve)) {
            const Json* models = json::find(body, "models");
            const Json* efforts = json::find(body, "efforts");
            DeclaredServiceSpec spec{serve, run, models ? sanitizeMachineVocabulary(*models) : QStringList(),
                                     efforts ? sanitizeMachineVocabulary(*efforts) : QStringList(), native};
            if (hooks_.declareService) hooks_.declareService(scope, spec);
            // Asked after declareService, so the hooks can report on this declaration. Nothing is
            // awaited here, so the reply holds what they know at this moment.
            if (hooks_.serveError) serveError = hooks_.serveError(scope);
            if (hooks_.serveOk)
                if (const std::optional<QString> ok = hooks_.serveOk(scope)) reply["serve_ok"] = ok->toStdString();
        } else {
            serveError = QStringLiteral("serve must be an absolute path, got \"") + serve + QLatin1Char('"');
        }
        if (serveError) reply["serve_error"] = serveError->toStdString();
    }
    return machineJson(200, reply);
}

Task<HttpResponse> MachineChannelServer::postAsk(Json body)
{
    MachineAsk ask;
    ask.question = machineTextKey(body, "question").trimmed();
    if (ask.question.isEmpty()) co_return machineError(400, QStringLiteral("question is required"));
    if (const Json* options = json::find(body, "options"); options && options->is_array()) {
        for (const Json& item : *options) {
            // Runs of white space, line breaks included, shrink to one space, and options that end
            // up empty are dropped.
            const QString label = jsonTextForm(item).simplified();
            if (!label.isEmpty()) ask.options << label;
        }
    }
    // Counted after the blank ones are gone: "Yes" and "" leave one option and are refused. None
    // at all makes it a free-form question.
    if (ask.options.size() == 1 || ask.options.size() > 4)
        co_return machineError(400, QStringLiteral("options must be 2-4 entries, or absent for a free-form question"));
    for (const QString& option : ask.options)
        if (machineOptionWidth(option) > 12)
            co_return machineError(400, QStringLiteral("option \"") + option +
                                            QStringLiteral("\" is too long for a button — keep each one within about six "
                                                           "CJK characters or twelve Latin characters"));
    if (const Json* danger = json::find(body, "danger_options"); danger && danger->is_array())
        for (const Json& item : *danger) {
            if (!item.is_number()) continue;
            const double n = item.get<double>();
            // The caller counts options from 1 and the set holds indexes from 0, so 2 is stored as
            // 1. With three options, 0, 1.5 and 4 are ignored without an error.
            if (n >= 1 && n <= ask.options.size() && std::trunc(n) == n) ask.dangerOptions.insert(int64_t(n) - 1);
        }
    if (const std::optional<double> patience = numberKey(body, "patience_minutes"))
        ask.patienceMinutes = int(std::clamp<double>(std::round(*patience), 1, 720));
    // Comes after the checks above, so an ask refused there does not touch the session in
    // presence_.
    const CallContext call = contextOf(body);
    ask.source = machineTextKey(body, "source").trimmed();
    ask.sessionId = call.sessionId;
    ask.scope = call.scope;
    MachineVerbOutcome outcome;
    if (verbs_.ask) outcome = co_await verbs_.ask(ask);
    co_return verbResponse(outcome, call);
}

Task<HttpResponse> MachineChannelServer::postNotify(Json body)
{
    const QString text = machineTextKey(body, "text").trimmed();
    if (text.isEmpty()) co_return machineError(400, QStringLiteral("text is required"));
    const CallContext call = contextOf(body);
    const QString source = machineTextKey(body, "source").trimmed();
    MachineVerbOutcome outcome;
    if (verbs_.notify) outcome = co_await verbs_.notify(text, source, call.sessionId, call.scope);
    co_return verbResponse(outcome, call);
}

Task<HttpResponse> MachineChannelServer::postAway(Json body)
{
    const Json* away = json::find(body, "away");
    if (!away || !away->is_boolean()) co_return machineError(400, QStringLiteral("away (bool) is required"));
    const CallContext call = contextOf(body);
    const bool value = away->get<bool>();
    int told = 0;
    if (verbs_.away) told = co_await verbs_.away(value, call.sessionId);
    // The outcome passed is empty, as this verb cannot be blocked; the head carries the whole
    // answer, including how many sessions were told.
    co_return verbResponse(MachineVerbOutcome{}, call, Json{{"ok", true}, {"away", value}, {"sessions_told", told}});
}

Task<HttpResponse> MachineChannelServer::postToken(Json body)
{
    const CallContext call = contextOf(body);
    MachineVerbOutcome outcome;
    // The token is asked for by scope, so sessions that share a scope ask for the same identity's.
    if (verbs_.token) outcome = co_await verbs_.token(call.scope);
    co_return verbResponse(outcome, call);
}

Task<HttpResponse> MachineChannelServer::postFetch(Json body)
{
    const QString conversation = machineTextKey(body, "conversation").trimmed();
    if (conversation.isEmpty()) co_return machineError(400, QStringLiteral("conversation (a cnv_… id) is required"));
    int limit = 20;
    // Rounded and held between 1 and 50: 0 becomes 1, 2.5 becomes 3 and 80 becomes 50. A missing
    // or non-numeric limit leaves 20.
    if (const std::optional<double> n = numberKey(body, "limit")) limit = int(std::clamp<double>(std::round(*n), 1, 50));
    const CallContext call = contextOf(body);
    MachineVerbOutcome outcome;
    if (verbs_.fetch) outcome = co_await verbs_.fetch(call.scope, conversation, limit);
    co_return verbResponse(outcome, call);
}

Task<HttpResponse> MachineChannelServer::postOther(QString verb, Json body)
{
    // Called only for its type check: a source that is not a string throws here, before the
    // session is touched. The text itself is not needed, because the handler gets the whole body.
    machineTextKey(body, "source");
    const CallContext call = contextOf(body);
    if (!verbs_.other) co_return machineError(400, verb + QStringLiteral(" is not available in this version"));
    const MachineVerbOutcome outcome = co_await verbs_.other(verb, body, call.sessionId, call.scope);
    co_return verbResponse(outcome, call);
}
