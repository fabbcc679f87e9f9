// The moments endpoints as the repository calls them on the local service: paging, replies,
// path ids and the ignored-authors lists.
#include "tests/app/features/moments/logic/moments_fixture.h"

#include "app/core/network/path_segment.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"

using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::runTask;

namespace {

class MomentRepositoryTest : public MomentsFixture {
protected:
    void SetUp() override { signIn(); }
    std::shared_ptr<MomentRepository> repository() { return scope().read(momentRepositoryProvider); }
    // Takes paths without the "/v1" prefix, as the fixture's requests() does.
    testsupport::RecordedRequest last(const QByteArray& method, const QString& path)
    {
        return fake.lastRequest(method, "/v1" + path);
    }
};

} // namespace

TEST_F(MomentRepositoryTest, PagesAskForThirtyAndOlderPagesStrictlyBeforeTheCursor)
{
    const MomentList first = runTask(repository()->fetchFeed());
    ASSERT_EQ(first.size(), 30);
    const testsupport::RecordedRequest asked = last("GET", "/moments");
    EXPECT_EQ(asked.queryValue("limit"), "30");
    // Comparing the whole query shows that a first page sends no "before" at all, not even an
    // empty one.
    EXPECT_EQ(asked.query, "limit=30");

    // The last moment of a page is its oldest, and its id is the cursor for the next page.
    const int64_t oldest = momentNumericId(first.last().id).value();
    const MomentList older = runTask(repository()->fetchFeed(oldest));
    EXPECT_EQ(last("GET", "/moments").queryValue("before"), QString::number(oldest));
    EXPECT_EQ(last("GET", "/moments").queryValue("limit"), "30");
    ASSERT_EQ(older.size(), 6);
    // The cursor's own moment must not come back, or it would be listed twice after the pages are
    // joined.
    for (const MomentItem& m : older) EXPECT_LT(momentNumericId(m.id).value(), oldest);

    // The cursor need not belong to a listed moment; the number is sent as given.
    runTask(repository()->fetchFeed(1200));
    EXPECT_EQ(last("GET", "/moments").queryValue("before"), "1200");
}

