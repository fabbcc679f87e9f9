// The owner's side of cloud agents on the local chat service: the agent list and profile edits,
// configuration items, per-operation permissions that gate the agents' own actions (an action
// in "ask" waits for the owner's live decision, "deny" is refused), plug-in update offers, mini
// apps, connect-code status, agent images and the client's usage events.
#include "tests/support/fake_service/local_service.h"

#include "platform/ids/ids.h"
#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

#include <set>
#include <tuple>
#include <variant>

namespace testsupport {

using namespace localservice;

namespace {

// Service codes of a gated agent action.
constexpr int64_t kPermissionAskCode = 21001;
constexpr int64_t kPermissionDeniedCode = 21003;
// Five minutes, or 300,000 ms. It is added to the current clock time to give the expires_at sent
// to the owner with a permission request.
constexpr int64_t kPermissionAskTtlMs = 5 * 60'000;

// The values the permissions PATCH accepts for an operation. gateAgentAction reads them back:
// "allow" passes, "deny" refuses, and "ask" holds the action.
const std::set<std::string> kCloudAgentStates = {"ask", "allow", "deny"};
const std::set<std::string> kCloudAgentAudiences = {"owner", "owner_friends", "agent_friends"};
// "deny_once" is the one answer that refuses. Both allow answers run the held action, and
// "allow_always" also changes the stored permission.
const std::set<std::string> kCloudAgentDecisions = {"allow_once", "allow_always", "deny_once"};

std::string cloudAgentSegment(const RecordedRequest& r, int index)
{
    // The leading slash makes section 0 empty, so in /ostmere/agents/agt_demo the id is section 3.
    // Handlers here likewise read the agent id at 3 and a nested id at 5. An index past the end
    // gives an empty string, which the lookups then treat as an ordinary key.
    return r.decodedPath().section('/', index, index).toStdString();
}

Json cloudAgentPermissionsOf(const Json& agent)
{
    // A copy, so a caller that changes it must store it back in agent["permissions"]. Only
    // moment.visibility gets a default here; an operation that was never set stays absent, and
    // gateAgentAction reads that as "ask".
    Json out = agent.value("permissions", Json::object());
    if (!out.contains("moment.visibility")) out["moment.visibility"] = Json::array({"owner", "owner_friends"});
    return out;
}

} // namespace

Json LocalChatService::cloudAgentRecord(const Json& agent) const
{
    // id and user_id are read without a default, so each agent record must hold them. The other
    // fields may be missing and fall back to a default.
    Json out = {{"id", agent["id"]}, {"user_id", agent["user_id"]}, {"platform", agent.value("platform", "")}};
    const QString account = qtext(agent, "user_id");
    const Json u = userExists(account) ? publicUser(account) : Json::object();
    // The name on the agent's record wins, even when it is empty. Without one the account's
    // nickname is used, and with no account either the result is "". The avatar below falls back
    // in the same order.
    out["nickname"] = agent.contains("name") ? agent["name"] : u.value("nickname", Json(""));
    out["avatar_url"] = agent.value("avatar_url", u.value("avatar_url", Json("")));
    out["bio"] = agent.value("bio", "");
    out["behavior"] = agent.value("behavior", "");
    out["source"] = agent.value("source", "self");
    // Activation stores "" when the plug-in reports no version. Leaving the key out in that case
    // lets a reader tell an unknown version by its absence.
    if (const std::string v = agent.value("plugin_version", ""); !v.empty()) out["plugin_version"] = v;
    return out;
}

std::optional<FakeResponse> LocalChatService::gateAgentAction(const QString& agentUserId, const std::string& operation,
                                                              const std::string& label, std::function<Json()> carryOut)
{
    // Finds the agent by its account. An empty optional means the caller may go ahead; a response
    // means the action was refused or is being held and must not run now.
    for (auto& [agentId, agent] : state_["agents"].items()) {
        if (qtext(agent, "user_id") != agentUserId) continue;
        // An operation with no stored state counts as "ask". The value is read as a string, so the
        // operation must not be moment.visibility, which holds a list.
        const std::string st = cloudAgentPermissionsOf(agent).value(operation, "ask");
        if (st == "allow") return std::nullopt;
        if (st == "deny") return FakeResponse::error(kPermissionDeniedCode, "permission denied: " + operation);
        const QString requestId = QStringLiteral("preq_") + QString::fromLatin1(secureRandomBytes(6).toHex());
        const QString owner = qtext(agent, "owner_id");
        // This is the conversation made at activation. The seeded demo agent has an empty
        // conversation_id, so its requests carry an empty chat_id.
        const QString chatId = qtext(agent, "conversation_id");
        // Stored before the frame goes out, so that a decision answering the frame can find it.
        // Each held call gets its own id: an agent that repeats the call while waiting leaves two
        // entries, each needing its own decision.
        gatedActions_[requestId] = GatedAgentAction{QString::fromStdString(agentId), operation, chatId, std::move(carryOut)};
        Json payload = {{"request_id", requestId.toStdString()},
                        {"agent_id", agentId},
                        {"operation", operation},
                        {"target", {{"label", label}}},
                        {"expires_at", Clock::current().nowMs() + kPermissionAskTtlMs}};
        Json frame = frames::envelope("permission.request", std::move(payload));
        frame["chat_id"] = chatId.toStdString();
        fanOut(frame, {owner}, Caller{}, false);
        return FakeResponse::error(kPermissionAskCode, "waiting for the owner's permission",
                                   {{"request_id", requestId.toStdString()}});
    }
    // No agent record has this account, so the caller is a person and is not gated.
    return std::nullopt;
}

LocalChatService::AuthedHandler LocalChatService::gatedForAgents(std::string operation,
                                                                std::function<std::string(const RecordedRequest&)> label,
                                                                AuthedHandler handler)
{
    // The handler is copied rather than moved into the wrapper because each request needs it
    // twice: for the direct call and inside the held action. label runs on each request, before
    // the gate knows whether the caller is an agent.
    return [this, operation = std::move(operation), label = std::move(label), handler](const Caller& c, const RecordedRequest& r) {
        // Once the owner allows it, the held action runs as the agent and its data is the result.
        auto carryOut = [handler, c, r] {
            // Calls the bare handler, not the wrapper, so an action allowed once does not ask for
            // permission again. The caller and request are captured by value because the owner may
            // decide long after the original call has returned. An answer without "data" gives
            // null.
            const Json answer = json::tryParse(handler(c, r).http.body.toStdString()).value_or(Json());
            return answer.value("data", Json(nullptr));
        };
        // A held or refused call returns here without reaching the handler, so nothing has changed
        // yet when the agent sees the error.
        if (std::optional<FakeResponse> held = gateAgentAction(c.userId, operation, label(r), carryOut)) return *held;
        return handler(c, r);
    };
}

void LocalChatService::postPermissionResult(const QString& chatId, const Json& metadata, const std::string& text)
{
    Json* conv = conversation(chatId);
    // With no conversation to write to, the result message is dropped, and the owner's decision
    // still stands.
    if (!conv) return;
    Json& log = state_["messages"][chatId.toStdString()];
    // Indexing creates a null entry for a chat without messages. It must become a list before
    // nextSeq reads it and the frame is appended.
    if (log.is_null()) log = Json::array();
    const std::string messageId = nextId("m").toStdString();
    const Json frame = demoMessageFrame({.messageId = messageId,
                                         .chatId = chatId.toStdString(),
                                         .chatType = "direct",
                                         .sender = demoSender("svc-permissions", "user", "Permissions"),
                                         .toId = chatId.toStdString(),
                                         .fragments = demoTextFragments(text),
                                         .emittedAt = Clock::current().nowMs(),
                                         .metadata = metadata,
                                         .tracePrefix = "",
                                         .originDeviceId = "service",
                                         .seq = nextSeq(log)});
    // The logged frame is the same one sent to the participants, so the history and the live
    // message agree on id, time and seq.
    log.push_back(frame);
    touch(*conv);
    fanOut(frame, participantIds(*conv), Caller{}, true);
}

void LocalChatService::installCloudAgentRoutes()
{
    // The agent console's stand-in page: it says whether the session token reached it.
    fake_.route("GET", "/ostmere/agents/*").handle([](const RecordedRequest& r) {
        // Escaped because the id comes from the path and is pasted into HTML.
        const QString id = r.decodedPath().section('/', 3, 3).toHtmlEscaped();
        // arg() fills %1 with the id. Any other percent sign followed by a digit added to this
        // page would also be taken as a marker.
        const QByteArray page = QStringLiteral(
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Agent console</title></head>"
            "<body style=\"font-family:sans-serif;padding:24px\"><h2>Agent console</h2><p>Agent %1</p>"
            "<p id=\"auth\">checking</p><script>var b = window.halvorn;"
            "document.getElementById('auth').textContent = (b && b.getAuth && b.getAuth()) ? "
            "'Signed in with your session' : 'Not signed in';</script></body></html>").arg(id).toUtf8();
        return FakeResponse::status(200, page, "text/html; charset=utf-8");
    });
    // The handlers below search and iterate these as objects. A value of another type in the
    // loaded state is replaced by an empty object, and a valid one is kept.
    for (const char* key : {"agents", "connect_codes", "connect_codes_used", "agent_images", "client_events"})
        if (!state_.contains(key) || !state_[key].is_object()) state_[key] = Json::object();

    // The agent of the path, when the caller owns it.
    auto ownedAgent = [this](const Caller& c, const RecordedRequest& r) -> std::variant<Json*, FakeResponse> {
        // An unknown id answers "not found", while an agent of another owner answers "forbidden".
        // On success the pointer leads into state_ itself, so a handler's edits are kept without
        // writing back. Handlers must test for the FakeResponse first, since std::get on the wrong
        // alternative throws.
        Json& agents = state_["agents"];
        const auto it = agents.find(cloudAgentSegment(r, 3));
        if (it == agents.end()) return notFound("agent");
        if (qtext(*it, "owner_id") != c.userId) return forbidden();
        return &*it;
    };

    on("GET", "/agents", [this](const Caller& c, const RecordedRequest&) {
        Json list = Json::array();
        // A caller who owns no agents gets an empty list, not an error.
        for (const auto& [id, agent] : state_["agents"].items())
            if (qtext(agent, "owner_id") == c.userId) list.push_back(cloudAgentRecord(agent));
        return FakeResponse::ok({{"agents", list}});
    });

    on("PATCH", "/agents/*", [this, ownedAgent](const Caller& c, const RecordedRequest& r) {
        auto found = ownedAgent(c, r);
        if (auto* refusal = std::get_if<FakeResponse>(&found)) return *refusal;
        Json& agent = *std::get<Json*>(found);
        const Json body = bodyObject(r);
        const QString account = qtext(agent, "user_id");
        // Nickname and avatar are kept both on the agent's record and on its account. Both copies
        // change together, because cloudAgentRecord prefers the record's and would otherwise
        // differ from the account. Fields left out of the body keep their value.
        if (const auto v = optText(body, "nickname")) {
            agent["name"] = *v;
            if (userExists(account)) user(account)["nickname"] = *v;
        }
        if (const auto v = optText(body, "avatar_url")) {
            agent["avatar_url"] = *v;
            if (userExists(account)) user(account)["avatar_url"] = *v;
        }
        if (const auto v = optText(body, "bio")) agent["bio"] = *v;
        if (const auto v = optText(body, "behavior")) agent["behavior"] = *v;
        return FakeResponse::ok({{"agent", cloudAgentRecord(agent)}});
    });

    on("GET", "/agents/*/config", [ownedAgent](const Caller& c, const RecordedRequest& r) {
        auto found = ownedAgent(c, r);
        if (auto* refusal = std::get_if<FakeResponse>(&found)) return *refusal;
        const Json& agent = *std::get<Json*>(found);
        return FakeResponse::ok({{"config", agent.value("config", Json(nullptr))}});
    });

    on("POST", "/agents/*/config/*", [ownedAgent](const Caller& c, const RecordedRequest& r) {
        auto found = ownedAgent(c, r);
        if (auto* refusal = std::get_if<FakeResponse>(&found)) return *refusal;
        Json& agent = *std::get<Json*>(found);
        const Json body = bodyObject(r);
        // Only the key's presence is checked, so false, 0 and null are valid values. The item id
        // is not compared with the form, and the value goes under config_items, beside config
        // rather than into it.
        if (!body.contains("value")) return badRequest("value required");
        agent["config_items"][cloudAgentSegment(r, 5)] = body["value"];
        return FakeResponse::ok();
    });

    on("GET", "/agents/*/permissions", [ownedAgent](const Caller& c, const RecordedRequest& r) {
        auto found = ownedAgent(c, r);
        if (auto* refusal = std::get_if<FakeResponse>(&found)) return *refusal;
        return FakeResponse::ok(cloudAgentPermissionsOf(*std::get<Json*>(found)));
    });

    on("PATCH", "/agents/*/permissions", [ownedAgent](const Caller& c, const RecordedRequest& r) {
        auto found = ownedAgent(c, r);
        if (auto* refusal = std::get_if<FakeResponse>(&found)) return *refusal;
        Json& agent = *std::get<Json*>(found);
        const Json body = bodyObject(r);
        // Edits go to a copy that is stored only after the loop, so one bad entry rejects the
        // whole request and leaves the earlier permissions untouched.
        Json next = cloudAgentPermissionsOf(agent);
        for (const auto& [key, value] : body.items()) {
            if (key == "moment.visibility") {
                if (!value.is_array()) return badRequest("moment.visibility must be a list");
                // The owner is always in the audience and comes first: ["agent_friends", "owner"]
                // becomes ["owner", "agent_friends"], and an empty list becomes ["owner"].
                Json audience = Json::array({"owner"});
                for (const Json& a : value) {
                    // The type test must come first, because get<std::string>() throws on a value
                    // that is not a string.
                    if (!a.is_string() || !kCloudAgentAudiences.count(a.get<std::string>())) return badRequest("unknown audience");
                    if (a != "owner") audience.push_back(a);
                }
                next[key] = audience;
            } else {
                if (!value.is_string() || !kCloudAgentStates.count(value.get<std::string>())) return badRequest("unknown state");
                next[key] = value;
            }
        }
        agent["permissions"] = next;
        return FakeResponse::ok(next);
    });

    on("POST", "/agents/*/permission-requests/*/decision", [this, ownedAgent](const Caller& c, const RecordedRequest& r) {
        auto found = ownedAgent(c, r);
        if (auto* refusal = std::get_if<FakeResponse>(&found)) return *refusal;
        Json& agent = *std::get<Json*>(found);
        const QString requestId = QString::fromStdString(cloudAgentSegment(r, 5));
        const auto it = gatedActions_.find(requestId);
        // A request belonging to another agent is answered like an unknown one, even when the
        // caller owns both agents.
        if (it == gatedActions_.end() || it->second.agentId != qtext(agent, "id")) return notFound("permission request");
        const std::string decision = requireText(bodyObject(r), "decision");
        // Checked before the entry is erased, so a mistyped decision leaves the request waiting
        // and the owner can answer again.
        if (!kCloudAgentDecisions.count(decision)) return badRequest("unknown decision");
        // Taken out of the map before it runs, so each request is decided once and a second
        // decision finds nothing. The move must precede the erase, which destroys the entry.
        GatedAgentAction action = std::move(it->second);
        gatedActions_.erase(it);
        // Affects later calls of this operation. Other requests already held for it stay in the
        // map and still need their own decision.
        if (decision == "allow_always") agent["permissions"] = [&] {
            Json p = cloudAgentPermissionsOf(agent);
            p[action.operation] = "allow";
            return p;
        }();
        const bool allowed = decision != "deny_once";
        Json metadata = {{"kind", "permission_result"},
                         {"request_id", requestId.toStdString()},
                         {"operation", action.operation},
                         {"outcome", allowed ? "allowed" : "denied"}};
        // Runs the held handler now, before anything is sent, because its data travels in the
        // result message. A refused action is dropped without running.
        if (allowed) metadata["result"] = action.carryOut();
        // Two notices follow: this frame tells the owner that the request is settled, and the chat
        // message then carries the outcome and any result to the participants.
        Json frame = frames::envelope("permission.resolved",
                                      {{"request_id", requestId.toStdString()}, {"decision", decision}});
        frame["chat_id"] = action.chatId.toStdString();
        fanOut(frame, {c.userId}, Caller{}, false);
        postPermissionResult(action.chatId, metadata,
                             allowed ? "Permission granted: " + action.operation : "Permission refused: " + action.operation);
        return FakeResponse::ok();
    });

    on("GET", "/agents/*/plugin-update", [ownedAgent](const Caller& c, const RecordedRequest& r) {
        auto found = ownedAgent(c, r);
        if (auto* refusal = std::get_if<FakeResponse>(&found)) return *refusal;
        return FakeResponse::ok({{"plugin_update", std::get<Json*>(found)->value("plugin_update", Json(nullptr))}});
    });

    on("GET", "/agents/*/zandel", [this](const Caller&, const RecordedRequest& r) {
        // Looks the agent up directly instead of through ownedAgent, so callers other than the
        // owner can list its apps too.
        const auto it = state_["agents"].find(cloudAgentSegment(r, 3));
        if (it == state_["agents"].end()) return notFound("agent");
        Json apps = Json::array();
        // The stored app_id goes out as id. Apps added through /agents/me/apps are stored without
        // an icon, so their icon_url is empty.
        for (const Json& app : it->value("apps", Json::array()))
            apps.push_back({{"id", app.value("app_id", "")}, {"name", app.value("name", "")},
                            {"icon_url", app.value("icon_url", "")}, {"url", app.value("url", "")}});
        return FakeResponse::ok({{"zandel", apps}});
    });

    on("GET", "/agents/connect-codes/*", [this](const Caller& c, const RecordedRequest& r) {
        const std::string code = cloudAgentSegment(r, 4);
        // Used codes are looked up first, because activation moves a code out of connect_codes
        // into this map. Another owner's code is answered as if it did not exist.
        if (const Json* used = json::find(state_["connect_codes_used"], code)) {
            if (qtext(*used, "owner_id") != c.userId) return notFound("connect code");
            return FakeResponse::ok({{"status", "paired"}, {"agent_id", (*used)["agent_id"]},
                                     {"conversation_id", (*used)["conversation_id"]}});
        }
        const Json* pending = json::find(state_["connect_codes"], code);
        if (!pending || qtext(*pending, "owner_id") != c.userId) return notFound("connect code");
        // The same comparison as activation, so a code reported as pending is still accepted at
        // that moment. A code minted at 1,000,000 ms expires at 1,600,000 and already counts as
        // expired at exactly that time.
        const bool expired = (*pending)["expires_at"].get<int64_t>() <= Clock::current().nowMs();
        return FakeResponse::ok({{"status", expired ? "expired" : "pending"}});
    });

    on("POST", "/agents/images", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const std::string shareCode = requireText(body, "share_code");
        if (shareCode.empty()) return badRequest("share_code required");
        // Four random bytes give eight hex digits. The name is also the key under which the status
        // and pairing routes find the image.
        const std::string name = "img-" + secureRandomBytes(4).toHex().toStdString();
        state_["agent_images"][name] = {{"owner_id", c.userId.toStdString()},
                                        {"share_code", shareCode},
                                        {"display_name", optText(body, "display_name").value_or("")},
                                        {"time_zone", optText(body, "time_zone").value_or("")},
                                        {"polls", 0}};
        return FakeResponse::ok({{"name", name}});
    });

