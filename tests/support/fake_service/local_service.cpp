/*
 * Runs a small chat service on top of FakeChatService. Accounts, sessions, friends, devices and
 * file records live in one JSON object, state_, which the route handlers read and write directly.
 * Signed-in routes are registered through on, which resolves the bearer token, and open ones
 * through onPublic; both turn exceptions into error answers and ask changed for a delayed save.
 * The constructor loads saved state before it installs routes and seeds demo data, and the
 * destructor writes out a save still waiting.
 */
#include "tests/support/fake_service/local_service.h"

#include "platform/ids/ids.h"
#include "tests/support/fake_service/local_service_parts.h"

#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <random>

namespace testsupport {

using namespace localservice;

namespace {

// Sixteen pieces a quarter of a second apart, with no length to say how many come.
Task<void> writeSlowly(QByteArray bytes, HttpStreamWriter out)
{
    // The max keeps the step at 1 for fewer than 16 bytes, where the division gives 0 and the loop
    // would not advance. 1600 bytes go in steps of 100 and take four seconds; 1610 bytes add a
    // seventeenth piece of 10.
    const qsizetype piece = std::max<qsizetype>(1, bytes.size() / 16);
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        co_await delay(250);
        // A false from write ends the coroutine at once, so no more delays are spent on an answer
        // that cannot be delivered.
        if (!out.write(bytes.mid(at, piece))) co_return;
    }
}

// Five minutes against a resend wait of one, so a new code can be requested while the old one
// still works; the new one then replaces it.
constexpr int64_t kCodeTtlMs = 5 * 60'000;
constexpr int64_t kCodeResendMs = 60'000;

QString randomCode()
{
    const QByteArray bytes = secureRandomBytes(4);
    uint32_t n = 0;
    // Four bytes become one 32-bit number, high byte first. Without the cast a negative char would
    // be sign-extended and overwrite the bytes already shifted in.
    for (char b : bytes) n = (n << 8) | static_cast<uint8_t>(b);
    // The modulo leaves at most six digits and the padding restores leading zeros, so 42 becomes
    // 000042.
    return QStringLiteral("%1").arg(n % 1'000'000, 6, 10, QLatin1Char('0'));
}

QString randomToken(const char* prefix)
{
    // Eighteen random bytes become 36 hex digits, plain text that fits both a header and a JSON
    // key.
    return QString::fromLatin1(prefix) + QString::fromLatin1(secureRandomBytes(18).toHex());
}

Json emptyState()
{
    Json s = Json::object();
    // Code elsewhere indexes these keys without a check, also through a const state_, where
    // operator[] needs the key to exist. A new collection used that way belongs in this list; load
    // starts from the same object, so a state file lacking the key gets an empty default.
    for (const char* key : {"users", "sessions", "refresh", "friends", "remarks", "blocks", "devices", "conversations",
                            "messages", "prefs", "offline", "files", "agent_settings", "seeded", "pending_codes"})
        s[key] = Json::object();
    s["requests"] = Json::array();
    s["seq"] = 0;
    return s;
}

} // namespace

