// The moments feed in the running program: a comment on the user's moment, announced by the
// service over the realtime link, reloads the feed through the program's own reload port.
#include "tests/app/root/program_fixture.h"

#include "app/features/moments/logic/moment_feed_notifier.h"
#include "platform/http/http_client.h"
#include "tests/support/run_task.h"

using namespace testsupport;

namespace {

TEST(MomentsProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("MomentsProgramTest");
}

class MomentsProgramTest : public ProgramFixture {
protected:
    Json post(const QString& path, const Json& body, const QString& token = {})
    {
        HttpRequestOptions r = HttpRequestOptions::withJson("POST", path, body);
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
        return runTask(http_.send(std::move(r))).json().value_or(Json())["data"];
    }
    // One session per person: a second code within the resend wait is refused.
    QString tokenOf(const QString& phone)
    {
        if (tokens_.contains(phone)) return tokens_.value(phone);
        post("/auth/sms/send", {{"phone", phone.toStdString()}});
        const Json session = post("/auth/sms/verify", {{"phone", phone.toStdString()}, {"code", service->lastCode(phone)->toStdString()}});
        tokens_.insert(phone, QString::fromStdString(session["access_token"].get<std::string>()));
        return tokens_.value(phone);
    }
    std::size_t feedLoads() const { return fake.requests("GET", "/v1/moments").size(); }
    // The listed moments as a copy: a loop over a pointer into the read's temporary would dangle.
    MomentList feedList() const { return scope().read(momentFeedProvider).value().value_or(MomentList()); }

private:
    HttpClient http_{{.baseUrl = fake.baseUrl()}};
    QHash<QString, QString> tokens_;
};

} // namespace

TEST_F(MomentsProgramTest, ACommentOnTheUsersMomentAndAReplyToTheUsersCommentReloadTheFeed)
{
    startProgram();
    signIn(kDemoPhoneA);
    ProviderSubscription watching = scope().listen(momentFeedProvider, [](const AsyncValue<MomentList>&) {});
    ASSERT_TRUE(settleUntil([&] {
        const AsyncValue<MomentList> feed = scope().read(momentFeedProvider);
        return feed.valueOrNull() && feed.valueOrNull()->size() == 30;
    }));
    const QString ada = service->userIdByPhone(kDemoPhoneA).value();
    QString mine;
    for (const MomentItem& m : feedList())
        if (m.authorId == ada && mine.isEmpty()) mine = m.id;
    ASSERT_FALSE(mine.isEmpty());
    const std::size_t before = feedLoads();

    post("/moments/" + mine + "/comments", {{"text", "Nice one, Ada"}}, tokenOf(kDemoPhoneB));

    ASSERT_TRUE(settleUntil([&] { return feedLoads() > before; })) << "the signal reloads the feed";
    ASSERT_TRUE(settleUntil([&] {
        for (const MomentItem& m : feedList())
            if (m.id == mine && !m.comments.isEmpty() && m.comments.last().text == "Nice one, Ada") return true;
        return false;
    }));

    // Ada comments under Ben's moment; Ben's answer to it is announced to her as a reply.
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    QString bens;
    for (const MomentItem& m : feedList())
        if (m.authorId == ben && bens.isEmpty()) bens = m.id;
    const MomentCommentResult asked = runTask(scope().read(momentFeedProvider.notifier)->addComment(bens, "Where was this?"));
    ASSERT_TRUE(asked.comment);
    const std::size_t beforeReply = feedLoads();
    post("/moments/" + bens + "/comments",
         {{"text", "At the lake"}, {"reply_to_comment_id", asked.comment->id.toLongLong()}}, tokenOf(kDemoPhoneB));
    ASSERT_TRUE(settleUntil([&] { return feedLoads() > beforeReply; })) << "the reply's signal reloads the feed";
}
