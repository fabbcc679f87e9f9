// Group rules of the local chat service that the group pages rest on: who may rename, describe,
// add, remove and post announcements; the user's own agents in a group and their settings; and
// the demo group's extra members, friends to add, its agent and its announcement.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

namespace {

// Enforces who may change a group and fills the demo group with people and settings to try those
// rules on. Handlers first resolve the conversation through memberConversation(), which yields
// either a refusal to return or a pointer into the live state, and then check the caller's role
// from the participants list. Changes are made in place through that pointer, and those to
// details, members and announcements are also passed to announceMetadata(). Agent settings live
// apart from the conversation, keyed by conversation id and then by the agent's user id.
// seedGroupsDemo() writes the same shapes directly into the state.
QString groupsRoleOf(const Json& conv, const QString& userId)
{
    for (const Json& p : conv["participants"])
        if (qtext(p, "user_id") == userId) return qtext(p, "role");
    return QString();
}

// Someone who is not a participant has an empty role and so does not manage the group.
bool groupsManages(const Json& conv, const QString& userId)
{
    const QString role = groupsRoleOf(conv, userId);
    return role == QStringLiteral("owner") || role == QStringLiteral("admin");
}

// Used by both the add-member route and the demo seed, so that participants from either have the
// same fields.
Json groupsParticipant(const QString& userId, const char* role)
{
    return Json{{"user_id", userId.toStdString()}, {"role", role}, {"group_nickname", ""},
                {"joined_at", isoTime(Clock::current().nowMs())}};
}

} // namespace

