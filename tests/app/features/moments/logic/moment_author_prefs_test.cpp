// The hidden moment authors of the signed-in user: the merge with the service at start, the
// changes the user makes, the un-hidings owed to the service, and the feed as shown.
#include "tests/app/features/moments/logic/moments_fixture.h"

#include "app/core/providers/user_block_prefs_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/features/moments/logic/moment_author_prefs_notifier.h"
#include "app/features/moments/logic/visible_moment_feed.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/run_task.h"

using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

// Sets make the comparisons below ignore order and duplicates.
QSet<QString> set(const QStringList& ids) { return QSet<QString>(ids.cbegin(), ids.cend()); }

// The helpers look at the hidden authors in three places that a test compares: hidden() is the
// notifier's state, stored() the preference on this device, atService() what the service answers.
// pushes() adds the updates that were sent on the way.
class MomentAuthorPrefsTest : public MomentsFixture {
protected:
    QString ada() { return service.userIdByPhone(testsupport::kDemoPhoneA).value(); }
    // The key carries the user id, so the list belongs to one account. Tests call this before the
    // first hydrated() or hidden(), so that the list is there when the notifier starts.
    void store(const QStringList& ids) { prefs->setStringList("moment_ignored_ids:" + ada(), ids); }
    // A key that was never written reads as an empty set, just like a stored empty list.
    QSet<QString> stored() { return set(prefs->getStringList("moment_ignored_ids:" + ada()).value_or(QStringList())); }
    QSet<QString> atService()
    {
        const Json ids = call("GET", "/moments/ignored-authors", adaToken())["ids"];
        QStringList out;
        for (const Json& id : ids) out << QString::fromStdString(id.get<std::string>());
        return set(out);
    }
    void setAtService(const QStringList& ids)
    {
        Json add = Json::array();
        for (const QString& id : ids) add.push_back(id.toStdString());
        // This is a change, not a replacement: the empty remove list names nobody to take off.
        call("POST", "/moments/ignored-authors", adaToken(), {{"add", add}, {"remove", Json::array()}});
    }
    QString adaToken() { return ownToken(); }
    std::shared_ptr<MomentAuthorPrefsNotifier> prefsNotifier() { return scope().read(momentAuthorPrefsProvider.notifier); }
    QSet<QString> hidden() { return scope().read(momentAuthorPrefsProvider).ignoredIds; }
    void hydrated() { runTask(prefsNotifier()->hydrated()); }
    std::vector<Json> pushes() const
    {
        std::vector<Json> out;
        // The recorded requests are looked up with the /v1 prefix, while call() and fake.rest()
        // take the path without it.
        for (const auto& r : fake.requests("POST", "/v1/moments/ignored-authors")) out.push_back(r.json());
        return out;
    }
    std::size_t pushCount() const { return pushes().size(); }
};

} // namespace

TEST_F(MomentAuthorPrefsTest, StartMergesTheStoredAndTheServicesSetsAndSendsUpWhatTheServiceLacks)
{
    ASSERT_NO_FATAL_FAILURE(signIn()); // the hidden authors are read from here on
    store({"A", "B"});
    setAtService({"B", "C"});
    // Counted after setAtService(), which posts to the same path, so only the notifier's own push
    // makes the difference.
    const std::size_t before = pushCount();
    hydrated();
    EXPECT_EQ(hidden(), set({"A", "B", "C"}));
    EXPECT_EQ(stored(), set({"A", "B", "C"}));
    ASSERT_EQ(pushCount(), before + 1);
    // Only A is sent: B is known on both sides, and C came from the service.
    EXPECT_EQ(pushes().back(), Json({{"add", {"A"}}, {"remove", Json::array()}}));
    EXPECT_EQ(atService(), set({"A", "B", "C"}));
}

