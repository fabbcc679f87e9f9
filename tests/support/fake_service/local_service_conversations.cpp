// Conversations of the local chat service: the list with its paging cursor, single fetches,
// direct and self conversations, groups with their members and announcements, the agent
// settings of a group and the pinned, muted and hidden sets.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

#include <algorithm>

namespace testsupport {

using namespace localservice;

namespace {

// Sent by memberConversation when a member asks for a conversation whose deleted flag is set.
// Someone who is not a member gets notFound instead, so this code is only seen by those who
// belonged to it.
constexpr int64_t kGoneCode = 19001;
// Upper bound for one page of the conversation list. A larger limit is lowered to it rather than
// refused.
constexpr int kMaxPage = 100;

// Builds one entry of a conversation's participants array. The group nickname starts empty and the
// joining time is the moment of the call, so entries made for one new conversation may differ
// slightly in joined_at.
Json participant(const QString& userId, const char* role)
{
    return Json{{"user_id", userId.toStdString()},
                {"role", role},
                {"group_nickname", ""},
                {"joined_at", isoTime(Clock::current().nowMs())}};
}

// Returns a pointer into the stored array, so a write through it changes the conversation itself.
// Don't keep the pointer across adding or removing participants. Null means the user is not in the
// conversation.
Json* participantEntry(Json& conv, const QString& userId)
{
    for (Json& p : conv["participants"])
        if (qtext(p, "user_id") == userId) return &p;
    return nullptr;
}

} // namespace

// Stores the conversation and returns its new id. It neither checks that the users exist nor
// announces anything; callers do that where it matters. The creator always comes first in
// participants, which a self conversation (no members) relies on for its single entry.
QString LocalChatService::createConversation(const QString& type, const QString& creator, const QStringList& members,
                                             const QString& title)
{
    const QString id = nextId("c");
    const int64_t now = Clock::current().nowMs();
    Json participants = Json::array();
    // Only a group has an owner; in direct and self conversations the creator is a plain member.
    participants.push_back(participant(creator, type == "group" ? "owner" : "member"));
    // The creator is already in the array, so a member list that names them as well doesn't give
    // them a second entry.
    for (const QString& m : members)
        if (m != creator) participants.push_back(participant(m, "member"));
    state_["conversations"][id.toStdString()] = {{"id", id.toStdString()},
                                                 {"type", type.toStdString()},
                                                 {"title", title.toStdString()},
                                                 {"creator_id", creator.toStdString()},
                                                 {"avatar_url", ""},
                                                 {"description", ""},
                                                 {"member_add_policy", "all_members"},
                                                 {"announcement_revision", 0},
                                                 {"participants", participants},
                                                 {"announcements", Json::array()},
                                                 {"created_ms", now},
                                                 {"updated_ms", now},
                                                 {"deleted", false}};
    return id;
}

// Gives the stored entry for changing in place, or null for an unknown id. Deleted conversations
// are still found, since deletion only sets a flag; callers that care must check it.
Json* LocalChatService::conversation(const QString& id)
{
    Json& all = state_["conversations"];
    const auto it = all.find(id.toStdString());
    return it == all.end() ? nullptr : &*it;
}

const Json* LocalChatService::conversation(const QString& id) const
{
    const Json& all = state_["conversations"];
    const auto it = all.find(id.toStdString());
    return it == all.end() ? nullptr : &*it;
}

// Keeps the order of the participants array.
QStringList LocalChatService::participantIds(const Json& conv) const
{
    QStringList out;
    for (const Json& p : conv["participants"]) out << qtext(p, "user_id");
    return out;
}

bool LocalChatService::isParticipant(const Json& conv, const QString& userId) const
{
    return participantIds(conv).contains(userId);
}

// Builds what a client sees of a conversation. Only the keys listed here are copied, so the
// deleted flag, the announcements and the raw millisecond times stay inside the service; a new
// stored field must be added here to become visible.
Json LocalChatService::conversationFor(const Json& conv, const QString& viewer) const
{
    Json out = Json::object();
    for (const char* key : {"id", "type", "title", "creator_id", "avatar_url", "description", "member_add_policy",
                            "announcement_revision", "participants"})
        out[key] = conv[key];
    out["created_at"] = isoTime(conv["created_ms"].get<int64_t>());
    out["updated_at"] = isoTime(conv["updated_ms"].get<int64_t>());
    // A direct conversation has no title of its own from the direct route, so the other
    // participant is described as the peer. The result depends on the viewer: each of the two sees
    // the other one. If the other account no longer exists, peer is left out.
    if (conv["type"] == "direct") {
        for (const QString& id : participantIds(conv)) {
            if (id == viewer || !userExists(id)) continue;
            const Json u = publicUser(id);
            const char* kind = u["type"] == "agent" ? "agent" : "user";
            out["peer"] = {{"id", u["id"]}, {"nickname", u["nickname"]}, {"avatar_url", u["avatar_url"]}, {"type", kind}};
        }
    }
    return out;
}

// The common gate of the routes on one conversation: it yields either the stored conversation or
// the refusal to send back. Handlers test for FakeResponse first and return it, and may then rely
// on the caller being a participant.
std::variant<Json*, FakeResponse> LocalChatService::memberConversation(const RecordedRequest& r, const Caller& c,
                                                                        int segment)
{
    // Section 0 is the empty text before the leading slash. In a path such as /p/conversations/c1,
    // section 2 is "conversations" and section 3 is "c1", which is why the handlers pass 3.
    const QString id = r.decodedPath().section('/', segment, segment);
    Json* conv = conversation(id);
    // Another account's conversation reads as unknown: its existence is not told either.
    if (!conv || !isParticipant(*conv, c.userId)) return notFound("conversation");
    if ((*conv)["deleted"].get<bool>()) return FakeResponse::error(kGoneCode, "conversation is gone");
    return conv;
}

void LocalChatService::touch(Json& conv)
{
    // The time always grows by at least 1 ms, even if the clock stands still or goes back. With
    // 5000 stored, a clock at 4990 or 5000 gives 5001, and one at 6000 gives 6000. The
    // conversation thus sorts ahead of its former place.
    conv["updated_ms"] = std::max(conv["updated_ms"].get<int64_t>() + 1, Clock::current().nowMs());
}

// Recipients are the participants at the time of the call, so a handler that removes someone has
// to call this first if that person should be told. The frame names the chat but carries none of
// its changed data.
void LocalChatService::announceMetadata(const Json& conv)
{
    Json frame = frames::withFields(frames::envelope("chat.metadata.invalidated"), {{"chat_id", conv["id"]}});
    fanOut(frame, participantIds(conv), Caller{}, false);
}

void LocalChatService::installConversationRoutes()
{
    on("GET", "/conversations", [this](const Caller& c, const RecordedRequest& r) {
        bool ok = true;
        // A missing limit means 30. Text that isn't a number clears ok, and zero or a negative
        // number is refused too, so at least one entry fits on a page.
        int limit = r.queryValue("limit").isEmpty() ? 30 : r.queryValue("limit").toInt(&ok);
        if (!ok || limit <= 0) return badRequest("limit must be a positive integer");
        limit = std::min(limit, kMaxPage);
        std::vector<const Json*> mine;
        for (const auto& [id, conv] : state_["conversations"].items())
            if (!conv["deleted"].get<bool>() && isParticipant(conv, c.userId)) mine.push_back(&conv);
        // Newest first; the id breaks ties so the cursor is exact.
        std::sort(mine.begin(), mine.end(), [](const Json* a, const Json* b) {
            const int64_t ua = (*a)["updated_ms"].get<int64_t>(), ub = (*b)["updated_ms"].get<int64_t>();
            return ua != ub ? ua > ub : (*a)["id"].get<std::string>() > (*b)["id"].get<std::string>();
        });
        std::size_t start = 0;
        // The cursor is the id of the last conversation on the previous page, looked up in the
        // order of this moment. An id that isn't in the caller's list, for example because it was
        // deleted meanwhile, is refused.
        if (const QString before = r.queryValue("before"); !before.isEmpty()) {
            const auto at = std::find_if(mine.begin(), mine.end(), [&](const Json* j) { return qtext(*j, "id") == before; });
            if (at == mine.end()) return badRequest("unknown cursor");
            start = static_cast<std::size_t>(at - mine.begin()) + 1;
        }
        Json list = Json::array();
        for (std::size_t i = start; i < mine.size() && list.size() < static_cast<std::size_t>(limit); ++i)
            list.push_back(conversationFor(*mine[i], c.userId));
        // With five conversations and a limit of 2, a cursor on the second gives start 2 and two
        // entries; 4 < 5, so the fourth id becomes next_before. The next page starts at 4, holds
        // one entry, and 5 < 5 ends the paging with null. When more is true the list can't be
        // empty, so back() has an entry to read.
        const bool more = start + list.size() < mine.size();
        return FakeResponse::ok({{"conversations", list}, {"next_before", more ? Json(list.back()["id"]) : Json(nullptr)}});
    });
    on("GET", "/conversations/*", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        return FakeResponse::ok({{"conversation", conversationFor(*std::get<Json*>(found), c.userId)}});
    });
    on("POST", "/conversations/direct", [this](const Caller& c, const RecordedRequest& r) {
        const QString peer = QString::fromStdString(requireText(bodyObject(r), "peer_id"));
        if (!userExists(peer)) return notFound("user");
        if (peer == c.userId) return badRequest("use the self conversation");
        // An existing direct conversation between the two is returned instead of a second one,
        // whichever of them started it. A deleted one is passed over, so writing to the peer again
        // starts afresh.
        for (auto& [id, conv] : state_["conversations"].items()) {
            const QStringList ids = participantIds(conv);
            if (conv["type"] == "direct" && !conv["deleted"].get<bool>() && ids.size() == 2 && ids.contains(c.userId) &&
                ids.contains(peer))
                return FakeResponse::ok({{"conversation", conversationFor(conv, c.userId)}});
        }
        const QString id = createConversation("direct", c.userId, {peer}, QString());
        return FakeResponse::ok({{"conversation", conversationFor(*conversation(id), c.userId)}});
    });
    on("POST", "/conversations/self", [this](const Caller& c, const RecordedRequest&) {
        // A self conversation is recognised by its type and by the caller being its sole
        // participant.
        for (auto& [id, conv] : state_["conversations"].items())
            if (conv["type"] == "self" && participantIds(conv) == QStringList{c.userId})
                return FakeResponse::ok({{"conversation", conversationFor(conv, c.userId)}});
        const QString id = createConversation("self", c.userId, {}, QString());
        return FakeResponse::ok({{"conversation", conversationFor(*conversation(id), c.userId)}});
    });
    for (const char* set : {"pinned", "muted", "hidden"}) {
        // The handlers run long after this loop has ended, so each captures its own copy of the
        // key.
        const std::string key = set;
        on("GET", QStringLiteral("/conversations/") + set, [this, key](const Caller& c, const RecordedRequest&) {
            const Json& prefs = state_["prefs"].value(c.userId.toStdString(), Json::object());
            return FakeResponse::ok({{"ids", prefs.value(key, Json::array())}});
        });
        on("POST", QStringLiteral("/conversations/") + set, [this, key](const Caller& c, const RecordedRequest& r) {
            const Json body = bodyObject(r);
            Json& prefs = state_["prefs"][c.userId.toStdString()];
            // A caller's first change finds no preferences yet, so an empty object is put in place
            // before the set is read.
            if (!prefs.is_object()) prefs = Json::object();
            QStringList ids = idsOf(prefs.value(key, Json::array()));
            for (const QString& id : textList(body, "add")) {
                const Json* conv = conversation(id);
                // Only the caller's own conversations join a set.
                if (conv && isParticipant(*conv, c.userId) && !ids.contains(id)) ids << id;
            }
            // Removal comes after adding, so an id named in both lists ends up outside the set.
            // Ids need not belong to a known conversation here, which lets stale ones be cleared.
            for (const QString& id : textList(body, "remove")) ids.removeAll(id);
            prefs[key] = idArray(ids);
            return FakeResponse::ok({{"ids", prefs[key]}});
        });
    }
}