TEST_F(MomentRepositoryTest, APageOfTheWrongShapeFailsWholeAndAnEmptyDataObjectIsAnEmptyPage)
{
    struct Case {
        const char* name;
        Json envelope;
        bool fails;
    };
    // A data object without moments, or with null for them, counts as an empty page, while data
    // that is no object is an error. In the last case the first moment is acceptable, but the
    // number 5 as a text in the second fails both, so no partial page is returned.
    const std::vector<Case> cases = {
        {"data null", {{"code", 0}, {"msg", "ok"}, {"data", nullptr}}, true},
        {"data a list", {{"code", 0}, {"msg", "ok"}, {"data", Json::array()}}, true},
        {"data empty", {{"code", 0}, {"msg", "ok"}, {"data", Json::object()}}, false},
        {"moments null", {{"code", 0}, {"msg", "ok"}, {"data", {{"moments", nullptr}}}}, false},
        {"one malformed moment",
         {{"code", 0}, {"msg", "ok"}, {"data", {{"moments", Json::array({{{"id", "2"}}, {{"id", "1"}, {"text", 5}}})}}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest("GET", "/moments").reply(FakeResponse::body(c.envelope));
        // PendingCall keeps a failure for inspection, so both outcomes can be checked in the same
        // loop.
        PendingCall<MomentList> page(repository()->fetchFeed());
        ASSERT_TRUE(page.wait());
        EXPECT_EQ(page.failed(), c.fails);
        if (!c.fails) EXPECT_TRUE(page.value().isEmpty());
    }
}

TEST_F(MomentRepositoryTest, ARepliesTargetIsSentAsANumberAndANonIntegerTargetSendsNothing)
{
    const QString momentId = runTask(repository()->fetchFeed()).first().id;
    const CommentItem top = runTask(repository()->addComment(momentId, std::nullopt, "first"));
    // The whole body is compared: without a target the reply key is left out, not sent as null.
    EXPECT_EQ(last("POST", "/moments/*/comments").json(), Json({{"text", "first"}}));
    EXPECT_FALSE(top.replyToCommentId);

    const CommentItem reply = runTask(repository()->addComment(momentId, top.id, "second"));
    const Json sent = last("POST", "/moments/*/comments").json();
    // Ids are strings in the app but numbers in this field. The type is checked first, so that an
    // id sent as a string is reported with the body that was sent.
    ASSERT_TRUE(sent["reply_to_comment_id"].is_number_integer()) << sent.dump();
    EXPECT_EQ(sent["reply_to_comment_id"].get<int64_t>(), top.id.toLongLong());
    EXPECT_EQ(reply.replyToCommentId, top.id);
    // The request names only the comment; the author of that comment comes back in the service's
    // answer.
    EXPECT_EQ(reply.replyToAuthorId, userId());

    runTask(repository()->addComment(momentId, QStringLiteral("7"), "to seven"));
    EXPECT_EQ(last("POST", "/moments/*/comments").json()["reply_to_comment_id"], Json(7));

    const std::size_t before = requests("POST", "/moments/*/comments");
    // Each target must be an integer as a whole: "7a" is not cut down to 7, nor "1.5" to 1, and an
    // empty target is not taken for no target.
    for (const QString target : {QStringLiteral("7a"), QStringLiteral(""), QStringLiteral("1.5")}) {
        PendingCall<CommentItem> refused(repository()->addComment(momentId, target, "x"));
        ASSERT_TRUE(refused.wait());
        EXPECT_TRUE(refused.failed()) << target.toStdString();
    }
    EXPECT_EQ(requests("POST", "/moments/*/comments"), before);
}

TEST_F(MomentRepositoryTest, IdsInPathsAreEncodedAndAnIdThePathRefusesSendsNothing)
{
    runTask(repository()->react(runTask(repository()->fetchFeed()).first().id));
    EXPECT_EQ(last("POST", "/moments/*/reactions").json(), Json({{"emoji", "heart"}}));

    // Left as they are, the slash would start a new path segment and the question mark a query. As
    // %2F and %3F they stay within the one id.
    PendingCall<void> odd(repository()->deleteMoment("a/b?c"));
    ASSERT_TRUE(odd.wait());
    EXPECT_EQ(last("DELETE", "/moments/*").path, "/v1/moments/a%2Fb%3Fc");

    const std::size_t sent = fake.requests().size();
    // Encoding cannot help these two: ".." stands for the parent path, and an empty id leaves no
    // segment at all.
    for (const QString id : {QStringLiteral(".."), QStringLiteral("")}) {
        PendingCall<void> del(repository()->deleteMoment(id));
        PendingCall<void> react(repository()->react(id));
        // The comment's id is a valid one, so the failure must come from the moment's id.
        PendingCall<void> comment(repository()->deleteComment(id, "12"));
        ASSERT_TRUE(del.wait() && react.wait() && comment.wait());
        EXPECT_TRUE(del.error<InvalidPathSegment>() && react.error<InvalidPathSegment>() &&
                    comment.error<InvalidPathSegment>());
    }
    // The count covers requests of every kind, so the refusals happened before anything was sent.
    EXPECT_EQ(fake.requests().size(), sent);
}

TEST_F(MomentRepositoryTest, IgnoredAuthorsAreTheTextIdsOfTheListAndNothingElse)
{
    std::shared_ptr<MomentIgnoreSyncRepository> sync = scope().read(momentIgnoreSyncRepositoryProvider);
    // push sends a change and returns the full set that results: adding u1 and u2, then removing
    // u1, leaves u2.
    EXPECT_EQ(runTask(sync->push({"u1", "u2"}, {})), QSet<QString>({"u1", "u2"}));
    // Both keys are present even when there is nothing to add or remove; the unused one is an
    // empty array.
    EXPECT_EQ(last("POST", "/moments/ignored-authors").json(), Json({{"add", {"u1", "u2"}}, {"remove", Json::array()}}));
    EXPECT_EQ(runTask(sync->push({}, {"u1"})), QSet<QString>({"u2"}));
    EXPECT_EQ(last("POST", "/moments/ignored-authors").json(), Json({{"add", Json::array()}, {"remove", {"u1"}}}));
    EXPECT_EQ(runTask(sync->fetch()), QSet<QString>({"u2"}));

    // Within a proper list the number 3 is skipped and the second "a" merges into the set. Data of
    // another shape gives an empty set instead of a failure, unlike a page of moments.
    const std::vector<std::pair<Json, QSet<QString>>> answers = {
        {{{"ids", {"a", "b", 3, "a"}}}, {"a", "b"}},
        {Json::array({"a"}), {}},
        {{{"ids", "a"}}, {}},
        {nullptr, {}},
    };
    for (const auto& [data, ids] : answers) {
        SCOPED_TRACE(data.dump());
        fake.rest("GET", "/moments/ignored-authors").reply(FakeResponse::body({{"code", 0}, {"msg", "ok"}, {"data", data}}));
        EXPECT_EQ(runTask(sync->fetch()), ids);
    }
}