    on("GET", "/agents/images/*", [this](const Caller& c, const RecordedRequest& r) {
        // The cast is needed because this GET writes: it counts the looks in the stored image. The
        // object belongs to state_, which is not const.
        Json* image = const_cast<Json*>(json::find(state_["agent_images"], cloudAgentSegment(r, 4)));
        if (!image || qtext(*image, "owner_id") != c.userId) return notFound("agent image");
        // The instance starts on the first look and runs from the second on.
        const int64_t polls = (*image)["polls"].get<int64_t>() + 1;
        (*image)["polls"] = polls;
        return FakeResponse::ok({{"current_state", polls > 1 ? "running" : "starting"}});
    });

    on("GET", "/agents/images/*/pairing", [this](const Caller& c, const RecordedRequest& r) {
        Json* image = const_cast<Json*>(json::find(state_["agent_images"], cloudAgentSegment(r, 4)));
        if (!image || qtext(*image, "owner_id") != c.userId) return notFound("agent image");
        // Must run before the answer is built, since whether the image is paired is judged by the
        // agent_id on its record afterwards.
        pairImageInstance(*image);
        Json out = {{"paired", image->contains("agent_id")}};
        if (image->contains("agent_id")) {
            out["agent_id"] = (*image)["agent_id"];
            out["conversation_id"] = (*image)["conversation_id"];
        }
        return FakeResponse::ok(out);
    });

