// Agent accounts of the local chat service: connect codes minted for the signed-in owner,
// activation of an agent account with its own tokens and its direct conversation with the
// owner, the agent's record, its group settings and its mini apps.
#include "tests/support/fake_service/local_service.h"

#include "platform/ids/ids.h"
#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

namespace {

constexpr int64_t kConnectCodeTtlMs = 10 * 60'000;
// The demo agent: a chat account of its own, owned by the first demo account, so agent ids
// resolve to the user the conversation is with.
const std::string kDemoAgentId = "agt_demo";

QString mintConnectCode()
{
    return QStringLiteral("HC-") + QString::fromLatin1(secureRandomBytes(5).toHex()).toUpper();
}

} // namespace

void LocalChatService::installAgentRoutes()
{
    for (const char* key : {"agents", "connect_codes"})
        if (!state_.contains(key) || !state_[key].is_object()) state_[key] = Json::object();

    // The agent record whose account is this user, or null.
    auto agentOfUser = [this](const QString& userId) -> Json* {
        for (auto& [id, agent] : state_["agents"].items())
            if (qtext(agent, "user_id") == userId) return &agent;
        return nullptr;
    };
    auto isAgentUser = [this](const QString& userId) { return qtext(user(userId), "type") == "agent"; };

    on("POST", "/agents/connect-codes", [this, isAgentUser](const Caller& c, const RecordedRequest& r) {
        bodyObject(r);
        // Only a person owns agents; an agent's token cannot mint codes for more of them.
        if (isAgentUser(c.userId)) return forbidden();
        const QString code = mintConnectCode();
        state_["connect_codes"][code.toStdString()] = {{"owner_id", c.userId.toStdString()},
                                                       {"expires_at", Clock::current().nowMs() + kConnectCodeTtlMs}};
        return FakeResponse::ok({{"code", code.toStdString()}, {"expires_in", kConnectCodeTtlMs / 1000}});
    });

    onPublic("POST", "/agents/connect", [this](const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const std::string code = requireText(body, "code");
        const std::string platform = optText(body, "platform").value_or("");
        Json& codes = state_["connect_codes"];
        const auto it = codes.find(code);
        if (it == codes.end() || (*it)["expires_at"].get<int64_t>() <= Clock::current().nowMs())
            return FakeResponse::error(10021, "connect code is not valid");
        const QString owner = qtext(*it, "owner_id");
        codes.erase(it);
        if (!userExists(owner)) return FakeResponse::error(10021, "connect code is not valid");

        const QString agentId = QStringLiteral("agt_") + QString::fromLatin1(secureRandomBytes(8).toHex());
        const QString agentUser = createUser(QString(), QString(), QStringLiteral("Agent ") + agentId.right(4));
        user(agentUser)["type"] = "agent";
        user(agentUser)["owner_id"] = owner.toStdString();
        befriend(owner, agentUser);
        const QString conversationId = createConversation("direct", owner, {agentUser}, QString());
        const Json agent = {{"id", agentId.toStdString()},
                            {"user_id", agentUser.toStdString()},
                            {"owner_id", owner.toStdString()},
                            {"platform", platform},
                            {"type", optText(body, "type").value_or("")},
                            {"plugin_version", optText(body, "plugin_version").value_or("")},
                            {"behavior", ""},
                            {"conversation_id", conversationId.toStdString()},
                            {"apps", Json::array()}};
        state_["agents"][agentId.toStdString()] = agent;
        state_["connect_codes_used"][code] = {{"owner_id", owner.toStdString()}, {"agent_id", agentId.toStdString()},
                                              {"conversation_id", conversationId.toStdString()}};
        Json session = issueSession(agentUser);
        return FakeResponse::ok({{"agent", {{"id", agent["id"]}, {"user_id", agent["user_id"]},
                                            {"owner_id", agent["owner_id"]}, {"platform", agent["platform"]}}},
                                 {"access_token", session["access_token"]},
                                 {"refresh_token", session["refresh_token"]},
                                 {"conversation", {{"id", conversationId.toStdString()}}}});
    });

    on("GET", "/agents/me/group-settings", [this, agentOfUser](const Caller& c, const RecordedRequest&) {
        const Json* agent = agentOfUser(c.userId);
        if (!agent) return forbidden();
        const std::string agentId = (*agent)["id"].get<std::string>();
        Json list = Json::array();
        for (const auto& [chatId, byAgent] : state_["agent_settings"].items()) {
            const Json* conv = conversation(QString::fromStdString(chatId));
            // Only groups the agent is still in.
            // Settings are kept under the agent's user id; older state has them under its agent id.
            const std::string key = byAgent.contains(c.userId.toStdString()) ? c.userId.toStdString() : agentId;
            if (!conv || !isParticipant(*conv, c.userId) || !byAgent.contains(key)) continue;
            const Json& s = byAgent[key];
            list.push_back({{"conversation_id", chatId}, {"muted", s.value("muted", false)},
                            {"reply_mode", s.value("reply_mode", "all")},
                            {"batch_delay_seconds", s.value("batch_delay_seconds", 10)}});
        }
        return FakeResponse::ok({{"settings", list}});
    });

    on("POST", "/agents/me/apps", [this, agentOfUser](const Caller& c, const RecordedRequest& r) {
        Json* agent = agentOfUser(c.userId);
        if (!agent) return forbidden();
        const Json body = bodyObject(r);
        const Json app = {{"app_id", requireText(body, "app_id")}, {"name", requireText(body, "name")},
                          {"url", requireText(body, "url")}};
        (*agent)["apps"].push_back(app);
        return FakeResponse::ok({{"app", app}});
    });

    on("GET", "/agents/*", [this](const Caller& c, const RecordedRequest& r) {
        const std::string id = r.decodedPath().section('/', 3, 3).toStdString();
        if (options_.demo && id == kDemoAgentId) seedDemoAgent();
        const auto it = state_["agents"].find(id);
        if (it == state_["agents"].end()) return notFound("agent");
        const Json& agent = *it;
        Json out = {{"id", agent["id"]}, {"user_id", agent["user_id"]}, {"owner_id", agent["owner_id"]},
                    {"platform", agent["platform"]}};
        if (agent.contains("name")) out["name"] = agent["name"];
        // The behaviour text is the agent's own and its owner's to read.
        if (qtext(agent, "user_id") == c.userId || qtext(agent, "owner_id") == c.userId) out["behavior"] = agent["behavior"];
        if (qtext(agent, "owner_id") == c.userId) {
            const Json full = agentManagementRecord(agent);
            for (const auto& [key, value] : full.items()) out[key] = value;
        }
        return FakeResponse::ok({{"agent", out}});
    });
}

void LocalChatService::seedDemoAgent()
{
    if (state_["agents"].contains(kDemoAgentId)) return;
    QString owner;
    for (const auto& [userId, u] : state_["users"].items())
        if (qtext(u, "phone") == kDemoPhoneA) owner = QString::fromStdString(userId);
    const QString account = createUser(QString(), QString(), QStringLiteral("Demo Agent"));
    user(account)["type"] = "agent";
    user(account)["owner_id"] = owner.toStdString();
    state_["agents"][kDemoAgentId] = {{"id", kDemoAgentId},          {"user_id", account.toStdString()},
                                      {"owner_id", owner.toStdString()}, {"platform", ""},
                                      {"type", ""},                     {"plugin_version", ""},
                                      {"behavior", ""},                 {"conversation_id", ""},
                                      {"apps", Json::array()},          {"name", "Demo Agent"}};
    seedAgentManagementDemo(state_["agents"][kDemoAgentId]);
    // An agent and its owner are friends, as pairing makes them; without it the owner's chat
    // with the agent reads as a deleted friend's and cannot be written to.
    if (!owner.isEmpty()) befriend(owner, account);
}

} // namespace testsupport