// Must run after the handlers it replaces have been registered.
void LocalChatService::installGroupsRoutes()
{
    // Replaces the earlier handlers of the same routes with the full rules.
    on("PATCH", "/conversations/*", [this](const Caller& c, const RecordedRequest& r) {
        // The result holds either a response, returned as it is, or a pointer to the conversation.
        // The std::get after the check relies on the refusal having been dealt with first.
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        if (conv["type"] != "group") return badRequest("only groups change their details");
        const Json body = bodyObject(r);
        const bool owner = groupsRoleOf(conv, c.userId) == QStringLiteral("owner");
        // Title and avatar are open to the owner and admins, description and add policy to the
        // owner alone. Both checks come before the first write, so an admin who sends a title
        // together with a description is refused and the title stays as it was.
        if ((body.contains("title") || body.contains("avatar_url")) && !groupsManages(conv, c.userId)) return forbidden();
        if ((body.contains("description") || body.contains("member_add_policy")) && !owner) return forbidden();
        if (const auto policy = optText(body, "member_add_policy"); policy && *policy != "all_members" && *policy != "owner_only")
            return badRequest("unknown member_add_policy");
        // Only these four keys are copied, so other fields in the body cannot overwrite parts of
        // the conversation such as its participants.
        for (const char* key : {"title", "description", "avatar_url", "member_add_policy"})
            if (const auto v = optText(body, key)) conv[key] = *v;
        touch(conv);
        announceMetadata(conv);
        return FakeResponse::ok({{"conversation", conversationFor(conv, c.userId)}});
    });
    on("POST", "/conversations/*/members", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        const QString userId = QString::fromStdString(requireText(bodyObject(r), "user_id"));
        if (conv["type"] != "group") return badRequest("only groups take members");
        if (!userExists(userId)) return notFound("user");
        // Under owner_only admins may still add people, because groupsManages() accepts both
        // roles. With another policy, or none set, any member may add.
        if (conv["member_add_policy"] == "owner_only" && !groupsManages(conv, c.userId)) return forbidden();
        // Adding someone who is already in the group succeeds without a second entry, and keeps
        // their role and joining time.
        if (!isParticipant(conv, userId)) conv["participants"].push_back(groupsParticipant(userId, "member"));
        touch(conv);
        announceMetadata(conv);
        return FakeResponse::ok();
    });
    on("DELETE", "/conversations/*/members/*", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        // Sections are counted from 0, with an empty one before the leading slash. Section 5 is
        // the user id, two places after the conversation id, whose position is passed to
        // memberConversation() as 3.
        const QString userId = r.decodedPath().section('/', 5, 5);
        if (!isParticipant(conv, userId)) return notFound("member");
        // Both roles are read before anything changes. Callers cannot remove themselves here
        // whatever their role, and one admin cannot remove another.
        const QString mine = groupsRoleOf(conv, c.userId);
        const QString theirs = groupsRoleOf(conv, userId);
        // The owner removes admins and members; an admin only members; nobody the owner.
        const bool allowed = theirs != QStringLiteral("owner") && userId != c.userId &&
                             (mine == QStringLiteral("owner") || (mine == QStringLiteral("admin") && theirs == QStringLiteral("member")));
        if (!allowed) return forbidden();
        // Runs while the removed member is still in the participants list; after the erase below
        // they could no longer be found there.
        announceMetadata(conv);
        Json& list = conv["participants"];
        // remove_if only moves the entries to be kept to the front; the erase then cuts off what
        // is left at the end.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& p) { return qtext(p, "user_id") == userId; }), list.end());
        touch(conv);
        return FakeResponse::ok();
    });
    // Announcements are the owner's and the admins' to write; each change raises the revision.
    auto bump = [this](Json& conv) {
        // Reading the number throws if the field is missing or null, so a conversation must
        // already carry a revision when its announcements change.
        conv["announcement_revision"] = conv["announcement_revision"].get<int64_t>() + 1;
        announceMetadata(conv);
    };
    // The handler takes its own copy of bump, because it is called after this method has returned
    // and the local variable is gone.
    on("POST", "/conversations/*/announcements", [this, bump](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        if (!groupsManages(conv, c.userId)) return forbidden();
        // One timestamp serves both fields, so a new announcement has equal created_at and
        // updated_at until its first edit.
        const std::string now = isoTime(Clock::current().nowMs());
        Json a = {{"id", nextId("an").toStdString()}, {"conversation_id", conv["id"]},
                  {"content", requireText(bodyObject(r), "content")}, {"author_id", c.userId.toStdString()},
                  {"created_at", now}, {"updated_at", now}};
        // The list receives a copy, and the response returns the same values, including the new
        // id.
        conv["announcements"].push_back(a);
        bump(conv);
        return FakeResponse::ok({{"announcement", a}});
    });
    on("PATCH", "/conversations/*/announcements/*", [this, bump](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        if (!groupsManages(conv, c.userId)) return forbidden();
        const QString id = r.decodedPath().section('/', 5, 5);
        const std::string content = requireText(bodyObject(r), "content");
        for (Json& a : conv["announcements"]) {
            if (qtext(a, "id") != id) continue;
            // Only the text and updated_at change. An announcement edited by another admin keeps
            // its first author and its creation time.
            a["content"] = content;
            a["updated_at"] = isoTime(Clock::current().nowMs());
            bump(conv);
            return FakeResponse::ok({{"announcement", a}});
        }
        return notFound("announcement");
    });
    on("DELETE", "/conversations/*/announcements/*", [this, bump](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        if (!groupsManages(conv, c.userId)) return forbidden();
        const QString id = r.decodedPath().section('/', 5, 5);
        Json& list = conv["announcements"];
        // Comparing sizes shows whether the id was found, so a request for an unknown announcement
        // is refused without raising the revision.
        const auto before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& a) { return qtext(a, "id") == id; }), list.end());
        if (list.size() == before) return notFound("announcement");
        bump(conv);
        return FakeResponse::ok();
    });
    on("GET", "/conversations/*/agent-settings", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        const Json& conv = *std::get<Json*>(found);
        const std::string chatId = conv["id"].get<std::string>();
        Json list = Json::array();
        // A copy with an empty default, so a conversation without settings gives an empty list and
        // no entry is created for it.
        const Json all = state_["agent_settings"].value(chatId, Json::object());
        for (const auto& [agentId, settings] : all.items()) {
            // Each caller sees only the agents recorded under their own id, even if other members
            // have agents in the same group.
            if (settings.value("owner_id", std::string()) != c.userId.toStdString()) continue;
            // Removing a member leaves their settings in the state, so agents no longer in the
            // group are skipped here. If such an agent is added again, its old settings reappear.
            if (!isParticipant(conv, QString::fromStdString(agentId))) continue;
            Json s = settings;
            s.erase("owner_id");
            const QString id = QString::fromStdString(agentId);
            // If the account no longer exists, the agent id stands in for the nickname and the
            // avatar is empty.
            const Json u = userExists(id) ? publicUser(id) : Json::object();
            list.push_back({{"agent_id", agentId}, {"nickname", u.value("nickname", agentId)},
                            {"avatar", u.value("avatar_url", std::string())}, {"settings", s}});
        }
        return FakeResponse::ok({{"agent_settings", list}});
    });
    on("PATCH", "/conversations/*/agents/*/settings", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        const Json& conv = *std::get<Json*>(found);
        // The agent is named by its user id or by its agent id ("agt_…"); settings are kept under the user id.
        QString agentId = r.decodedPath().section('/', 5, 5);
        // A path naming agt_demo is changed to that agent's user_id. An id not found among the
        // agents is taken to be a user id already, and the check below decides whether such an
        // account exists.
        if (const auto a = state_["agents"].find(agentId.toStdString()); a != state_["agents"].end() && (*a).contains("user_id"))
            agentId = QString::fromStdString((*a)["user_id"].get<std::string>());
        // Only an agent the caller owns, and one that is in the group, has settings there.
        if (!userExists(agentId) || qtext(user(agentId), "owner_id") != c.userId || !isParticipant(conv, agentId)) return forbidden();
        const Json body = bodyObject(r);
        // Indexing creates a null entry on first use, which is then filled with the defaults.
        // Being a reference, s writes straight into the state.
        Json& s = state_["agent_settings"][conv["id"].get<std::string>()][agentId.toStdString()];
        if (s.is_null())
            s = {{"owner_id", c.userId.toStdString()}, {"muted", false}, {"reply_mode", "all"}, {"batch_delay_seconds", 10}, {"version", 0}};
        // Fields are optional, and one that is absent keeps its present value.
        if (const auto it = body.find("muted"); it != body.end()) {
            if (!it->is_boolean()) return badRequest("muted must be a boolean");
            s["muted"] = *it;
        }
        if (const auto mode = optText(body, "reply_mode")) {
            if (*mode != "all" && *mode != "mention") return badRequest("reply_mode must be all or mention");
            s["reply_mode"] = *mode;
        }
        if (const auto it = body.find("batch_delay_seconds"); it != body.end()) {
            if (!it->is_number() || it->get<double>() < 0) return badRequest("batch_delay_seconds must be a number");
            // Fractions are cut off, so 2.7 is stored as 2. Zero is accepted and negative values
            // have been refused above.
            s["batch_delay_seconds"] = static_cast<int64_t>(it->get<double>());
        }
        // Rises with each accepted request, even one whose body changes nothing. Settings created
        // by this request start at 0 and are returned with version 1.
        s["version"] = s["version"].get<int64_t>() + 1;
        // owner_id is removed from a copy only, since the stored entry needs it for the filter in
        // the GET route.
        Json out = s;
        out.erase("owner_id");
        return FakeResponse::ok(out);
    });
}

