// Moments of the local chat service: posts seen by their author and the author's friends, with
// reactions (one per person and emoji, toggled), comments and replies that notify the people
// they concern, and each user's list of hidden authors. Moment and comment ids are decimal
// integers written as text; the feed pages newest first by "limit" and "before". Agents use
// the routes with their own tokens like anybody else.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

#include <algorithm>

namespace testsupport {

using namespace localservice;

namespace {

// Keeps moments in the state under their id and answers the moment routes from there. Handlers for
// a single moment look it up through one shared helper, and momentRow and commentRow turn stored
// records into what a given viewer receives. Ids are compared as numbers, because as text "10"
// sorts before "9". Where a route has a refusal switch for tests, it is checked before the state
// is touched, so a refused request changes nothing. Published moments are stored by postMoment,
// while the demo seeding writes its records directly to give them past times.
int64_t idNumber(const Json& moment)
{
    return qtext(moment, "id").toLongLong();
}

FakeResponse refusedOnPurpose() { return refuse(500, 500, "refused by the test switch"); }

// A 503 without a message of the service's own.
FakeResponse unavailable() { return FakeResponse::status(503, "service unavailable", "text/plain"); }

} // namespace

// Resolves a reply to the author it answers by searching the same moment's comments. Fields
// without a value are sent as null rather than left out.
Json LocalChatService::commentRow(const Json& moment, const Json& comment) const
{
    Json row = {{"id", comment["id"]},
                {"author_id", comment["author_id"]},
                {"text", comment["text"]},
                {"created_at", comment.value("created_at", Json(nullptr))},
                {"reply_to_comment_id", comment.value("reply_to_comment_id", Json(nullptr))},
                {"reply_to_author_id", nullptr}};
    // The stored reference may be text or a number, so both are brought to text before comparing:
    // 12 and "12" find the same comment.
    if (const Json& target = row["reply_to_comment_id"]; !target.is_null()) {
        const QString targetId = target.is_string() ? QString::fromStdString(target.get<std::string>())
                                                    : QString::number(target.get<int64_t>());
        // If the answered comment is no longer there, nothing matches and the author stays null
        // while the comment reference remains.
        for (const Json& other : moment["comments"])
            if (qtext(other, "id") == targetId) row["reply_to_author_id"] = other["author_id"];
    }
    return row;
}

// Builds the moment as one viewer sees it; only the "mine" flag of the reactions depends on the
// viewer.
Json LocalChatService::momentRow(const Json& m, const QString& viewer) const
{
    Json reactions = Json::array();
    for (const auto& [emoji, who] : m["reactions"].items()) {
        // Taking back the last reaction leaves an empty list in the state, which is skipped here
        // so that no emoji shows a count of zero.
        if (who.empty()) continue;
        reactions.push_back({{"emoji", emoji}, {"count", who.size()}, {"mine", idsOf(who).contains(viewer)}});
    }
    Json comments = Json::array();
    for (const Json& c : m["comments"]) comments.push_back(commentRow(m, c));
    Json row = {{"id", m["id"]},         {"author_id", m["author_id"]},
                {"text", m["text"]},     {"images", m["images"]},
                {"reactions", reactions}, {"comments_total", m["comments"].size()},
                {"comments", comments},  {"created_at", m["created_at"]}};
    // The key is present only when there are files, so a reader must treat a missing "files" as
    // none.
    if (m.contains("files") && !m["files"].empty()) row["files"] = m["files"];
    return row;
}

void LocalChatService::installMomentRoutes()
{
    // The handlers below search and index both entries as objects, so a missing or differently
    // typed one is replaced before any route is registered.
    if (!state_.contains("moments") || !state_["moments"].is_object()) state_["moments"] = Json::object();
    if (!state_.contains("moment_ignored") || !state_["moment_ignored"].is_object()) state_["moment_ignored"] = Json::object();

    // Friendship is looked up on each request rather than stored with the moment, so the answer
    // follows the present state of areFriends.
    auto visible = [this](const Json& m, const QString& viewer) {
        const QString author = qtext(m, "author_id");
        return author == viewer || areFriends(author, viewer);
    };
    // The moment of the path for the caller, or the refusal (another's hidden moment reads as unknown).
    auto momentAt = [this, visible](const RecordedRequest& r, const Caller& c) -> Json* {
        // Field 0 is the empty text before the leading slash, so field 3 is the third path
        // segment, with one segment standing ahead of "moments".
        const std::string id = r.decodedPath().section('/', 3, 3).toStdString();
        const auto it = state_["moments"].find(id);
        if (it == state_["moments"].end() || !visible(*it, c.userId)) return nullptr;
        // Points into the state itself: handlers change the moment through it, and it is invalid
        // once the moment is erased.
        return &*it;
    };

    // Serves one page of the moments the caller may see. The caller's ignored authors are not
    // filtered out here.
    on("GET", "/moments", [this, visible](const Caller& c, const RecordedRequest& r) {
        bool ok = false;
        int limit = r.queryValue("limit").toInt(&ok);
        // A limit that is missing, not a number or out of range becomes 20 instead of being
        // clamped, so 500 gives 20 and not 100.
        if (!ok || limit < 1 || limit > 100) limit = 20;
        const QString beforeText = r.queryValue("before");
        // Without "before" the bound is the largest integer and excludes nothing. Text that is not
        // a number converts to 0, which leaves no positive id and so an empty page.
        const int64_t before = beforeText.isEmpty() ? INT64_MAX : beforeText.toLongLong();
        const int64_t delayMs = beforeText.isEmpty() ? momentFaults_.firstPageDelayMs : momentFaults_.olderPageDelayMs;
        // The page kind is tested first, so a switch is consulted only for its own kind of
        // request. This refusal waits for the configured delay; the one for first pages comes at
        // once.
        if (!beforeText.isEmpty() && takeRefusal(momentFaults_.refuseOlderPages))
            return FakeResponse::error(50000, "refused by the test switch").after(delayMs);
        if (beforeText.isEmpty() && takeRefusal(momentFaults_.refuseFirstPages))
            return FakeResponse::error(50000, "refused by the test switch");
        // Holds pointers into the state, valid because nothing changes the moments before the rows
        // are built.
        std::vector<const Json*> shown;
        for (const auto& [id, m] : state_["moments"].items())
            if (visible(m, c.userId) && idNumber(m) < before) shown.push_back(&m);
        // With ids 8 to 11 and a limit of 2, the first page is 11 and 10; asking again with
        // before=10 gives 9 and 8. The bound is exclusive, so the last id received can be passed
        // back without a repeat.
        std::sort(shown.begin(), shown.end(), [](const Json* a, const Json* b) { return idNumber(*a) > idNumber(*b); });
        Json list = Json::array();
        for (const Json* m : shown) {
            if (static_cast<int>(list.size()) >= limit) break;
            list.push_back(momentRow(*m, c.userId));
        }
        return FakeResponse::ok({{"moments", list}}).after(delayMs);
    });
    auto publishMoment = [this](const Caller& c, const RecordedRequest& r) {
        if (takeRefusal(momentFaults_.refusePosts)) return unavailable();
        const Json body = bodyObject(r);
        const std::string text = optText(body, "text").value_or("");
        const QStringList images = textList(body, "images");
        // Either one is enough: pictures without text are accepted, and so is text without
        // pictures.
        if (text.empty() && images.isEmpty()) return badRequest("a moment needs text or images");
        // Stored first and then read back by its new id, so the reply is built from the record
        // that later requests will see.
        const QString id = postMoment(c.userId, QString::fromStdString(text), images);
        return FakeResponse::ok({{"moment", momentRow(state_["moments"][id.toStdString()], c.userId)}}).after(momentFaults_.postDelayMs);
    };
    // An agent's social actions may wait for its owner's permission (or be refused).
    auto momentLabel = [](const RecordedRequest& r) { return r.decodedPath().section('/', 3, 3).toStdString(); };
    // The permission gate is given the text as its label, since no id exists yet; the other gated
    // actions pass the moment's id.
    on("POST", "/moments", gatedForAgents("moment.publish", [](const RecordedRequest& r) {
        return optText(bodyObject(r), "text").value_or("");
    }, publishMoment));

    on("GET", "/moments/ignored-authors", [this](const Caller& c, const RecordedRequest&) {
        return FakeResponse::ok({{"ids", state_["moment_ignored"].value(c.userId.toStdString(), Json::array())}});
    });
    on("POST", "/moments/ignored-authors", [this](const Caller& c, const RecordedRequest& r) {
        if (takeRefusal(momentFaults_.refuseIgnoredAuthorUpdates)) return refusedOnPurpose();
        const Json body = bodyObject(r);
        // A user without a list starts from an empty one. Additions skip ids already present and
        // removals come last, so an id in both "add" and "remove" ends up removed.
        QStringList ids = idsOf(state_["moment_ignored"].value(c.userId.toStdString(), Json::array()));
        for (const QString& id : textList(body, "add"))
            if (!ids.contains(id)) ids << id;
        for (const QString& id : textList(body, "remove")) ids.removeAll(id);
        state_["moment_ignored"][c.userId.toStdString()] = idArray(ids);
        return FakeResponse::ok({{"ids", idArray(ids)}});
    });

    on("GET", "/moments/*", [this, momentAt](const Caller& c, const RecordedRequest& r) {
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        return FakeResponse::ok({{"moment", momentRow(*m, c.userId)}});
    });
    on("DELETE", "/moments/*", gatedForAgents("moment.delete", momentLabel, [this, momentAt](const Caller& c, const RecordedRequest& r) {
        if (takeRefusal(momentFaults_.refuseDeletes)) return unavailable();
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        // A friend's moment can be seen but not deleted, so it is refused as forbidden, whereas a
        // moment the caller cannot see was already answered as not found.
        if (qtext(*m, "author_id") != c.userId) return forbidden();
        // The id is copied out before erasing, because m refers to the very element that goes
        // away; m must not be used afterwards.
        state_["moments"].erase((*m)["id"].get<std::string>());
        return FakeResponse::ok();
    }));
    on("POST", "/moments/*/reactions", gatedForAgents("moment.react", momentLabel, [this, momentAt](const Caller& c, const RecordedRequest& r) {
        if (takeRefusal(momentFaults_.refuseReactions)) return refusedOnPurpose().after(momentFaults_.reactionDelayMs);
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        const std::string emoji = requireText(bodyObject(r), "emoji");
        // The same request adds or removes: with ["a"] stored, a call by "b" stores ["a", "b"] and
        // answers true, while a call by "a" stores an empty list and answers false.
        QStringList who = idsOf((*m)["reactions"].value(emoji, Json::array()));
        const bool adding = !who.contains(c.userId);
        if (adding) who << c.userId;
        else who.removeAll(c.userId);
        (*m)["reactions"][emoji] = idArray(who);
        return FakeResponse::ok({{"reacted", adding}}).after(momentFaults_.reactionDelayMs);
    }));
    on("POST", "/moments/*/comments", gatedForAgents("moment.comment", momentLabel, [this, momentAt](const Caller& c, const RecordedRequest& r) {
        if (takeRefusal(momentFaults_.refuseComments)) return unavailable();
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        const Json body = bodyObject(r);
        Json comment = {{"id", nextId("").toStdString()}, {"author_id", c.userId.toStdString()},
                        {"text", requireText(body, "text")}, {"created_at", isoTime(Clock::current().nowMs())}};
        // An explicit null counts as no reply. Any other value is kept in the type it was sent in,
        // which commentRow allows for.
        if (const auto reply = body.find("reply_to_comment_id"); reply != body.end() && !reply->is_null())
            comment["reply_to_comment_id"] = *reply;
        (*m)["comments"].push_back(comment);
        const Json row = commentRow(*m, comment);
        // The moment's author hears of a comment, the answered comment's author of a reply.
        const QString momentId = qtext(*m, "id");
        const QString author = qtext(*m, "author_id");
        // Nobody is told of their own comment.
        if (author != c.userId)
            inject({author}, "notify.signal",
                   {{"type", "moment.comment.created"}, {"entity_id", momentId.toStdString()}, {"event_id", nextId("ev").toStdString()}});
        // The author is null for a plain comment or an unknown target, and then no reply signal
        // goes out. When Ben answers Ada's comment on Ada's own moment, she gets both signals.
        const QString answered = row["reply_to_author_id"].is_string() ? qtext(row, "reply_to_author_id") : QString();
        if (!answered.isEmpty() && answered != c.userId)
            inject({answered}, "notify.signal",
                   {{"type", "moment.comment.replied"}, {"entity_id", momentId.toStdString()}, {"event_id", nextId("ev").toStdString()}});
        return FakeResponse::ok({{"comment", row}});
    }));
    // Removing a comment passes the same permission gate as writing one, "moment.comment".
    on("DELETE", "/moments/*/comments/*", gatedForAgents("moment.comment", momentLabel, [momentAt](const Caller& c, const RecordedRequest& r) {
        Json* m = momentAt(r, c);
        if (!m) return notFound("moment");
        // Two segments after the moment's id, which sits in field 3.
        const QString commentId = r.decodedPath().section('/', 5, 5);
        Json& comments = (*m)["comments"];
        for (auto it = comments.begin(); it != comments.end(); ++it) {
            if (qtext(*it, "id") != commentId) continue;
            // The comment's author or the moment's author removes it.
            if (qtext(*it, "author_id") != c.userId && qtext(*m, "author_id") != c.userId) return forbidden();
            // Erasing invalidates the iterator, so the handler returns at once instead of
            // continuing the loop.
            comments.erase(it);
            return FakeResponse::ok();
        }
        return notFound("comment");
    }));
}

// Stores a new moment and returns its id. It does not check that there is text or a picture, which
// the publishing route does beforehand. The empty reactions and comments must be there because
// momentRow walks through both.
QString LocalChatService::postMoment(const QString& authorId, const QString& text, const QStringList& images)
{
    const QString id = nextId("");
    state_["moments"][id.toStdString()] = {{"id", id.toStdString()},     {"author_id", authorId.toStdString()},
                                           {"text", text.toStdString()}, {"images", idArray(images)},
                                           {"reactions", Json::object()}, {"comments", Json::array()},
                                           {"created_at", isoTime(Clock::current().nowMs())}};
    changed();
    return id;
}

void LocalChatService::seedMomentsDemo()
{
    // Seeds only while there are no moments, and needs the demo agent to be in the state already,
    // so agents have to be set up first.
    if (!state_["moments"].empty() || !state_["agents"].contains("agt_demo")) return;
    QString ada, ben, cleo;
    for (const auto& [id, u] : state_["users"].items()) {
        const QString who = QString::fromStdString(id);
        // Two of the users are recognised by phone and the third by nickname; if one of the three
        // is not found, nothing is seeded.
        if (qtext(u, "phone") == kDemoPhoneA) ada = who;
        else if (qtext(u, "phone") == kDemoPhoneB) ben = who;
        else if (qtext(u, "nickname") == QLatin1String("Cleo Demo")) cleo = who;
    }
    const QString agent = QString::fromStdString(state_["agents"]["agt_demo"]["user_id"].get<std::string>());
    if (ada.isEmpty() || ben.isEmpty() || cleo.isEmpty()) return;
    const QStringList authors = {ada, ben, cleo, agent};
    std::vector<std::string> pictures;
    for (const auto& [fileId, file] : state_["files"].items())
        if (file.value("mime", "") == "image/png") pictures.push_back("/files/" + fileId + "/" + file.value("name", "image.png"));
    // Keeps the list from being empty, since the loop below takes an index modulo its size.
    if (pictures.empty()) pictures.push_back("/files/none/square.png");
    // The files some moments carry are served like any upload, so a user can save them.
    const QByteArray notesPdf = QByteArray("%PDF-1.4\n% demo notes\n").repeated(2'200).left(48'213);
    // The cut applies to the repeated rows only: 130 rows of 7 bytes make 910, cut to 901, and the
    // 11-byte heading brings the file to 912 bytes.
    const QByteArray dataCsv = QByteArray("day,visits\n") + QByteArray("mon,12\n").repeated(130).left(901);
    const std::string notesUrl = storeDemoFile(QStringLiteral("notes.pdf"), "application/pdf", notesPdf, QStringLiteral("-moments"));
    const std::string dataUrl = storeDemoFile(QStringLiteral("data.csv"), "text/csv", dataCsv, QStringLiteral("-moments"));
    const int64_t now = Clock::current().nowMs();
    constexpr int kMoments = 36;
    // Runs from oldest to newest so that ids grow with time, as the feed's order expects. The
    // first is "Demo moment 36" from 36 hours ago, the last "Demo moment 1" from one hour ago.
    for (int i = 0; i < kMoments; ++i) {
        const QString author = authors[i % authors.size()];
        const std::string id = nextId("").toStdString();
        Json images = Json::array();
        // In each run of six, the second moment has one picture, the fourth nine pictures and no
        // text, and the sixth files; the others carry text alone. Pictures repeat when there are
        // fewer than nine.
        const int imageCount = i % 6 == 1 ? 1 : i % 6 == 3 ? 9 : 0;
        for (int k = 0; k < imageCount; ++k) images.push_back(pictures[k % pictures.size()]);
        Json m = {{"id", id},
                  {"author_id", author.toStdString()},
                  {"text", i % 6 == 3 ? "" : "Demo moment " + std::to_string(kMoments - i) + " from " + user(author)["nickname"].get<std::string>()},
                  {"images", images},
                  {"reactions", Json::object()},
                  {"comments", Json::array()},
                  {"created_at", isoTime(now - static_cast<int64_t>(kMoments - i) * 3'600'000)}};
        // Only the first of the two files states its type; data.csv is listed without a "mime"
        // field.
        if (i % 6 == 5)
            m["files"] = Json::array({{{"url", notesUrl}, {"name", "notes.pdf"}, {"size", notesPdf.size()}, {"mime", "application/pdf"}},
                                      {{"url", dataUrl}, {"name", "data.csv"}, {"size", dataCsv.size()}}});
        QStringList hearts;
        // Spreads the hearts unevenly: the first moment gets them from Ada and the agent, the
        // second from Cleo alone, the third from Ben alone.
        for (int k = 0; k < authors.size(); ++k)
            if ((i + k) % 3 == 0) hearts << authors[k];
        m["reactions"]["heart"] = idArray(hearts);
        // With four authors in rotation, every fourth moment is Ada's and the comment on it Ben's,
        // followed a minute later by her answer.
        if (i % 4 == 0) {
            const std::string first = nextId("").toStdString();
            const QString commenter = authors[(i + 1) % authors.size()];
            m["comments"].push_back({{"id", first}, {"author_id", commenter.toStdString()}, {"text", "Lovely!"},
                                     {"created_at", isoTime(now - static_cast<int64_t>(kMoments - i) * 3'600'000 + 60'000)}});
            // The reference is stored as a number although comment ids are text, so these replies
            // take the numeric branch in commentRow.
            m["comments"].push_back({{"id", nextId("").toStdString()}, {"author_id", author.toStdString()}, {"text", "Thank you"},
                                     {"reply_to_comment_id", std::stoll(first)},
                                     {"created_at", isoTime(now - static_cast<int64_t>(kMoments - i) * 3'600'000 + 120'000)}});
        }
        state_["moments"][id] = m;
    }
    // Called once after all the moments are in place, whereas postMoment would call it for each
    // one.
    changed();
}

} // namespace testsupport
