/*
 * Turns a binding into its JSON form and back, and makes changed copies of it. Reading is strict
 * about texts, where a wrong type rejects the whole binding through an internal exception, and
 * lenient about the two numbers, where an unusable value just counts as absent. Writing leaves out
 * the tokens and the optional members that are not set, so a binding that is written and read
 * again comes back without its tokens.
 */
#include "app/core/services/local_agent/local_agent_binding.h"

#include <QRegularExpression>

#include <limits>

namespace {

// A member of the wrong type makes the whole entry unreadable.
struct WrongMemberType {};

// A missing member reads as an empty text, so callers that require one must test for emptiness
// themselves.
QString bindingText(const Json& json, const char* key)
{
    const Json* v = json::find(json, key);
    if (!v) return {};
    if (!v->is_string()) throw WrongMemberType{};
    return QString::fromStdString(v->get<std::string>());
}

// A text of blanks only counts as absent, and a present one is returned trimmed. A wrong type
// still throws from bindingText.
std::optional<QString> bindingTrimmedOpt(const Json& json, const char* key)
{
    const QString v = bindingText(json, key).trimmed();
    if (v.isEmpty()) return std::nullopt;
    return v;
}

// An integer or a decimal integer text, at least 1; anything else is absent.
std::optional<int> bindingPositiveInt(const Json& json, const char* key)
{
    const Json* v = json::find(json, key);
    if (!v) return std::nullopt;
    int64_t n = 0;
    if (v->is_number_integer()) {
        n = v->get<int64_t>();
    } else if (v->is_string()) {
        bool ok = false;
        // The whole trimmed text must be a number: " 90 " gives 90, while "1.5" and "90s" are
        // absent.
        n = QString::fromStdString(v->get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Compared while still 64 bits wide, since the cast would otherwise change a value such as
    // 3000000000, which does not fit an int.
    if (n < 1 || n > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(n);
}

} // namespace

// A member absent from the changes keeps its present value. The ids of agent, user, owner and
// conversation, the bookmark, the host profile and the creation time have no counterpart in the
// changes, so they carry over as they are.
LocalAgentBinding LocalAgentBinding::copyWith(const LocalAgentBindingChanges& c) const
{
    LocalAgentBinding b = *this;
    if (c.hostId) b.hostId = *c.hostId;
    if (c.workdir) b.workdir = *c.workdir;
    if (c.workspaceRoot) b.workspaceRoot = *c.workspaceRoot;
    if (c.nickname) b.nickname = *c.nickname;
    if (c.accessToken) b.accessToken = *c.accessToken;
    if (c.refreshToken) b.refreshToken = *c.refreshToken;
    // An absent optional here means "no change" and cannot empty the field, which is why separate
    // clear flags exist.
    if (c.model) b.model = c.model;
    if (c.effort) b.effort = c.effort;
    if (c.character) b.character = c.character;
    if (c.timeoutSeconds) b.timeoutSeconds = c.timeoutSeconds;
    if (c.heartbeatMinutes) b.heartbeatMinutes = c.heartbeatMinutes;
    // These come after the assignments above, and that order is what lets a clear flag win over a
    // value.
    if (c.clearModel) b.model.reset();
    if (c.clearEffort) b.effort.reset();
    if (c.clearTimeout) b.timeoutSeconds.reset();
    if (c.clearHeartbeat) b.heartbeatMinutes.reset();
    return b;
}

Json LocalAgentBinding::toJson() const
{
    auto s = [](const QString& v) { return v.toStdString(); };
    Json j = Json::object();
    j["agent_id"] = s(agentId);
    j["user_id"] = s(userId);
    j["owner_id"] = s(ownerId);
    j["conversation_id"] = s(conversationId);
    j["host_id"] = s(hostId);
    j["workdir"] = s(workdir);
    // Left out when empty, which reads back the same because fromJson takes a missing text as
    // empty.
    if (!workspaceRoot.isEmpty()) j["workspace_root"] = s(workspaceRoot);
    j["bookmark"] = s(bookmark);
    if (hostProfile) j["host_profile"] = s(*hostProfile);
    j["nickname"] = s(nickname);
    j["created_at"] = s(createdAt);
    if (model) j["model"] = s(*model);
    if (effort) j["effort"] = s(*effort);
    if (character) j["character"] = s(*character);
    if (timeoutSeconds) j["timeout_seconds"] = *timeoutSeconds;
    if (heartbeatMinutes) j["heartbeat_minutes"] = *heartbeatMinutes;
    return j;
}

std::optional<LocalAgentBinding> LocalAgentBinding::fromJson(const Json& json)
{
    if (!json.is_object()) return std::nullopt;
    try {
        LocalAgentBinding b;
        b.agentId = bindingText(json, "agent_id");
        b.userId = bindingText(json, "user_id");
        // The two ids are the only members a binding cannot do without; the other texts may be
        // empty.
        if (b.agentId.isEmpty() || b.userId.isEmpty()) return std::nullopt;
        b.ownerId = bindingText(json, "owner_id");
        b.conversationId = bindingText(json, "conversation_id");
        b.hostId = bindingText(json, "host_id");
        b.workdir = bindingText(json, "workdir");
        b.workspaceRoot = bindingText(json, "workspace_root");
        b.bookmark = bindingText(json, "bookmark");
        b.hostProfile = bindingTrimmedOpt(json, "host_profile");
        b.nickname = bindingText(json, "nickname");
        b.accessToken = bindingText(json, "access_token");
        b.refreshToken = bindingText(json, "refresh_token");
        b.createdAt = bindingText(json, "created_at");
        b.model = bindingTrimmedOpt(json, "model");
        b.effort = bindingTrimmedOpt(json, "effort");
        b.character = bindingTrimmedOpt(json, "character");
        // Unlike the texts, a wrong type or a number below 1 here leaves the field unset and keeps
        // the rest of the binding.
        b.timeoutSeconds = bindingPositiveInt(json, "timeout_seconds");
        b.heartbeatMinutes = bindingPositiveInt(json, "heartbeat_minutes");
        return b;
    } catch (const WrongMemberType&) {
        return std::nullopt;
    }
}

QString LocalAgentBinding::defaultNicknameFor(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Skipping empty parts makes leading, doubled and trailing separators harmless:
    // "/home/me/proj/" gives "proj".
    const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    // A path of separators only, such as "/", has no parts and is returned unchanged.
    return parts.isEmpty() ? path : parts.last();
}