void LocalChatService::installGroupRoutes()
{
    on("POST", "/conversations", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        if (optText(body, "type").value_or("group") != "group") return badRequest("only groups are created here");
        const QStringList members = textList(body, "member_ids");
        // All members are checked before anything is created, so one unknown id leaves no
        // half-made group behind.
        for (const QString& m : members)
            if (!userExists(m)) return notFound("user " + m.toStdString());
        const QString id = createConversation("group", c.userId, members,
                                              QString::fromStdString(optText(body, "title").value_or("")));
        const Json& conv = *conversation(id);
        announceMetadata(conv);
        return FakeResponse::ok({{"conversation", conversationFor(conv, c.userId)}});
    });
    on("DELETE", "/conversations/*", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        // The entry can be dereferenced because memberConversation has confirmed membership. Only
        // a group needs its owner for this; either side may delete a direct conversation.
        if (conv["type"] == "group" && qtext(*participantEntry(conv, c.userId), "role") != "owner") return forbidden();
        // The entry and its participants stay in the state, so the announcement below still
        // reaches them and later requests get kGoneCode.
        conv["deleted"] = true;
        announceMetadata(conv);
        return FakeResponse::ok();
    });
    on("PUT", "/conversations/*/my-nickname", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        (*participantEntry(conv, c.userId))["group_nickname"] = optText(bodyObject(r), "group_nickname").value_or("");
        announceMetadata(conv);
        return FakeResponse::ok();
    });
    on("PUT", "/conversations/*/members/*/role", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        const std::string role = requireText(bodyObject(r), "role");
        // "owner" is not accepted, so ownership can't be given away through this route.
        if (role != "admin" && role != "member") return badRequest("role must be admin or member");
        if (qtext(*participantEntry(conv, c.userId), "role") != "owner") return forbidden();
        // In /p/conversations/c1/members/u2/role, section 5 is "u2", the member whose role
        // changes.
        Json* target = participantEntry(conv, r.decodedPath().section('/', 5, 5));
        if (!target) return notFound("member");
        (*target)["role"] = role;
        announceMetadata(conv);
        return FakeResponse::ok();
    });
    on("POST", "/conversations/*/leave", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        Json& conv = *std::get<Json*>(found);
        if (conv["type"] != "group") return badRequest("only groups can be left");
        // Announced before the removal, while the caller is still among the participants and so
        // among the recipients.
        announceMetadata(conv);
        Json& list = conv["participants"];
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& p) { return qtext(p, "user_id") == c.userId; }),
                   list.end());
        // The oldest remaining member takes over a group its owner left.
        bool hasOwner = false;
        for (const Json& p : list) hasOwner = hasOwner || p["role"] == "owner";
        // If owner A leaves a group of A, B and C, B is now first and becomes owner. If a plain
        // member leaves, the owner is still there and nothing changes. After the last one leaves,
        // the list is empty and there is nobody to promote.
        if (!hasOwner && !list.empty()) list[0]["role"] = "owner";
        touch(conv);
        return FakeResponse::ok();
    });
    on("GET", "/conversations/*/announcements", [this](const Caller& c, const RecordedRequest& r) {
        auto found = memberConversation(r, c, 3);
        if (auto* refused = std::get_if<FakeResponse>(&found)) return *refused;
        return FakeResponse::ok({{"announcements", (*std::get<Json*>(found))["announcements"]}});
    });
}

} // namespace testsupport