LocalChatService::LocalChatService(FakeChatService& fake, LocalServiceOptions options)
    : fake_(fake), options_(std::move(options)), keys_(fake), state_(emptyState())
{
    // Loading comes first because the seeding below looks at the users already there. An
    // unreadable state file throws here, before the service installs its own routes.
    if (!options_.statePath.isEmpty()) load();
    // Without a state path uploads go to a temporary directory that disappears with this object.
    // It has to be created before filesDir() asks for its path.
    if (options_.statePath.isEmpty()) tempFiles_ = std::make_unique<QTemporaryDir>();
    QDir().mkpath(filesDir());
    // Uploads are kept to the owner; the execute bit is what lets the owner enter the directory.
    QFile::setPermissions(filesDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The key directory asks the same session table as the other routes, so a logout or an expired
    // access token ends access to the key routes as well.
    keys_.setAuthorizer([this](const QByteArray& token) { return userForToken(token.toStdString()); });
    keys_.setPublishDelay(options_.keyPublishDelayMs);
    if (options_.keyPublishRefused) keys_.setPublishRefusal(FakeResponse::body(envelope(503, "key directory unavailable", nullptr), 503));

    installAuthRoutes();
    installUserRoutes();
    installFriendRoutes();
    installDeviceRoutes();
    installFileRoutes();
    installConversationRoutes();
    installGroupRoutes();
    installAgentRoutes();
    installMomentRoutes();
    installUpdateRoutes();
    installSignInRoutes();
    installShellRoutes();
    installGroupsRoutes();
    installAgentRemovalRoutes();
    installCloudAgentRoutes();
    installPresenceRoutes();

    // In manual mode FakeWsConnection sends no challenge and leaves the connect frame unanswered,
    // so the handshake is left to accept. Pings are still answered by the connection itself.
    fake_.handshake().mode = WsHandshakeScript::Mode::manual;
    fake_.onWsConnection([this](FakeWsConnection& ws) { accept(ws); });
    // The basic demo is seeded into an empty user table alone, so a restart with a saved state
    // does not create its accounts twice.
    if (options_.demo && state_["users"].empty()) seedDemo();
    if (options_.demo) seedShellDemo();
    installTranscriptDemo();
    installRoomDemo();
    installMediaDemo();
    seedGroupsDemo();
    if (options_.demo) seedMomentsDemo();
    installWritingAidsDemo();
    installForwardingDemo();
    seedFriendsDemo();
    seedContactsDemo();
    seedHistoryTour();
    seedProfileDemo();
    seedSettingsDemo();
    installConversationToolsRoutes();
    installLegalPages();
}

LocalChatService::~LocalChatService()
{
    // The callback captures this, so it is cleared before the object goes away.
    fake_.onWsConnection(nullptr);
    // An active timer means changes that are not on disk yet; without this save they would be
    // lost.
    if (saveTimer_.active()) saveNow();
}

// Registers a route for signed-in callers. The token is resolved first, and a caller without a
// live session is turned away before the handler runs. Handlers may throw: on converts the
// exception into a bad-request answer, so they can read JSON fields without guarding each type.
void LocalChatService::on(const QByteArray& method, const QString& path, AuthedHandler handler)
{
    fake_.rest(method, path).handle([this, handler = std::move(handler)](const RecordedRequest& r) {
        const std::optional<Caller> c = caller(r);
        if (!c) return notSignedIn();
        try {
            FakeResponse response = handler(*c, r);
            // The method decides, not the outcome: a POST that the handler refused also schedules
            // a save, which costs a write but loses nothing. A GET handler that alters state_ has
            // to call changed itself.
            if (r.method != "GET") changed();
            return response;
        } catch (const BadInput& e) {
            // Caught ahead of the general case, so its text reaches the client without the
            // "malformed request" prefix.
            return badRequest(e.what());
        } catch (const std::exception& e) {
            return badRequest(std::string("malformed request: ") + e.what());
        }
    });
}

// The counterpart of on for routes used without a bearer token, such as asking for a code or
// refreshing. There is no caller to pass on, and a save is requested after a handler that returns
// normally, whatever the method.
void LocalChatService::onPublic(const QByteArray& method, const QString& path, FakeChatService::Handler handler)
{
    fake_.rest(method, path).handle([this, handler = std::move(handler)](const RecordedRequest& r) {
        try {
            FakeResponse response = handler(r);
            changed();
            return response;
        } catch (const BadInput& e) {
            return badRequest(e.what());
        } catch (const std::exception& e) {
            return badRequest(std::string("malformed request: ") + e.what());
        }
    });
}

std::optional<LocalChatService::Caller> LocalChatService::caller(const RecordedRequest& r)
{
    const QByteArray auth = r.headers.value("Authorization");
    if (!auth.startsWith("Bearer ")) return std::nullopt;
    // Seven is the length of "Bearer " with its space, which the test above has matched
    // case-sensitively.
    const std::optional<QString> userId = userForToken(auth.mid(7).toStdString());
    if (!userId) return std::nullopt;
    // An empty device header does not refuse the caller; deviceId is then empty, and noteDevice
    // ignores such an id.
    return Caller{*userId, QString::fromUtf8(r.headers.value("X-Device-Id"))};
}

std::optional<QString> LocalChatService::userForToken(const std::string& token) const
{
    const Json& sessions = state_["sessions"];
    const auto it = sessions.find(token);
    if (it == sessions.end()) return std::nullopt;
    // The expiry instant itself is already too late: with expires_at 1000, a call at 1000 is
    // refused. The entry is not erased here, because /auth/refresh still reads the user id from
    // it.
    if ((*it)["expires_at"].get<int64_t>() <= Clock::current().nowMs()) return std::nullopt;
    const QString userId = qtext(*it, "user_id");
    // A session whose user is gone counts as no session, so handlers can index the caller's record
    // without checking.
    if (!userExists(userId)) return std::nullopt;
    return userId;
}

void LocalChatService::changed()
{
    // The first change starts the timer and later ones join it, so a burst of requests is written
    // once. The timer is not pushed back by new changes, so steady traffic cannot postpone the
    // save. It runs on the current clock, and under a virtual clock waits until the test advances
    // the time.
    if (options_.statePath.isEmpty() || saveTimer_.active()) return;
    saveTimer_ = Clock::current().schedule(200, [this] { saveNow(); });
}

QString LocalChatService::nextId(const char* prefix)
{
    // The prefixes share one counter, so u1 may be followed by fr2. It is stored in state_, which
    // keeps ids from repeating after a reload.
    const int64_t n = state_["seq"].get<int64_t>() + 1;
    state_["seq"] = n;
    return QString::fromLatin1(prefix) + QString::number(n);
}

QString LocalChatService::filesDir() const
{
    // The directory sits beside the state file: state.json gets state.json.files.
    return options_.statePath.isEmpty() ? tempFiles_->path() : options_.statePath + QStringLiteral(".files");
}

// ---- accounts

void LocalChatService::installAuthRoutes()
{
    onPublic("POST", "/auth/sms/send", [this](const RecordedRequest& r) { return sendCode(r, "phone"); });
    onPublic("POST", "/auth/email/send", [this](const RecordedRequest& r) { return sendCode(r, "email"); });
    onPublic("POST", "/auth/sms/verify", [this](const RecordedRequest& r) { return verifyCode(r, "phone"); });
    onPublic("POST", "/auth/email/verify", [this](const RecordedRequest& r) { return verifyCode(r, "email"); });
    // Replaces the whole token pair: the refresh token leads to the old access token, both are
    // erased, and issueSession makes new ones. Using the same refresh token a second time
    // therefore gets 401.
    onPublic("POST", "/auth/refresh", [this](const RecordedRequest& r) {
        const std::string refresh = requireText(bodyObject(r), "refresh_token");
        Json& byRefresh = state_["refresh"];
        const auto it = byRefresh.find(refresh);
        if (it == byRefresh.end()) return refuse(401, 401, "refresh token not valid");
        const std::string oldAccess = it->get<std::string>();
        // Read before the erase below, because the refresh entry holds just the access token and
        // the session is what names the user.
        const QString userId = qtext(state_["sessions"][oldAccess], "user_id");
        state_["sessions"].erase(oldAccess);
        byRefresh.erase(refresh);
        Json session = issueSession(userId);
        // issueSession adds the profile for a sign-in; a refresh answers with the tokens alone.
        session.erase("user");
        return FakeResponse::ok(session);
    });
    onPublic("POST", "/auth/logout", [this](const RecordedRequest& r) {
        const Json body = bodyObject(r);
        // Logout works from the refresh token in the body and removes both halves of the session.
        // An absent or unknown token still gets ok, so a client can repeat the call.
        if (const std::optional<std::string> refresh = optText(body, "refresh_token")) {
            Json& byRefresh = state_["refresh"];
            if (const auto it = byRefresh.find(*refresh); it != byRefresh.end()) {
                state_["sessions"].erase(it->get<std::string>());
                byRefresh.erase(*refresh);
            }
        }
        return FakeResponse::ok();
    });
}

FakeResponse LocalChatService::sendCode(const RecordedRequest& r, const char* key)
{
    const QString who = QString::fromStdString(requireText(bodyObject(r), key)).trimmed();
    if (who.size() > 254) throw BadInput(std::string(key) + " too long");
    // Refusals return before codeSentAt_ is touched, so a refused request does not start the
    // resend wait.
    if (const std::optional<FakeResponse> refused = refuseSignInTarget(who, key)) return *refused;
    const int64_t now = Clock::current().nowMs();
    // codeSentAt_ is not part of state_: after a restart a new code can be requested at once,
    // while pending codes from the state file remain valid.
    if (const auto sent = codeSentAt_.find(who); sent != codeSentAt_.end() && now - sent->second < kCodeResendMs) {
        // Rounds up to whole seconds: 500 ms after a send 59,500 ms remain, and adding 999 before
        // the division gives 60. Rounding down would let a client return too early and be refused
        // again.
        const int64_t wait = (kCodeResendMs - (now - sent->second) + 999) / 1000;
        return FakeResponse::error(10011, "too many codes; wait before asking again", {{"retry_after_seconds", wait}});
    }
    const QString code = randomCode();
    // This copy serves lastCode and stays after the code was used; verifyCode checks the entry in
    // pending_codes instead.
    codes_[who] = code;
    codeSentAt_[who] = now;
    // Replaces an earlier code for the same address and starts its count of wrong tries again at
    // 0.
    state_["pending_codes"][who.toStdString()] = {{"code", code.toStdString()}, {"expires_at", now + kCodeTtlMs},
                                                 {"attempts", 0}};
    if (options_.printCodes) {
        std::fprintf(stdout, "sign-in code for %s: %s\n", qPrintable(who), qPrintable(code));
        std::fflush(stdout);
    }
    if (options_.onCode) options_.onCode(who, code);
    return FakeResponse::ok();
}

// Signs in with a code and creates the account when the address is new, so there is no separate
// registration. The address is trimmed just as in sendCode, since the pending code is stored under
// the trimmed form.
FakeResponse LocalChatService::verifyCode(const RecordedRequest& r, const char* key)
{
    const Json body = bodyObject(r);
    const QString who = QString::fromStdString(requireText(body, key)).trimmed();
    const std::string code = requireText(body, "code");
    Json& pending = state_["pending_codes"];
    const auto it = pending.find(who.toStdString());
    // An address without a code and one with an expired code get the same answer.
    if (it == pending.end() || (*it)["expires_at"].get<int64_t>() <= Clock::current().nowMs())
        return FakeResponse::error(10013, "code expired; ask for a new one");
    if ((*it)["code"].get<std::string>() != code) {
        const int attempts = (*it)["attempts"].get<int>() + 1;
        (*it)["attempts"] = attempts;
        // The fifth wrong try deletes the code. That try still answers "wrong code"; a sixth, even
        // with the right digits, finds nothing and reads as expired.
        if (attempts >= 5) pending.erase(who.toStdString());
        return FakeResponse::error(10012, "wrong code");
    }
    // Erased before the session is issued, so a code works once.
    pending.erase(who.toStdString());
    QString userId;
    const bool byPhone = std::string(key) == "phone";
    for (const auto& [id, u] : state_["users"].items())
        if (qtext(u, key) == who) userId = QString::fromStdString(id);
    if (userId.isEmpty()) {
        const QString tail = who.right(4);
        // Whichever of phone and e-mail was not used stays empty. The nickname takes the last four
        // characters, so a number ending in 1234 becomes User 1234.
        userId = createUser(byPhone ? who : QString(), byPhone ? QString() : who, QStringLiteral("User ") + tail);
    }
    return FakeResponse::ok(issueSession(userId));
}

// Writes two linked entries: the session under the access token, and under the refresh token the
// access token it belongs to. Refresh and logout follow that link to remove both, so a change to
// one entry must keep the other in step. Just the access token has an expiry.
Json LocalChatService::issueSession(const QString& userId)
{
    const QString access = randomToken("at-"), refresh = randomToken("rt-");
    state_["sessions"][access.toStdString()] = {{"user_id", userId.toStdString()},
                                                {"refresh", refresh.toStdString()},
                                                {"expires_at", Clock::current().nowMs() + options_.accessTokenTtlMs}};
    state_["refresh"][refresh.toStdString()] = access.toStdString();
    return Json{{"user", ownUser(userId)}, {"access_token", access.toStdString()}, {"refresh_token", refresh.toStdString()}};
}

QString LocalChatService::createUser(const QString& phone, const QString& email, const QString& nickname)
{
    const QString id = nextId("u");
    // Unknown fields are written as empty text and not left out, because publicUser and ownUser
    // index them through a const state_. The id also serves as the username until the user picks
    // another.
    state_["users"][id.toStdString()] = {{"id", id.toStdString()},
                                         {"username", id.toStdString()},
                                         {"phone", phone.toStdString()},
                                         {"email", email.toStdString()},
                                         {"nickname", nickname.toStdString()},
                                         {"avatar_url", ""},
                                         {"bio", ""},
                                         {"type", "human"},
                                         {"locale", ""},
                                         {"e2ee", options_.encryptionByDefault}};
    return id;
}

Json& LocalChatService::user(const QString& id)
{
    // For an unknown id operator[] inserts a null record, and userExists would then report that
    // user as present. Pass ids that are known to exist.
    return state_["users"][id.toStdString()];
}

bool LocalChatService::userExists(const QString& id) const
{
    return state_["users"].contains(id.toStdString());
}

Json LocalChatService::publicUser(const QString& id) const
{
    // The id must exist, since a const lookup inserts nothing. Phone, e-mail and locale are left
    // out of this view; ownUser adds them for the account itself.
    const Json& u = state_["users"][id.toStdString()];
    Json out{{"id", u["id"]},           {"username", u["username"]}, {"nickname", u["nickname"]},
             {"avatar_url", u["avatar_url"]}, {"type", u["type"]},        {"bio", u["bio"]}};
    // An agent account's profile names its owner and its agent record, as the service's does:
    // clients tell their own agents from others' by them.
    if (qtext(u, "type") == "agent") {
        out["owner_id"] = u.value("owner_id", "");
        // emptyState has no "agents" key, so it is looked up with find and may be absent.
        if (const auto agents = state_.find("agents"); agents != state_.end())
            for (const auto& [agentId, agent] : agents->items())
                if (qtext(agent, "user_id") == id) out["agent_id"] = agentId;
        if (u.contains("third_party_agent_id")) out["third_party_agent_id"] = u["third_party_agent_id"];
    }
    return out;
}

Json LocalChatService::ownUser(const QString& id) const
{
    const Json& u = state_["users"][id.toStdString()];
    return Json{{"id", u["id"]},       {"username", u["username"]},     {"phone", u["phone"]},
                {"email", u["email"]}, {"avatar_url", u["avatar_url"]}, {"type", u["type"]},
                {"nickname", u["nickname"]}, {"locale", u["locale"]}, {"bio", u.value("bio", "")}};
}

std::optional<QString> LocalChatService::lastCode(const QString& who) const
{
    const auto it = codes_.find(who);
    if (it == codes_.end()) return std::nullopt;
    return it->second;
}

std::optional<QString> LocalChatService::userIdByPhone(const QString& phone) const
{
    for (const auto& [id, u] : state_["users"].items())
        if (qtext(u, "phone") == phone) return QString::fromStdString(id);
    return std::nullopt;
}

// ---- users

void LocalChatService::installUserRoutes()
{
    on("GET", "/users/me", [this](const Caller& c, const RecordedRequest&) { return FakeResponse::ok(ownUser(c.userId)); });
    on("PATCH", "/users/me", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        Json& u = user(c.userId);
        // A field for which optText returns nothing keeps its old value, so a partial body changes
        // just what it names.
        for (const char* key : {"nickname", "avatar_url", "locale", "bio", "username"})
            if (const std::optional<std::string> v = optText(body, key)) u[key] = *v;
        // The signal goes out right away, even if profileUpdateDelayMs holds back the answer, so
        // friends may hear of the change before the caller does.
        pushSignal(idsOf(state_["friends"].value(c.userId.toStdString(), Json::array())), "friend.profile_updated", c.userId);
        FakeResponse answer = FakeResponse::ok(ownUser(c.userId));
        return options_.profileUpdateDelayMs > 0 ? std::move(answer).after(options_.profileUpdateDelayMs) : answer;
    });
    on("DELETE", "/users/me", [this](const Caller& c, const RecordedRequest&) { return deleteAccount(c.userId); });
    on("GET", "/users/me/e2ee", [this](const Caller& c, const RecordedRequest&) {
        return FakeResponse::ok({{"enabled", user(c.userId).value("e2ee", false)}});
    });
    on("PUT", "/users/me/e2ee", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const auto it = body.find("enabled");
        // Text such as "true" or the number 1 is refused; on turns the exception into a bad
        // request.
        if (it == body.end() || !it->is_boolean()) throw BadInput("enabled must be a boolean");
        user(c.userId)["e2ee"] = it->get<bool>();
        return FakeResponse::ok({{"enabled", it->get<bool>()}});
    });
    on("GET", "/users/search", [this](const Caller& c, const RecordedRequest& r) {
        const QString q = r.queryValue("q").trimmed();
        Json users = Json::array();
        // An empty query has to stop here: contains would match every nickname, and accounts
        // without a phone would equal it.
        if (q.isEmpty()) return FakeResponse::ok({{"users", users}});
        for (const auto& [id, u] : state_["users"].items()) {
            const QString uid = QString::fromStdString(id);
            if (uid == c.userId) continue;
            // Phone and e-mail match only whole, so the search cannot list the directory.
            if (qtext(u, "phone") == q || qtext(u, "email") == q || uid == q ||
                qtext(u, "nickname").contains(q, Qt::CaseInsensitive))
                users.push_back(publicUser(uid));
        }
        return FakeResponse::ok({{"users", users}});
    });
    on("GET", "/users/*", [this](const Caller&, const RecordedRequest& r) {
        if (userLookupsLimited_) return refuse(429, 429, "too many requests");
        // Sections count from the empty text before the leading slash, so index 3 is the id when
        // one segment stands before "users". The file download route, registered without rest,
        // finds its id at index 2.
        const QString id = r.decodedPath().section('/', 3, 3);
        // A deleted account stays in the conversations it wrote in, but has no profile.
        if (!userExists(id) || state_["users"][id.toStdString()].value("deleted", false)) return notFound("user");
        return FakeResponse::ok(publicUser(id));
    });
    on("GET", "/blocks", [this](const Caller& c, const RecordedRequest&) {
        return FakeResponse::ok({{"ids", state_["blocks"].value(c.userId.toStdString(), Json::array())}});
    });
    on("POST", "/blocks", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        // Additions are applied before removals, so an id named in both lists ends up unblocked.
        // The caller's own id and ids already listed are skipped.
        QStringList ids = idsOf(state_["blocks"].value(c.userId.toStdString(), Json::array()));
        for (const QString& id : textList(body, "add"))
            if (!ids.contains(id) && id != c.userId) ids << id;
        for (const QString& id : textList(body, "remove")) ids.removeAll(id);
        state_["blocks"][c.userId.toStdString()] = idArray(ids);
        return FakeResponse::ok({{"ids", idArray(ids)}});
    });
}