TEST_F(MomentAuthorPrefsTest, ShowingAnAuthorAgainDuringTheFetchKeepsThemOut)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    store({"A"});
    // The answer is held back for 5 s of virtual time and still lists A when it arrives.
    fake.rest("GET", "/moments/ignored-authors").reply(FakeResponse::ok({{"ids", {"A"}}}).after(5'000));
    // Waits until the stored A is shown and the fetch is under way; without this the un-hiding
    // could come before the request and the overlap would go untested.
    ASSERT_TRUE(settle([&] { return hidden() == set({"A"}) && requests("GET", "/moments/ignored-authors") == 1; }));
    runTask(prefsNotifier()->setIgnored("A", false));
    clock.advance(5'000);
    hydrated();
    EXPECT_TRUE(hidden().isEmpty());
    EXPECT_TRUE(stored().isEmpty());
    // An add in any push would hide A at the service again.
    for (const Json& pushed : pushes()) EXPECT_TRUE(pushed["add"].empty()) << pushed.dump();
}

TEST_F(MomentAuthorPrefsTest, AFailedFetchKeepsTheStoredSetAndLogsIt)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    store({"A", "B"});
    fake.rest("GET", "/moments/ignored-authors").reply(FakeResponse::error(50000, "down"));
    hydrated();
    EXPECT_EQ(hidden(), set({"A", "B"}));
    // The pattern is anchored and stops before the error text, so it counts lines that begin with
    // this message, whatever the cause says.
    EXPECT_EQ(printed().filter(QRegularExpression("^\\[moment_prefs\\] ignore-list sync failed: ")).size(), 1);
}

TEST_F(MomentAuthorPrefsTest, HidingAndShowingSendOneChangeEachAndDoNothingWithoutAnAuthor)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    hydrated();
    const std::size_t before = pushCount();
    // The empty id must send nothing: the count checked below rises by one, for U alone.
    runTask(prefsNotifier()->setIgnored("", true));
    runTask(prefsNotifier()->setIgnored("U", true));
    EXPECT_EQ(hidden(), set({"U"}));
    EXPECT_EQ(stored(), set({"U"})) << "stored before the call completes";
    // The push is waited for separately, since the completed call only promises the local state
    // and the preference.
    ASSERT_TRUE(settle([&] { return pushCount() == before + 1; }));
    EXPECT_EQ(pushes().back(), Json({{"add", {"U"}}, {"remove", Json::array()}}));
    runTask(prefsNotifier()->setIgnored("U", false));
    ASSERT_TRUE(settle([&] { return pushCount() == before + 2; }));
    EXPECT_EQ(pushes().back(), Json({{"add", Json::array()}, {"remove", {"U"}}}));
    EXPECT_TRUE(hidden().isEmpty());

    signOut();
    // With nobody signed in the call changes neither the state nor the push count.
    runTask(prefsNotifier()->setIgnored("V", true));
    EXPECT_TRUE(hidden().isEmpty());
    EXPECT_EQ(pushCount(), before + 2);
}

TEST_F(MomentAuthorPrefsTest, ARefusedShowingIsSentAgainAtTheNextStartAndTheAuthorStaysShown)
{
    struct Case {
        const char* name;
        // With 1 only the un-hiding is refused and the retry after the restart passes; with 2 that
        // retry is refused too, so the service still lists A.
        int refusals; // of ignored-author updates, from the un-hiding on
        QSet<QString> serviceAfter;
    };
    const std::vector<Case> cases = {
        {"accepted at the next start", 1, {}},
        {"refused again at the next start", 2, {"A"}},
    };
    ASSERT_NO_FATAL_FAILURE(signIn());
    hydrated();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(prefsNotifier()->setIgnored("A", true));
        // The hiding has to reach the service before refusals are set, or its own push would use
        // one up.
        ASSERT_TRUE(settle([&] { return atService() == set({"A"}); }));
        service.momentFaults().refuseIgnoredAuthorUpdates = c.refusals;
        runTask(prefsNotifier()->setIgnored("A", false));
        ASSERT_TRUE(settle([&] { return printed().filter("[moment_prefs] ignore-list push failed: ").size() > 0; }));
        EXPECT_EQ(atService(), set({"A"}));

        restart();
        hydrated();
        // The service still listed A at this start, yet the un-hiding owed to it wins over the
        // merge, in both cases.
        EXPECT_FALSE(hidden().contains("A"));
        EXPECT_FALSE(stored().contains("A"));
        EXPECT_EQ(atService(), c.serviceAfter);
        // Cleared so that no refusal is left over for the next case's hiding.
        service.momentFaults().refuseIgnoredAuthorUpdates = 0;
    }
}