void LocalChatService::seedGroupsDemo()
{
    // Needs the transcript demo to have run, as its marker holds the id of the group to extend.
    if (!options_.demo || state_.contains("groups_demo") || !state_.contains("transcript_demo")) return;
    const QString group = QString::fromStdString(state_["transcript_demo"].get<std::string>());
    Json* conv = conversation(group);
    if (!conv) return;
    QString ada;
    for (const auto& [id, u] : state_["users"].items())
        if (qtext(u, "phone") == kDemoPhoneA) ada = QString::fromStdString(id);
    // Returning here leaves the marker unset, so a later call can still seed the group.
    if (ada.isEmpty()) return;
    seedDemoAgent();
    // Must follow seedDemoAgent(), which is relied on to provide the agt_demo entry and its
    // user_id.
    const QString agent = QString::fromStdString(state_["agents"]["agt_demo"]["user_id"].get<std::string>());
    // Cleo is the shell demo's account when that one is seeded: one address, one account.
    const QString cleo = userExists(kShellDemoUserId)
                             ? kShellDemoUserId
                             : createUser(QString(), QStringLiteral("cleo@demo.invalid"), QStringLiteral("Cleo Demo"));
    const QString dan = createUser(QString(), QStringLiteral("dan@demo.invalid"), QStringLiteral("Dan Demo"));
    const QString eli = createUser(QString(), QStringLiteral("eli@demo.invalid"), QStringLiteral("Eli Demo"));
    const QString fay = createUser(QString(), QStringLiteral("fay@demo.invalid"), QStringLiteral("Fay Demo"));
    // All four become Ada's friends, but only Eli and Fay join the group below. Cleo and Dan are
    // not added here, which leaves friends to try the add-member route with. Eli joins as an
    // admin, so the role rules have someone to act on.
    for (const QString& friendId : {cleo, dan, eli, fay}) befriend(ada, friendId);
    (*conv)["participants"].push_back(groupsParticipant(eli, "admin"));
    (*conv)["participants"].push_back(groupsParticipant(fay, "member"));
    (*conv)["participants"].push_back(groupsParticipant(agent, "member"));
    (*conv)["description"] = "Every kind of transcript row, in one place.";
    const std::string now = isoTime(Clock::current().nowMs());
    (*conv)["announcements"].push_back({{"id", nextId("an").toStdString()}, {"conversation_id", group.toStdString()},
                                        {"content", "Read the **tour** from the top; the agent answers `/status`."},
                                        {"author_id", ada.toStdString()}, {"created_at", now}, {"updated_at", now}});
    (*conv)["announcement_revision"] = (*conv)["announcement_revision"].get<int64_t>() + 1;
    // Uses the same keys and starting values as the settings PATCH route. With Ada as owner_id the
    // agent shows up in her settings list before she has changed anything.
    state_["agent_settings"][group.toStdString()][agent.toStdString()] = {
        {"owner_id", ada.toStdString()}, {"muted", false}, {"reply_mode", "all"}, {"batch_delay_seconds", 10}, {"version", 0}};
    // Set last, once the members, the announcement and the settings are in place.
    state_["groups_demo"] = true;
    changed();
}

} // namespace testsupport