// ---- friends

bool LocalChatService::areFriends(const QString& a, const QString& b) const
{
    // Looks at one side's list, which is enough as long as friendships are written in both
    // directions, as befriend and the DELETE route do.
    return idsOf(state_["friends"].value(a.toStdString(), Json::array())).contains(b);
}

void LocalChatService::befriend(const QString& a, const QString& b)
{
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
        QStringList ids = idsOf(state_["friends"].value(x.toStdString(), Json::array()));
        // The test makes the call repeatable: befriending twice leaves a single entry on each
        // side.
        if (!ids.contains(y)) ids << y;
        state_["friends"][x.toStdString()] = idArray(ids);
    }
}

Json LocalChatService::friendRow(const QString& owner, const QString& other) const
{
    // The profile is the same for everyone, but the remark belongs to the owner, so the row
    // depends on who asks. Check userExists(other) before calling, as publicUser needs the record.
    Json row = publicUser(other);
    row["status"] = presenceOf(other).value("online", false) ? "online" : "offline";
    row["remark"] = state_["remarks"].value(owner.toStdString(), Json::object()).value(other.toStdString(), "");
    return row;
}

void LocalChatService::installFriendRoutes()
{
    on("GET", "/friendships", [this](const Caller& c, const RecordedRequest&) {
        Json friends = Json::array();
        for (const QString& id : idsOf(state_["friends"].value(c.userId.toStdString(), Json::array())))
            if (userExists(id)) friends.push_back(friendRow(c.userId, id));
        return FakeResponse::ok({{"friends", friends}});
    });
    // An agent's friendship changes may wait for its owner's permission (or be refused).
    auto userLabel = [](const RecordedRequest& r) { return optText(bodyObject(r), "user_id").value_or(""); };
    // gatedForAgents receives the id an action concerns; depending on the route it is in the body,
    // in section 3 or in section 4 of the path.
    auto pathLabel = [](const RecordedRequest& r) { return r.decodedPath().section('/', 3, 3).toStdString(); };
    auto requestLabel = [](const RecordedRequest& r) { return r.decodedPath().section('/', 4, 4).toStdString(); };
    // Past the error checks there are three outcomes. Existing friends and crossing requests give
    // "accepted"; repeating one's own open request returns its id without storing another;
    // otherwise a new pending request is stored and the addressee is signalled.
    on("POST", "/friendships", gatedForAgents("friend.add", userLabel, [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const QString to = QString::fromStdString(requireText(body, "user_id"));
        const std::string greeting = optText(body, "greeting").value_or("");
        if (!userExists(to)) return notFound("user");
        if (to == c.userId) return badRequest("cannot befriend yourself");
        if (areFriends(c.userId, to)) return FakeResponse::ok({{"status", "accepted"}});
        Json& requests = state_["requests"];
        for (Json& req : requests) {
            // A request the other side already sent is answered by this one.
            if (qtext(req, "status") == "pending" && qtext(req, "from_user_id") == to && qtext(req, "to_user_id") == c.userId) {
                req["status"] = "accepted";
                befriend(c.userId, to);
                // Both sides get the signal, and the last argument names the other party to each.
                pushSignal({c.userId}, "friend.added", to);
                pushSignal({to}, "friend.added", c.userId);
                return FakeResponse::ok({{"status", "accepted"}});
            }
            if (qtext(req, "status") == "pending" && qtext(req, "from_user_id") == c.userId && qtext(req, "to_user_id") == to)
                return FakeResponse::ok({{"status", "pending"}, {"request_id", req["id"]}});
        }
        const QString id = nextId("fr");
        requests.push_back({{"id", id.toStdString()},
                            {"from_user_id", c.userId.toStdString()},
                            {"to_user_id", to.toStdString()},
                            {"greeting", greeting},
                            {"status", "pending"},
                            {"created_at", isoTime(Clock::current().nowMs())}});
        pushSignal({to}, "friend.request", c.userId);
        return FakeResponse::ok({{"status", "pending"}, {"request_id", id.toStdString()}});
    }));
    for (const char* direction : {"incoming", "outgoing"}) {
        // Worked out here and captured by value, because the handler runs long after the loop
        // variables are gone.
        const bool incoming = std::string(direction) == "incoming";
        on("GET", QStringLiteral("/friendships/requests/") + direction, [this, incoming](const Caller& c, const RecordedRequest&) {
            Json out = Json::array();
            for (const Json& req : state_["requests"]) {
                if (qtext(req, "status") != "pending") continue;
                const QString mine = qtext(req, incoming ? "to_user_id" : "from_user_id");
                if (mine != c.userId) continue;
                // A copy, so the peer's profile goes into the answer and not into the stored
                // request. If the peer no longer exists, the row goes out without it.
                Json row = req;
                const QString other = qtext(req, incoming ? "from_user_id" : "to_user_id");
                if (userExists(other)) row["peer"] = publicUser(other);
                out.push_back(row);
            }
            return FakeResponse::ok({{"requests", out}});
        });
    }
    for (const char* verdict : {"accept", "reject"}) {
        const bool accept = std::string(verdict) == "accept";
        on("POST", QStringLiteral("/friendships/requests/*/") + verdict,
           gatedForAgents("friend.accept", requestLabel, [this, accept](const Caller& c, const RecordedRequest& r) {
            const QString id = r.decodedPath().section('/', 4, 4);
            for (Json& req : state_["requests"]) {
                if (qtext(req, "id") != id) continue;
                // Only the addressee answers a request.
                if (qtext(req, "to_user_id") != c.userId) return notFound("friend request");
                // Answered requests stay in the list with their verdict, so a second answer is
                // refused here and cannot turn a rejection into a friendship.
                if (qtext(req, "status") != "pending") return badRequest("request already answered");
                req["status"] = accept ? "accepted" : "rejected";
                if (accept) {
                    const QString from = qtext(req, "from_user_id");
                    befriend(c.userId, from);
                    pushSignal({c.userId}, "friend.added", from);
                    pushSignal({from}, "friend.added", c.userId);
                }
                return FakeResponse::ok();
            }
            return notFound("friend request");
        }));
    }
    on("DELETE", "/friendships/*", gatedForAgents("friend.remove", pathLabel, [this](const Caller& c, const RecordedRequest& r) {
        const QString other = r.decodedPath().section('/', 3, 3);
        // Undoes befriend on both lists and succeeds even when the two were not friends. The
        // remark is left in place and shows again if they become friends later.
        for (const auto& [x, y] : {std::pair{c.userId, other}, std::pair{other, c.userId}}) {
            QStringList ids = idsOf(state_["friends"].value(x.toStdString(), Json::array()));
            ids.removeAll(y);
            state_["friends"][x.toStdString()] = idArray(ids);
        }
        pushSignal({c.userId}, "friend.removed", other);
        pushSignal({other}, "friend.removed", c.userId);
        return FakeResponse::ok();
    }));
    on("PUT", "/friendships/*/remark", [this](const Caller& c, const RecordedRequest& r) {
        const QString other = r.decodedPath().section('/', 3, 3);
        if (!areFriends(c.userId, other)) return notFound("friend");
        // A body without a remark stores empty text, which clears the earlier one.
        state_["remarks"][c.userId.toStdString()][other.toStdString()] = optText(bodyObject(r), "remark").value_or("");
        return FakeResponse::ok();
       });
}