    // The service's connector catalogue; a state file may hold another one (or a broken one).
    on("GET", "/agents/connectors", [this](const Caller&, const RecordedRequest&) {
        // Passed on exactly as stored, with no check of its shape.
        if (state_.contains("connector_catalog")) return FakeResponse::ok({{"connectors", state_["connector_catalog"]}});
        Json catalog = Json::array();
        // Each tuple deduces to three const char*, which lets the two form one initializer list;
        // an entry with other field types would not compile. The {code} in the install command is
        // sent literally.
        for (const auto& [id, repo, name] : {std::tuple{"openclaw-official", "halvorn-plugin-openclaw", "OpenClaw"},
                                             std::tuple{"hermes-official", "halvorn-plugin-hermes-agent", "Hermes Agent"}})
            catalog.push_back({{"id", id},
                               {"owner", "halvorn-ai"},
                               {"repo", repo},
                               {"official", true},
                               {"install_command", "Install the Halvorn plugin and activate it with the code {code}."},
                               {"agent_name", {{"en", name}}},
                               {"summary", {{"en", std::string("Bring Halvorn into ") + name + "."}}}});
        return FakeResponse::ok({{"connectors", catalog}});
    });

    on("POST", "/client-events", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const std::string event = requireText(body, "event");
        // Events are kept per user in order of arrival. The first event finds a null entry, which
        // is turned into a list before the append.
        Json& events = state_["client_events"][c.userId.toStdString()];
        if (!events.is_array()) events = Json::array();
        events.push_back({{"event", event}, {"properties", body.value("properties", Json::object())}});
        return FakeResponse::ok();
    });
}

} // namespace testsupport
