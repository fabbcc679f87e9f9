// Overrides, families, child scopes, disposal and auto-dispose.
#include "tests/platform/state/state_fixture.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace statetest;

namespace {

// Can be told from the real notifier in two ways: by its starting state of 42 and by its dynamic
// type.
class FakeCounter : public CounterNotifier {
public:
    FakeCounter() : CounterNotifier(42) {}
};

} // namespace

TEST(StateOverrides, ValueFactoryAndNotifierOverridesApplyOnlyInTheirScope)
{
    Provider<QString> baseUrl{"baseUrl", [](Ref&) { return QString("https://prod"); }};
    // The factory captures baseUrl by reference, so the providers are declared before the
    // containers and are destroyed after them.
    Provider<QString> endpoint{"endpoint", [&](Ref& ref) { return ref.watch(baseUrl) + "/v1"; }};
    NotifierProvider<CounterNotifier> counter{"counter"};

    ProviderContainer plain;
    ProviderContainer tests({baseUrl.overrideWithValue("http://127.0.0.1:1"),
                             counter.overrideWith([](Ref&) { return std::make_shared<FakeCounter>(); })});
    EXPECT_EQ(plain.read(endpoint), "https://prod/v1");
    // endpoint itself has no override. It still differs here because the scope builds it from its
    // own baseUrl.
    EXPECT_EQ(tests.read(endpoint), "http://127.0.0.1:1/v1");
    EXPECT_EQ(plain.read(counter), 0);
    EXPECT_EQ(tests.read(counter), 42);
    // Reading counter gives the state, while reading counter.notifier gives the object behind it;
    // the cast proves that the override's instance is the one in use.
    EXPECT_NE(std::dynamic_pointer_cast<FakeCounter>(tests.read(counter.notifier)), nullptr);
}

TEST(StateOverrides, OverrideThatWatchesItsTargetFollowsIt)
{
    // A port bound at start-up to whatever the hub provider currently gives.
    NotifierProvider<CounterNotifier> hub{"hub"};
    // The default throws, so any path that built it instead of the override would fail the test.
    Provider<int> port{"port", [](Ref&) -> int { throw std::logic_error("unbound"); }};
    ProviderContainer scope({port.overrideWith([&](Ref& ref) { return ref.watch(hub) + 1000; })});
    std::vector<int> seen;
    // The final true asks for the current value at once, which gives 1000 while hub is still 0.
    // Setting hub to 5 then rebuilds the port and delivers 1005, with no event loop turn in
    // between.
    auto sub = scope.listen(port, [&](const int& v) { seen.push_back(v); }, true);
    scope.read(hub.notifier)->set(5);
    EXPECT_EQ(seen, (std::vector<int>{1000, 1005}));
}

TEST(StateOverrides, ChildScopeOverridesLocallyAndSharesEverythingElseWithItsParent)
{
    NotifierProvider<CounterNotifier> shared{"shared"};
    Provider<QString> locale{"locale", [](Ref&) { return QString("en"); }};
    Provider<QString> greeting{"greeting", [&](Ref& ref) { return "hello/" + ref.watch(locale); }};
    ProviderContainer root;
    // Both providers are overridden here, so the child's greeting is built from the child's
    // locale, and root keeps its own pair of values.
    ProviderContainer child(root, {locale.overrideWithValue("fr"),
                                   greeting.overrideWith([&](Ref& ref) { return "bonjour/" + ref.watch(locale); })});
    // shared has no override in the child, so the notifier obtained through the child is the one
    // root uses, and the 9 written here is visible from root.
    child.read(shared.notifier)->set(9);
    EXPECT_EQ(root.read(shared), 9);
    EXPECT_EQ(root.read(greeting), "hello/en");
    EXPECT_EQ(child.read(greeting), "bonjour/fr");
    EXPECT_EQ(root.read(locale), "en");
}