// ---- devices

void LocalChatService::noteDevice(const QString& userId, const QString& deviceId, const Json& fields)
{
    // Without this test a caller that sent no device id would appear in the list as a device with
    // an empty name.
    if (deviceId.isEmpty()) return;
    // Indexing creates a null entry for a new device, which the is_null test below fills.
    // registered_at is thus set once, while last_seen_at moves with later calls.
    Json& device = state_["devices"][userId.toStdString()][deviceId.toStdString()];
    const std::string now = isoTime(Clock::current().nowMs());
    if (device.is_null()) device = {{"device_id", deviceId.toStdString()}, {"platform", "unknown"}, {"registered_at", now}};
    device["last_seen_at"] = now;
    // Applied last, so the caller's fields win over the "unknown" platform and the other defaults;
    // fields not named keep their stored value.
    for (const auto& [k, v] : fields.items()) device[k] = v;
}

void LocalChatService::installDeviceRoutes()
{
    on("POST", "/devices", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const QString deviceId = QString::fromStdString(requireText(body, "device_id"));
        Json fields = {{"platform", optText(body, "platform").value_or("unknown")}};
        if (const auto v = optText(body, "app_version")) fields["app_version"] = *v;
        noteDevice(c.userId, deviceId, fields);
        return FakeResponse::ok({{"device_id", deviceId.toStdString()}});
    });
    on("GET", "/devices/me", [this](const Caller& c, const RecordedRequest&) {
        Json list = Json::array();
        const Json devices = state_["devices"].value(c.userId.toStdString(), Json::object());
        for (const auto& [id, d] : devices.items()) {
            Json row = d;
            // A connected device is seen now, not only when it connected.
            if (liveLink(c.userId, QString::fromStdString(id))) row["last_seen_at"] = isoTime(Clock::current().nowMs());
            row["is_current"] = QString::fromStdString(id) == c.deviceId;
            // The device's keys as the service reports them; a seeded fingerprint stays.
            Json e2ee = d.value("e2ee", Json::object());
            // Worked out for each answer from the key directory and not stored, so it follows a
            // publish or a removal at once.
            e2ee["registered"] = keys_.device(c.userId, QString::fromStdString(id)) != nullptr;
            row["e2ee"] = e2ee;
            list.push_back(row);
        }
        return FakeResponse::ok({{"devices", list}});
    });
    on("DELETE", "/devices/*", [this](const Caller& c, const RecordedRequest& r) {
        const QString deviceId = r.decodedPath().section('/', 3, 3);
        // For a user without devices this indexing leaves a null, so the next line tests is_object
        // before it looks for the id.
        Json& mine = state_["devices"][c.userId.toStdString()];
        if (!mine.is_object() || !mine.contains(deviceId.toStdString())) return notFound("device");
        mine.erase(deviceId.toStdString());
        state_["offline"].erase(deviceKey(c.userId, deviceId).toStdString());
        keys_.removeDevice(c.userId, deviceId);
        // Closing comes last: whatever reacts to the disconnect finds the device record, its
        // offline entry and its keys already gone.
        if (Link* link = liveLink(c.userId, deviceId)) link->ws->close(4003, QStringLiteral("device removed"));
        return FakeResponse::ok();
    });
}