TEST_F(MomentAuthorPrefsTest, TheVisibleFeedLeavesOutHiddenAndBlockedAuthorsAlsoAfterAFailedReload)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    hydrated();
    watchFeed();
    ProviderSubscription visible = scope().listen(visibleMomentFeedProvider, [](const AsyncValue<MomentList>&) {});
    ASSERT_TRUE(settle([&] { return feedIds().size() == 30 && !feed().isLoading(); }));
    EXPECT_EQ(scope().read(visibleMomentFeedProvider), feed()) << "nothing hidden: the feed itself";

    const QString ben = service.userIdByPhone(testsupport::kDemoPhoneB).value();
    QString cleo;
    // Picks the first author in the feed who is neither Ben nor the signed-in user; the isEmpty()
    // check keeps later ones from replacing it.
    for (const MomentItem& m : feed().requireValue())
        if (m.authorId != ben && m.authorId != userId() && cleo.isEmpty()) cleo = m.authorId;
    runTask(prefsNotifier()->setIgnored(ben, true));
    // Ben is hidden and this author blocked, so both lists have to be applied to the feed.
    runTask(scope().read(userBlockPrefsProvider.notifier)->setBlocked(cleo, true));
    auto authors = [&](const AsyncValue<MomentList>& v) {
        QSet<QString> out;
        for (const MomentItem& m : *v.valueOrNull()) out.insert(m.authorId);
        return out;
    };
    const AsyncValue<MomentList> shown = scope().read(visibleMomentFeedProvider);
    EXPECT_FALSE(authors(shown).contains(ben));
    EXPECT_FALSE(authors(shown).contains(cleo));
    EXPECT_EQ(authors(shown).size(), 2) << "Ada's own and the agent's remain";
    EXPECT_EQ(shown.valueOrNull()->size(), 15);

    fake.rest("GET", "/moments").reply(FakeResponse::error(50000, "down"));
    runTask(feedNotifier()->load());
    const AsyncValue<MomentList> failed = scope().read(visibleMomentFeedProvider);
    EXPECT_TRUE(failed.hasError());
    ASSERT_TRUE(failed.valueOrNull());
    // The failed reload carries the error together with the earlier list, still filtered: the
    // hidden and blocked authors must not come back with it.
    EXPECT_EQ(*failed.valueOrNull(), *shown.valueOrNull());
}

TEST_F(MomentAuthorPrefsTest, AnOwnersHiddenAgentsAreTheAgentsOfThatOwnerOnly)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    hydrated();
    const QString owner = userId();
    const QString ben = service.userIdByPhone(testsupport::kDemoPhoneB).value();
    UserProfile agent;
    agent.id = "X";
    agent.type = "agent";
    agent.ownerId = owner;
    // The cache is made again once the database is open: the profile goes into that one.
    scope().read(userCacheProvider);
    ASSERT_FALSE(testsupport::openDatabaseOf(scope()).expired());
    scope().read(userCacheProvider)->putProfile("X", agent);
    // Three ids are hidden, but only X has a profile naming this owner; the owner's own id and
    // Ben's must not be listed.
    for (const QString& id : {owner, QStringLiteral("X"), ben}) runTask(prefsNotifier()->setIgnored(id, true));
    ProviderSubscription watching =
        scope().listen(ownerHiddenMomentAgentsProvider(owner), [](const AsyncValue<QStringList>&) {});
    // The answer arrives asynchronously, and requireValue() needs it to be there.
    ASSERT_TRUE(settle([&] { return scope().read(ownerHiddenMomentAgentsProvider(owner)).hasValue(); }));
    EXPECT_EQ(scope().read(ownerHiddenMomentAgentsProvider(owner)).requireValue(), QStringList({"X"}));
    // An empty owner id is answered at once with an empty list, without waiting.
    EXPECT_EQ(scope().read(ownerHiddenMomentAgentsProvider(QString())).requireValue(), QStringList());
}