TEST(StateFamilies, MembersAreKeyedSeparatelyAndStableForTheSameArgument)
{
    // A member starts at the length of its argument, 1 for "a" and 2 for "bb", so the two members
    // can be told apart before anything is set.
    NotifierProviderFamily<CounterNotifier, QString> unread{
        "unread", [](Ref&, const QString& chatId) { return std::make_shared<CounterNotifier>(int(chatId.size())); }};
    ProviderFamily<QString, int> label{"label", [](Ref&, const int& n) { return QString::number(n * 2); }};
    StateProviderFamily<QString, QString> draft{"draft", [](const QString& id) { return "draft " + id; }};
    ProviderContainer scope;
    // Addresses are compared, not values: asking twice with one argument has to give the very same
    // provider object.
    EXPECT_EQ(&unread("a"), &unread("a"));
    EXPECT_NE(&unread("a"), &unread("bb"));
    EXPECT_EQ(unread("bb").name(), "unread(bb)");

    std::vector<int> seenA;
    // Without the immediate flag the starting value 1 is not delivered, so seenA ends up with the
    // 7 alone.
    auto sub = scope.listen(unread("a"), [&](const int& v) { seenA.push_back(v); });
    // Takes "bb" from 2 to 3. The listener on "a" must not hear of it.
    scope.read(unread("bb").notifier)->increment();
    scope.read(unread("a").notifier)->set(7);
    EXPECT_EQ(scope.read(unread("a")), 7);
    EXPECT_EQ(scope.read(unread("bb")), 3);
    EXPECT_EQ(seenA, std::vector<int>{7});
    EXPECT_EQ(scope.read(label(21)), "42");

    // Only "a" leaves its seed value; "b" is first read afterwards and still gets the one made
    // from its own id.
    scope.read(draft("a").notifier)->setState("typed");
    EXPECT_EQ(scope.read(draft("a")), "typed");
    EXPECT_EQ(scope.read(draft("b")), "draft b");
}

TEST(StateFamilies, WholeFamilyOrOneMemberCanBeOverriddenAndInvalidated)
{
    // Counts runs of the real factory only; neither the fake factory nor the fixed value touches
    // it.
    int builds = 0;
    ProviderFamily<QString, QString> title{"title", [&](Ref&, const QString& id) {
        ++builds;
        return "real " + id;
    }};
    ProviderContainer whole({title.overrideWith([](Ref&, const QString& id) { return "fake " + id; })});
    ProviderContainer one({title("x").overrideWithValue("only x")});
    EXPECT_EQ(whole.read(title("a")), "fake a");
    EXPECT_EQ(one.read(title("x")), "only x");
    EXPECT_EQ(one.read(title("y")), "real y");

    // The single build so far is "y" in the scope that overrides "x" alone.
    EXPECT_EQ(builds, 1);
    // Passing the family instead of a member drops its built members in this scope, so the next
    // read of "y" runs the factory a second time.
    one.invalidate(title);
    one.read(title("y"));
    EXPECT_EQ(builds, 2);
}

TEST(StateDisposal, ScopeDisposesInReverseCreationOrderDependentsFirst)
{
    // Declared ahead of the scope because the disposal callbacks still write to it while the scope
    // is being destroyed.
    std::vector<std::string> journal;
    Provider<int> database{"database", [&](Ref& ref) {
        ref.onDispose([&] { journal.push_back("close database"); });
        return 1;
    }};
    Provider<int> repository{"repository", [&](Ref& ref) {
        ref.onDispose([&] { journal.push_back("close repository"); });
        ref.onDispose([&] { journal.push_back("flush repository"); }); // registered last, runs first
        // database is built from inside repository's factory and so is finished first. Going
        // backwards, repository is torn down before the database it uses, although its callbacks
        // were registered before this watch.
        return ref.watch(database) + 1;
    }};
    NotifierProvider<JournalNotifier> notifier{"notifier", [&](Ref& ref) {
        ref.watch(repository);
        return std::make_shared<JournalNotifier>(&journal, "notifier");
    }};
    // Lives outside the block so that it can be examined once the scope it came from is gone.
    ProviderSubscription outlives;
    {
        ProviderContainer scope;
        Provider<int> unrelated{"unrelated", [&](Ref& ref) {
            ref.onDispose([&] { journal.push_back("close unrelated"); });
            return 0;
        }};
        // Read first, which makes it the oldest entry and therefore the last to be disposed.
        scope.read(unrelated);
        scope.read(notifier);
        outlives = scope.listen(notifier, [](const QString&) {});
        // Drops the "create notifier" entry, so the comparison below sees the teardown alone.
        journal.clear();
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"dispose notifier", "flush repository", "close repository",
                                                 "close database", "close unrelated"}));
    EXPECT_FALSE(outlives.active());
    outlives.close(); // harmless after the scope is gone
}