// ---- files

void LocalChatService::installFileRoutes()
{
    // Shared by both upload routes: it writes the part to disk under a new id, records its name,
    // type and size in state_, and answers with the URL. With media set, the answer also carries
    // kind, name, type and size.
    auto store = [this](const RecordedRequest& r, bool media) {
        const MultipartPart* file = r.part("file");
        if (!file) return badRequest("missing file part");
        // The counter makes the id unique, and six random bytes add twelve hex digits, as in
        // f12-a1b2c3d4e5f6.
        const QString id = nextId("f") + QLatin1Char('-') + QString::fromLatin1(secureRandomBytes(6).toHex());
        // Only the last path component of the client's name is kept, and it never reaches the disk.
        QString name = QFileInfo(file->filename).fileName();
        // A client name ending in a slash has an empty last component and becomes "file" too.
        if (name.isEmpty() || name == "." || name == "..") name = QStringLiteral("file");
        QFile out(filesDir() + QLatin1Char('/') + id);
        if (!out.open(QIODevice::WriteOnly) || out.write(file->bytes) != file->bytes.size())
            return refuse(500, 500, "cannot store the file");
        const QString mime = file->contentType.isEmpty() ? QStringLiteral("application/octet-stream")
                                                          : QString::fromUtf8(file->contentType);
        // Recorded after the write succeeded, so a failed upload leaves no record behind.
        state_["files"][id.toStdString()] = {{"name", name.toStdString()}, {"mime", mime.toStdString()},
                                             {"size", file->bytes.size()}};
        // The name is in the URL for the client's benefit; the download route looks up the id and
        // ignores this last segment.
        const std::string url = "/files/" + id.toStdString() + "/" + QUrl::toPercentEncoding(name).toStdString();
        Json data = {{"url", url}};
        if (media) {
            const std::string kind = mime.startsWith("image/")   ? "image"
                                     : mime.startsWith("audio/") ? "audio"
                                     : mime.startsWith("video/") ? "video"
                                                                 : "file";
            data = {{"url", url}, {"kind", kind}, {"name", name.toStdString()}, {"mime", mime.toStdString()},
                    {"size", file->bytes.size()}};
        }
        // /media/upload is registered directly on fake_, without the wrapper that would schedule
        // the save, so it is requested here. For the same reason that route checks its caller
        // itself.
        changed();
        return FakeResponse::ok(data);
    };
    on("POST", "/files/upload-url", [this, store](const Caller&, const RecordedRequest& r) {
        if (takeRefusal(momentFaults_.refuseUploads)) return refuse(413, 413, "file too large");
        return store(r, false);
    });
    fake_.route("POST", "/media/upload").handle([this, store](const RecordedRequest& r) {
        if (!caller(r)) return notSignedIn();
        return store(r, true);
    });
    fake_.route("GET", "/files/*/*").handle([this](const RecordedRequest& r) {
        const QString id = r.decodedPath().section('/', 2, 2);
        const auto it = state_["files"].find(id.toStdString());
        QFile in(filesDir() + QLatin1Char('/') + id);
        // Both the record and the file on disk are needed; a record whose file has gone missing is
        // answered as not found.
        if (it == state_["files"].end() || !in.open(QIODevice::ReadOnly)) return notFound("file");
        const QByteArray mime = QByteArray::fromStdString((*it)["mime"].get<std::string>());
        // An optional mark on the file's record selects a faulty delivery, "cut" or "slow".
        // Without it the bytes are sent whole.
        const std::string serve = it->value("serve", "");
        QByteArray bytes = in.readAll();
        if (serve == "cut") {
            // Half of the declared length, then the connection closes.
            const QByteArray whole = QByteArray::number(bytes.size());
            // The announced length was taken before this cut: a 1000-byte file declares 1000 and
            // sends 500.
            bytes.truncate(bytes.size() / 2);
            return FakeResponse::status(200, bytes, mime).withHeader("Content-Length", whole).withHeader("Connection", "close");
        }
        if (serve == "slow") {
            FakeResponse slow;
            // The lambda holds its own copy and writeSlowly takes another by value, so the bytes
            // outlive this handler while the coroutine is suspended.
            slow.http = HttpResponse::streamed(200, mime, [bytes](HttpStreamWriter out) { return writeSlowly(bytes, out); });
            return slow;
        }
        return FakeResponse::status(200, bytes, mime);
    });
}

