// The moments feed of the signed-in user against the local service: the cached first page,
// paging, the coalesced hearts and their faults, comments, deletions and sign-out.
#include "tests/app/features/moments/logic/moments_fixture.h"

#include "platform/time/clock.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"

using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::runTask;

namespace {

// Ids count down from 9000, as in a feed listed newest first: n = 3 gives 9000, 8999 and 8998.
// Tests look for "9000" to tell cached rows from the service's.
MomentList cachedMoments(int n)
{
    MomentList out;
    for (int i = 0; i < n; ++i) {
        MomentItem m;
        m.id = QString::number(9000 - i);
        m.authorId = "someone";
        m.text = "cached " + QString::number(i);
        out.push_back(m);
    }
    return out;
}

// A cache that answers only after a while, so the service's page lands first.
class SlowCache : public MomentFeedCache {
public:
    using MomentFeedCache::MomentFeedCache;
    // The wait comes before the read, so nothing is returned until a test has moved the virtual
    // clock by 5'000 ms.
    Task<std::optional<MomentList>> load(QString userId) override
    {
        co_await delay(5'000);
        co_return read(userId);
    }
};

class MomentFeedTest : public MomentsFixture {
protected:
    void SetUp() override { signIn(); }
    // All three conditions matter: a cached list can already be showing while the service's page
    // is still loading, so the size alone would not prove that the load has ended.
    bool settledWith(qsizetype n) { return !feed().isLoading() && !feed().hasError() && feedIds().size() == n; }
    // The demo feed holds 36 moments: this waits for the full first page of 30, which leaves six
    // for an older page. The wait never moves the virtual clock, so delayed work stays pending.
    void loadFirstPage()
    {
        watchFeed();
        ASSERT_TRUE(settle([&] { return settledWith(30); }));
    }
    // Counts requests for every moment since the start of the test, refused ones included, so the
    // tests below compare running totals.
    std::size_t reactions() const { return requests("POST", "/moments/*/reactions"); }
    // The service's view of a moment, as Ada reads it.
    MomentItem atService(const QString& momentId)
    {
        // Reads through the repository and so bypasses the feed's local state. Only the first page
        // is searched, and each call adds one GET to the request count.
        for (const MomentItem& m : runTask(scope().read(momentRepositoryProvider)->fetchFeed()))
            if (m.id == momentId) return m;
        ADD_FAILURE() << "not at the service: " << momentId.toStdString();
        return {};
    }
    // Returns an empty id when every listed moment is already liked.
    QString firstUnliked()
    {
        for (const MomentItem& m : feedList())
            if (!m.likedByMe) return m.id;
        return {};
    }
    QStringList storedIds()
    {
        // The cache keeps one entry per user, under the user's id. A missing entry is read as
        // "[]", so nothing stored gives an empty list instead of a parse error.
        const Json stored = Json::parse(prefs->getString("moments_feed:" + userId()).value_or("[]").toStdString());
        QStringList out;
        for (const Json& m : stored) out << QString::fromStdString(m["id"].get<std::string>());
        return out;
    }
    auto& faults() { return service.momentFaults(); }
};

} // namespace

TEST_F(MomentFeedTest, TheCachedPageShowsFirstAndTheServicesPageReplacesIt)
{
    MomentFeedCache(prefs).save(userId(), cachedMoments(12));
    watchFeed();
    // Nothing waits between watching and this check: the cached list has to be there as soon as
    // the feed is first watched.
    ASSERT_EQ(feedIds().size(), 12) << "the cache shows before the service answers";
    EXPECT_EQ(feedIds().first(), "9000");
    ASSERT_TRUE(settle([&] { return settledWith(30); }));
    EXPECT_NE(feedIds().first(), "9000");
    // This polls because the page may be stored only after it has been shown.
    ASSERT_TRUE(settle([&] { return storedIds() == feedIds(); }));
}

TEST_F(MomentFeedTest, TheServiceAnsweringFirstWinsOverTheCache)
{
    MomentFeedCache(prefs).save(userId(), cachedMoments(12));
    // The new scope reads the same preferences, so the twelve saved moments are still there; only
    // the cache's answer is delayed.
    restart({momentFeedCacheProvider.overrideWithValue(std::make_shared<SlowCache>(prefs))});
    loadFirstPage();
    // Lets the slow cache answer after the service's page is in place. If the late answer were
    // applied, the list would shrink to 12 and start with 9000.
    clock.advance(5'000);
    testsupport::processEvents();
    EXPECT_TRUE(settledWith(30));
    EXPECT_FALSE(feedIds().contains("9000"));
}

TEST_F(MomentFeedTest, AFullPageKeepsMorePagesAShortOneEndsThemAndOnlyTheFirstIsCached)
{
    loadFirstPage();
    EXPECT_TRUE(feedNotifier()->hasMore());
    const QStringList firstPage = feedIds();
    runTask(feedNotifier()->loadMore());
    // 30 + 6 = 36. The second page has fewer than the 30 asked for, and that is what ends the
    // paging.
    EXPECT_EQ(feedIds().size(), 36);
    EXPECT_FALSE(feedNotifier()->hasMore());
    const std::size_t asked = requests("GET", "/moments");
    runTask(feedNotifier()->loadMore());
    EXPECT_EQ(requests("GET", "/moments"), asked) << "no page after a short one";
    // The older page was appended to the list but not to the cache, which still holds the first 30
    // ids.
    EXPECT_EQ(storedIds(), firstPage);
}

TEST_F(MomentFeedTest, AnOldestIdThatIsNoIntegerAsksForNoOlderPage)
{
    MomentList cached = cachedMoments(3);
    // The oldest listed id serves as the cursor for the next page, and "x-1" cannot be turned into
    // the number the cursor needs.
    cached.last().id = "x-1";
    MomentFeedCache(prefs).save(userId(), cached);
    // Holding back the first page keeps the three cached moments in the list, so "x-1" is still
    // the oldest when the older page is asked for.
    fake.rest("GET", "/moments").reply(FakeResponse::ok({{"moments", Json::array()}}).after(60'000));
    watchFeed();
    ASSERT_EQ(feedIds().size(), 3);
    ASSERT_TRUE(feedNotifier()->hasMore());
    // The first page's request must be counted before loadMore runs; otherwise it could arrive
    // later and be mistaken for an older page's.
    ASSERT_TRUE(settle([&] { return requests("GET", "/moments") == 1; }));
    runTask(feedNotifier()->loadMore());
    EXPECT_EQ(requests("GET", "/moments"), 1u) << "only the first page is on its way";
    EXPECT_FALSE(feedNotifier()->loadingMore());
}

TEST_F(MomentFeedTest, AnOlderPageThatLandsAfterAReloadIsDropped)
{
    loadFirstPage();
    faults().olderPageDelayMs = 5'000;
    // Starts the older page without waiting for it, so that a reload can finish while it is on its
    // way.
    PendingCall<void> older(feedNotifier()->loadMore());
    EXPECT_TRUE(feedNotifier()->loadingMore());
    // Ben posts; the reload's first page now ends one moment later.
    const auto [ben, token] = person(testsupport::kDemoPhoneB);
    // Number the old list 1 to 36. The reload holds Ben's moment and 1 to 29, while the page on
    // its way holds 31 to 36; appending it would leave out moment 30 without a trace.
    call("POST", "/moments", token, {{"text", "new from Ben"}, {"images", Json::array()}});
    runTask(feedNotifier()->load());
    const QStringList reloaded = feedIds();
    clock.advance(5'000);
    ASSERT_TRUE(older.wait());
    EXPECT_EQ(feedIds(), reloaded);
    EXPECT_FALSE(feedNotifier()->loadingMore());
}

TEST_F(MomentFeedTest, AWatcherOfThePagingSeesAnOlderPageStartAndEnd)
{
    loadFirstPage();
    QList<MomentFeedPaging> seen;
    // Listening reports changes only, not the present value: the first entry in seen comes from
    // loadMore below.
    ProviderSubscription paging =
        scope().listen(momentFeedPagingProvider, [&](const MomentFeedPaging& p) { seen.append(p); });
    faults().olderPageDelayMs = 5'000;
    const std::size_t asked = requests("GET", "/moments");
    PendingCall<void> older(feedNotifier()->loadMore());
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.last().loadingMore) << "asking for a page changes no moment, yet the spinner must show";
    // The request has to reach the service before the clock moves, so that the advance of 5'000
    // covers the delay of the answer.
    ASSERT_TRUE(settle([&] { return requests("GET", "/moments") == asked + 1; }));
    clock.advance(5'000);
    ASSERT_TRUE(older.wait());
    EXPECT_EQ(seen.last(), (MomentFeedPaging{.loadingMore = false, .hasMore = false}));
    EXPECT_TRUE(settledWith(36));
}

TEST_F(MomentFeedTest, AFailedOlderPageKeepsTheListAndTheNextScrollTriesAgain)
{
    loadFirstPage();
    // Refuses a single older page, so the second loadMore below gets through.
    faults().refuseOlderPages = 1;
    runTask(feedNotifier()->loadMore());
    EXPECT_TRUE(settledWith(30));
    // A failure must leave hasMore set and loadingMore cleared, or the next scroll would not ask
    // again.
    EXPECT_TRUE(feedNotifier()->hasMore());
    EXPECT_FALSE(feedNotifier()->loadingMore());
    EXPECT_TRUE(printed().filter("[moments] loadMore failed: ").size() == 1);
    runTask(feedNotifier()->loadMore());
    EXPECT_TRUE(settledWith(36));
}

TEST_F(MomentFeedTest, TapsWithinTheQuietPeriodSendOneRequestOrNone)
{
    loadFirstPage();
    const QString id = firstUnliked();
    const int64_t count = inFeed(id)->reactionCount;
    // The heart and its count change at once, before any request; only the sending waits for the
    // quiet period.
    feedNotifier()->react(id);
    EXPECT_TRUE(inFeed(id)->likedByMe);
    EXPECT_EQ(inFeed(id)->reactionCount, count + 1);
    feedNotifier()->react(id);
    EXPECT_EQ(inFeed(id)->reactionCount, count);
    // Well past the quiet period of 200 ms, so a request that was still due would have gone out by
    // now.
    clock.advance(1'000);
    testsupport::processEvents();
    EXPECT_EQ(reactions(), 0u) << "a burst that ends where it began costs nothing";

    feedNotifier()->react(id);
    // 199 ms after the tap nothing is sent; the one millisecond below completes the 200 and
    // releases the request.
    clock.advance(199);
    testsupport::processEvents();
    EXPECT_EQ(reactions(), 0u);
    clock.advance(1);
    ASSERT_TRUE(settle([&] { return reactions() == 1; }));
    testsupport::processEvents();
    EXPECT_TRUE(atService(id).likedByMe);
    EXPECT_EQ(atService(id).reactionCount, count + 1);
}

TEST_F(MomentFeedTest, ATapWhileTheRequestIsOutIsSentAfterItSoTheServiceAgrees)
{
    loadFirstPage();
    faults().reactionDelayMs = 1'000;
    const QString id = firstUnliked();
    const int64_t count = inFeed(id)->reactionCount;
    feedNotifier()->react(id);
    clock.advance(200);
    ASSERT_TRUE(settle([&] { return reactions() == 1; }));
    feedNotifier()->react(id); // unlike while the like is on its way
    // The second tap's own quiet period is over now, but the first request is still unanswered, so
    // the unlike has to wait.
    clock.advance(200);
    testsupport::processEvents();
    EXPECT_EQ(reactions(), 1u) << "one request per moment on its way";
    // Up to 2'000 ms of virtual time pass here in steps of 16, enough for the first answer, held
    // for 1'000, to arrive and the unlike to follow.
    ASSERT_TRUE(settle([&] { return reactions() == 2; }, 2'000));
    clock.advance(1'000);
    testsupport::processEvents();
    // atService below reads through the real request path; the delay is lifted once the second
    // reaction has had its 1'000 ms.
    faults().reactionDelayMs = 0;
    ASSERT_TRUE(settle([&] { return !atService(id).likedByMe; }, 2'000));
    EXPECT_FALSE(inFeed(id)->likedByMe);
    EXPECT_EQ(inFeed(id)->reactionCount, count);
    EXPECT_EQ(atService(id).reactionCount, count);
    clock.advance(1'000);
    testsupport::processEvents();
    // Like and unlike are all that was needed: once the service agrees with the list, no third
    // request follows.
    EXPECT_EQ(reactions(), 2u);
}

TEST_F(MomentFeedTest, ARefusedHeartRollsBackSilentlyUnlessTheUserTappedAgain)
{
    loadFirstPage();
    const QString id = firstUnliked();
    const int64_t count = inFeed(id)->reactionCount;
    faults().refuseReactions = 1;
    feedNotifier()->react(id);
    clock.advance(200);
    // react has already set the heart, so seeing it unset again means that the refusal was
    // handled.
    ASSERT_TRUE(settle([&] { return !inFeed(id)->likedByMe; }));
    EXPECT_EQ(inFeed(id)->reactionCount, count);
    EXPECT_EQ(printed().filter("[moments] react POST failed, silent rollback: ").size(), 1);

    // Refused while the user already took the heart back: nothing to undo, nothing to send.
    faults().refuseReactions = 1;
    faults().reactionDelayMs = 1'000;
    feedNotifier()->react(id);
    clock.advance(200);
    // The total of two includes the refused request of the first half. Waiting for it makes sure
    // that the next tap comes while the request is out.
    ASSERT_TRUE(settle([&] { return reactions() == 2; }));
    feedNotifier()->react(id);
    // The rollback line is printed here as well, although the heart already shows the state from
    // before the request. Undoing it again would flip the heart or take the count below its start.
    ASSERT_TRUE(settle([&] { return printed().filter("silent rollback").size() == 2; }, 2'000));
    EXPECT_FALSE(inFeed(id)->likedByMe);
    EXPECT_EQ(inFeed(id)->reactionCount, count);
    clock.advance(1'000);
    testsupport::processEvents();
    EXPECT_EQ(reactions(), 2u);
    EXPECT_FALSE(atService(id).likedByMe);
}

TEST_F(MomentFeedTest, SigningOutWithAHeartPendingSendsNothing)
{
    loadFirstPage();
    feedNotifier()->react(firstUnliked());
    // The clock has not moved since the tap, so the sign-out falls within the quiet period; the
    // advance below goes past the moment when the request would have been sent.
    signOut();
    clock.advance(1'000);
    testsupport::processEvents();
    EXPECT_EQ(reactions(), 0u);
}

TEST_F(MomentFeedTest, CommentsAreAddedAndDeletedAndACountOfZeroStaysZero)
{
    loadFirstPage();
    const QString id = feedIds().first();
    const int64_t count = inFeed(id)->commentCount;
    const MomentCommentResult added = runTask(feedNotifier()->addComment(id, "hello"));
    ASSERT_TRUE(added.comment) << added.msg.value_or("").toStdString();
    EXPECT_EQ(inFeed(id)->commentCount, count + 1);
    // A new comment goes to the end of the moment's list, with the id the service gave it.
    EXPECT_EQ(inFeed(id)->comments.last().id, added.comment->id);
    EXPECT_TRUE(runTask(feedNotifier()->deleteComment(id, added.comment->id)).ok);
    EXPECT_EQ(inFeed(id)->commentCount, count);
    EXPECT_TRUE(std::none_of(inFeed(id)->comments.cbegin(), inFeed(id)->comments.cend(),
                             [&](const CommentItem& c) { return c.id == added.comment->id; }));
}

TEST_F(MomentFeedTest, DeletingACommentFromAMomentCountingZeroLeavesZero)
{
    // The id comes straight from the repository because the feed must not be watched yet: its
    // first look has to find the stale entry saved below.
    const QString id = runTask(scope().read(momentRepositoryProvider)->fetchFeed()).first().id;
    // Ada's comment made elsewhere, which this feed has not seen.
    const Json comment = call("POST", "/moments/" + id + "/comments", ownToken(), {{"text", "from elsewhere"}})["comment"];
    MomentItem stale;
    stale.id = id;
    stale.commentCount = 0;
    MomentFeedCache(prefs).save(userId(), {stale});
    // A fresh page would bring the true count, so it is held back and the stale zero stays in the
    // list.
    fake.rest("GET", "/moments").reply(FakeResponse::ok({{"moments", Json::array()}}).after(60'000));
    watchFeed();
    ASSERT_EQ(feedIds(), QStringList({id}));
    const MomentDeleteResult result =
        runTask(feedNotifier()->deleteComment(id, QString::fromStdString(comment["id"].get<std::string>())));
    ASSERT_TRUE(result.ok) << result.msg.value_or("").toStdString();
    // The deletion succeeds at the service, so the count would drop from 0 to -1 if it were not
    // held at zero.
    EXPECT_EQ(inFeed(id)->commentCount, 0);
}

TEST_F(MomentFeedTest, RefusalsCarryTheServicesMessageOrTheCataloguesText)
{
    loadFirstPage();
    QString someoneElses;
    // Ends with the last listed moment that is not the user's own, which the service refuses to
    // let her delete.
    for (const MomentItem& m : feedList())
        if (m.authorId != userId()) someoneElses = m.id;
    struct Case {
        const char* name;
        std::function<void()> script;
        std::function<std::optional<QString>()> run;
        QString msg;
    };
    // A refusal by HTTP status passes on the service's msg. An error code inside the envelope does
    // not: its "nope" is replaced by the catalogue's text for the action. The first two cases
    // leave the service's own answer in place, hence their empty scripts.
    const std::vector<Case> cases = {
        {"HTTP 403 with a msg", [] {}, [&] { return runTask(feedNotifier()->deleteMoment(someoneElses)).msg; }, "forbidden"},
        {"HTTP 404 with a msg", [] {}, [&] { return runTask(feedNotifier()->addComment("999999", "x")).msg; }, "moment not found"},
        {"envelope error on delete",
         [&] { fake.rest("DELETE", "/moments/*").reply(FakeResponse::error(40001, "nope")); },
         [&] { return runTask(feedNotifier()->deleteMoment(someoneElses)).msg; }, "Couldn't delete. Please try again."},
        {"envelope error on comment",
         [&] { fake.rest("POST", "/moments/*/comments").reply(FakeResponse::error(40001, "nope")); },
         [&] { return runTask(feedNotifier()->addComment(someoneElses, "x")).msg; }, "Couldn't comment. Please try again."},
        {"envelope error on comment deletion",
         [&] { fake.rest("DELETE", "/moments/*/comments/*").reply(FakeResponse::error(40001, "nope")); },
         [&] { return runTask(feedNotifier()->deleteComment(someoneElses, "1")).msg; }, "Couldn't delete. Please try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        EXPECT_EQ(c.run(), std::optional<QString>(c.msg));
    }
    EXPECT_TRUE(feedIds().contains(someoneElses)) << "a refused deletion keeps the moment";
}

TEST_F(MomentFeedTest, PublishingPostsAndReloads)
{
    loadFirstPage();
    EXPECT_TRUE(runTask(feedNotifier()->publish("from the test", {})));
    // Checked without waiting: publish finishes only after the reload has put the new moment at
    // the top.
    EXPECT_EQ(feed().valueOrNull()->first().text, "from the test");
    EXPECT_EQ(feed().valueOrNull()->first().authorId, userId());
    EXPECT_FALSE(runTask(feedNotifier()->publish("", {}))) << "the service refuses an empty post";
}