TEST(StateDisposal, RefAndNotifierAreInertAfterDisposal)
{
    std::optional<Ref> kept;
    NotifierProvider<CounterNotifier> counter{"counter", [&](Ref& ref) {
        // Keeps a copy of the Ref beyond the factory call, to be tried after the scope has ended.
        kept = ref;
        return std::make_shared<CounterNotifier>();
    }};
    std::shared_ptr<CounterNotifier> n;
    {
        ProviderContainer scope;
        // The shared pointer keeps the notifier object itself alive past the scope, so mounted()
        // can still be called on it.
        n = scope.read(counter.notifier);
    }
    EXPECT_FALSE(n->mounted());
    EXPECT_FALSE(kept->mounted());
    // The two react differently after disposal: changing the notifier's state is tolerated, while
    // reading through the stale Ref throws.
    EXPECT_NO_THROW(n->increment());
    EXPECT_THROW(kept->read(counter), std::logic_error);
}

TEST(StateAutoDispose, MemberIsReleasedOnceNothingListensOrWatches)
{
    std::vector<std::string> journal;
    NotifierProviderFamily<JournalNotifier, QString> draft{
        "draft", [&](Ref&, const QString& id) { return std::make_shared<JournalNotifier>(&journal, id.toStdString()); },
        Lifetime::autoDispose};
    // The preview is released automatically too. If it stayed alive without a listener, its watch
    // would go on holding the draft "w".
    Provider<QString> preview{"preview", [&](Ref& ref) { return ref.watch(draft("w")); }, Lifetime::autoDispose};
    ProviderContainer scope;

    auto sub = scope.listen(draft("a"), [](const QString&) {});
    // The event loop turn that follows would release an unused member; the open subscription is
    // what preserves "typed".
    scope.read(draft("a").notifier)->set("typed");
    testsupport::processEvents();
    EXPECT_EQ(scope.read(draft("a")), "typed"); // kept while listened
    sub.close();
    EXPECT_TRUE(scope.exists(draft("a"))); // released on the next turn, not in the middle of a call
    testsupport::processEvents();
    EXPECT_FALSE(scope.exists(draft("a")));
    // A single create entry shows that the reads in between reached the same instance and did not
    // build a new one.
    EXPECT_EQ(journal, (std::vector<std::string>{"create a", "dispose a"}));

    // Watched by a listened provider: alive; both go when the listener goes.
    auto previewSub = scope.listen(preview, [](const QString&) {});
    testsupport::processEvents();
    // The draft "w" has no listener of its own and is held only through preview's watch.
    EXPECT_TRUE(scope.exists(draft("w")));
    previewSub.close();
    testsupport::processEvents();
    EXPECT_FALSE(scope.exists(preview));
    EXPECT_FALSE(scope.exists(draft("w")));

    // A plain read does not keep it either.
    scope.read(draft("r"));
    testsupport::processEvents();
    EXPECT_FALSE(scope.exists(draft("r")));
}

TEST(StateAutoDispose, LingerWithKeepAliveLinkAndCancelResume)
{
    // Stays 30 s after its last listener leaves; a listener coming back within that time keeps it.
    VirtualClock clock;
    // The onCancel callback schedules on Clock::current(), so the virtual clock has to be in force
    // before the first listener leaves.
    ScopedClock useClock(clock);
    int created = 0;
    // Shared by the three callbacks, which copy the pointer: the handle stored by onCancel is the
    // one that onResume and onDispose cancel.
    auto timer = std::make_shared<TimerHandle>();
    Provider<int> presence{"presence", [&](Ref& ref) {
        ++created;
        // The link holds the provider even without listeners. Release becomes possible only when
        // the timer closes it, 30 s after the last listener has gone.
        KeepAliveLink link = ref.keepAlive();
        ref.onCancel([timer, link] { *timer = Clock::current().schedule(30'000, [link] { link.close(); }); });
        ref.onResume([timer] { timer->cancel(); });
        ref.onDispose([timer] { timer->cancel(); });
        return created;
    }, Lifetime::autoDispose};
    ProviderContainer scope;
    auto sub = scope.listen(presence, [](const int&) {});
    sub.close();
    // One millisecond short of the 30,000, so the link is still open and the event loop turn
    // releases nothing.
    clock.advance(29'999);
    testsupport::processEvents();
    EXPECT_TRUE(scope.exists(presence));
    sub = scope.listen(presence, [](const int&) {}); // back within the linger
    // Well past the first deadline. Had onResume not cancelled the timer, it would have closed the
    // link by now.
    clock.advance(60'000);
    testsupport::processEvents();
    EXPECT_TRUE(scope.exists(presence));
    // Leaving again schedules a fresh timer, so the full 30,000 ms count from here. The timer only
    // closes the link; the release itself comes with the event loop turn after it.
    sub.close();
    clock.advance(30'000);
    testsupport::processEvents();
    EXPECT_FALSE(scope.exists(presence));
    // Still one build, so the returning listener found the value that had been kept.
    EXPECT_EQ(created, 1);
}