// Stores the picture the way an upload is stored, so the ordinary download route serves it. If the
// write fails, the profile keeps its old picture.
void LocalChatService::setProfilePicture(const QString& userId, const QByteArray& png)
{
    const QString id = nextId("f") + QStringLiteral("-avatar");
    QDir().mkpath(filesDir());
    QFile out(filesDir() + QLatin1Char('/') + id);
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) return;
    state_["files"][id.toStdString()] = {{"name", "avatar.png"}, {"mime", "image/png"}, {"size", png.size()}};
    user(userId)["avatar_url"] = "/files/" + id.toStdString() + "/avatar.png";
    changed();
}

// ---- state file

void LocalChatService::load()
{
    QFile file(options_.statePath);
    // A missing file is a first run and leaves the state empty. One that exists but cannot be read
    // or parsed throws instead, since going on would let the next save replace it with an empty
    // state.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + options_.statePath.toStdString());
    std::optional<Json> parsed = json::tryParse(file.readAll().toStdString());
    if (!parsed || !parsed->is_object()) throw std::runtime_error(options_.statePath.toStdString() + " is not a state file");
    // Keys missing in the file keep their empty defaults, and keys unknown to emptyState, such as
    // "agents", are carried over.
    Json base = emptyState();
    for (auto& [k, v] : parsed->items())
        if (k != "keys") base[k] = v;
    state_ = std::move(base);
    // Device keys live in keys_ and not in state_, which is why the loop skips this entry and
    // saveNow adds it again.
    if (const auto keys = parsed->find("keys"); keys != parsed->end()) keys_.restore(*keys);
}

// Returns false when there is no state path or the file could not be written; the state in memory
// is unaffected either way.
bool LocalChatService::saveNow()
{
    // Cancelled first, so a direct call also settles a pending save and the next change can start
    // a new timer.
    saveTimer_.cancel();
    if (options_.statePath.isEmpty()) return false;
    // A copy, so the key snapshot goes into the file and not into state_.
    Json whole = state_;
    whole["keys"] = keys_.snapshot();
    // QSaveFile writes to a temporary file and replaces the target on commit, so an interrupted
    // save leaves the previous state whole.
    QSaveFile out(options_.statePath);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // holds session tokens
    out.write(QByteArray::fromStdString(whole.dump()));
    // commit also reports an error from the write above and then leaves the old file in place, so
    // this one result covers both steps.
    return out.commit();
}

} // namespace testsupport
