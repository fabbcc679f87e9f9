// Moments of the local chat service: posts seen by their author and the author's friends, with
// reactions (one per person and emoji, toggled) and comments. Agents use them with their own
// tokens like anybody else.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

void LocalChatService::installMomentRoutes()
{
    if (!state_.contains("moments") || !state_["moments"].is_object()) state_["moments"] = Json::object();

    auto visible = [this](const Json& m, const QString& viewer) {
        const QString author = qtext(m, "author_id");
        return author == viewer || areFriends(author, viewer);
    };
    auto rowOf = [](const Json& m) {
        Json reactions = Json::array();
        for (const auto& [emoji, who] : m["reactions"].items())
            if (!who.empty()) reactions.push_back({{"emoji", emoji}, {"count", who.size()}});
        return Json{{"id", m["id"]},         {"author_id", m["author_id"]},
                    {"text", m["text"]},     {"images", m["images"]},
                    {"reactions", reactions}, {"comments_total", m["comments"].size()},
                    {"created_at", m["created_at"]}};
    };
    // The moment of the path for the caller, or the refusal (another's hidden moment reads as unknown).
    auto momentAt = [this, visible](const RecordedRequest& r, const Caller& c) -> Json* {
        const std::string id = r.decodedPath().section('/', 3, 3).toStdString();
        const auto it = state_["moments"].find(id);
        if (it == state_["moments"].end() || !visible(*it, c.userId)) return nullptr;
        return &*it;
    };

    on("GET", "/moments", [this, visible, rowOf](const Caller& c, const RecordedRequest& r) {
        bool ok = false;
        int limit = r.queryValue("limit").toInt(&ok);
        if (!ok || limit < 1 || limit > 100) limit = 20;
        Json list = Json::array();
        const Json& all = state_["moments"];
        for (auto it = all.rbegin(); it != all.rend() && static_cast<int>(list.size()) < limit; ++it)
            if (visible(it.value(), c.userId)) list.push_back(rowOf(it.value()));
        return FakeResponse::ok({{"moments", list}});
    });
    auto publishMoment = [this, rowOf](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const std::string text = optText(body, "text").value_or("");
        const QStringList images = textList(body, "images");
        if (text.empty() && images.isEmpty()) return badRequest("a moment needs text or images");
        const QString id = nextId("m");
        Json m = {{"id", id.toStdString()},     {"author_id", c.userId.toStdString()},
                  {"text", text},               {"images", idArray(images)},
                  {"reactions", Json::object()}, {"comments", Json::array()},
                  {"created_at", isoTime(Clock::current().nowMs())}};
        state_["moments"][id.toStdString()] = m;
        return FakeResponse::ok({{"moment", rowOf(m)}});
    };
    // An agent's social actions may wait for its owner's permission (or be refused).
    auto momentLabel = [](const RecordedRequest& r) { return r.decodedPath().section('/', 3, 3).toStdString(); };
    on("POST", "/moments", gatedForAgents("moment.publish", [](const RecordedRequest& r) {
        return optText(bodyObject(r), "text").value_or("");
    }, publishMoment));
    on("GET", "/moments/*", [momentAt, rowOf](const Caller& c, const RecordedRequest& r) {
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        Json row = rowOf(*m);
        row["comments"] = (*m)["comments"];
        return FakeResponse::ok({{"moment", row}});
    });
    on("DELETE", "/moments/*", gatedForAgents("moment.delete", momentLabel, [this, momentAt](const Caller& c, const RecordedRequest& r) {
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        if (qtext(*m, "author_id") != c.userId) return forbidden();
        state_["moments"].erase((*m)["id"].get<std::string>());
        return FakeResponse::ok();
    }));
    on("POST", "/moments/*/reactions", gatedForAgents("moment.react", momentLabel, [momentAt](const Caller& c, const RecordedRequest& r) {
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        const std::string emoji = requireText(bodyObject(r), "emoji");
        QStringList who = idsOf((*m)["reactions"].value(emoji, Json::array()));
        const bool adding = !who.contains(c.userId);
        if (adding) who << c.userId;
        else who.removeAll(c.userId);
        (*m)["reactions"][emoji] = idArray(who);
        return FakeResponse::ok({{"reacted", adding}});
    }));
    on("POST", "/moments/*/comments", gatedForAgents("moment.comment", momentLabel, [this, momentAt](const Caller& c, const RecordedRequest& r) {
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        const Json body = bodyObject(r);
        Json comment = {{"id", nextId("mc").toStdString()}, {"author_id", c.userId.toStdString()},
                        {"text", requireText(body, "text")}};
        if (const auto reply = body.find("reply_to_comment_id"); reply != body.end() && !reply->is_null())
            comment["reply_to_comment_id"] = *reply;
        (*m)["comments"].push_back(comment);
        return FakeResponse::ok({{"comment", comment}});
    }));
    on("DELETE", "/moments/*/comments/*", gatedForAgents("moment.comment", momentLabel, [momentAt](const Caller& c, const RecordedRequest& r) {
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        const QString commentId = r.decodedPath().section('/', 5, 5);
        Json& comments = (*m)["comments"];
        for (auto it = comments.begin(); it != comments.end(); ++it) {
            if (qtext(*it, "id") != commentId) continue;
            // The comment's author or the moment's author removes it.
            if (qtext(*it, "author_id") != c.userId && qtext(*m, "author_id") != c.userId) return forbidden();
            comments.erase(it);
            return FakeResponse::ok();
        }
        return notFound("comment");
    }));
}

} // namespace testsupport
