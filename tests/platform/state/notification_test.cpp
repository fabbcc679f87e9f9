// Listeners, dependent rebuilds and invalidation.
#include "tests/platform/state/state_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

using namespace statetest;

namespace {

// An empty previous marks a call made at subscription time, when there was no earlier value.
struct Change {
    std::optional<int> previous;
    int next;
    bool operator==(const Change&) const = default;
};

// The returned listener writes through a reference, so the vector must outlive the subscription.
// The previous value arrives as a pointer, null if there is none, and is copied into the record
// rather than kept as a pointer.
auto recorder(std::vector<Change>& out)
{
    return [&out](const int* previous, const int& next) {
        out.push_back({previous ? std::optional<int>(*previous) : std::nullopt, next});
    };
}

} // namespace

TEST(StateNotification, EveryChangeReachesEveryListenerInOrderWithThePreviousValue)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    ProviderContainer scope;
    std::vector<Change> a, b;
    // The final true asks for an immediate call with the current value, which is why a starts with
    // {nullopt, 0} and b does not.
    auto subA = scope.listen(counter, recorder(a), true);
    auto subB = scope.listen(counter, recorder(b));
    auto n = scope.read(counter.notifier);
    n->set(1);
    n->set(1); // same value: no notification
    n->increment();
    EXPECT_EQ(a, (std::vector<Change>{{std::nullopt, 0}, {0, 1}, {1, 2}}));
    EXPECT_EQ(b, (std::vector<Change>{{0, 1}, {1, 2}}));
    EXPECT_EQ(scope.read(counter), 2);
}

TEST(StateNotification, ChangeMadeByAListenerIsDeliveredAfterTheCurrentOneToEveryone)
{
    // The first listener reacts to 1 by setting 2. The second listener must still see 1 before
    // 2 (never 2 then 1, never only one of them), and the notifier ends at 2.
    NotifierProvider<CounterNotifier> counter{"counter"};
    ProviderContainer scope;
    auto n = scope.read(counter.notifier);
    std::vector<Change> first, second;
    auto subA = scope.listen(counter, [&](const int* prev, const int& next) {
        recorder(first)(prev, next);
        // The test for 1 ends the chain: the nested delivery of 2 does not set anything again. The
        // set happens while 1 is still being delivered, so 2 has to wait until the second listener
        // has received 1.
        if (next == 1) n->set(2);
    });
    auto subB = scope.listen(counter, recorder(second));
    n->set(1);
    const std::vector<Change> expected{{0, 1}, {1, 2}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(scope.read(counter), 2);
}

TEST(StateNotification, TypesWithoutEqualityNotifyOnEveryChange)
{
    // Without operator== the notifier cannot tell that 0 replaced 0, so both sets below count as
    // changes.
    struct Opaque {
        int v;
    };
    class OpaqueNotifier : public StateNotifier<Opaque> {
    public:
        OpaqueNotifier() : StateNotifier(Opaque{0}) {}
        void set(int v) { setState(Opaque{v}); }
    };
    NotifierProvider<OpaqueNotifier> opaque{"opaque"};
    ProviderContainer scope;
    int calls = 0;
    auto sub = scope.listen(opaque, [&](const Opaque&) { ++calls; });
    scope.read(opaque.notifier)->set(0);
    scope.read(opaque.notifier)->set(0);
    EXPECT_EQ(calls, 2);
}

TEST(StateNotification, ClosedOrDestroyedSubscriptionsStopReceiving)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    ProviderContainer scope;
    int a = 0, b = 0;
    auto subA = scope.listen(counter, [&](const int&) { ++a; });
    {
        // This subscription ends with the inner block, so it sees the first increment and misses
        // the second.
        auto subB = scope.listen(counter, [&](const int&) { ++b; });
        scope.read(counter.notifier)->increment();
    }
    subA.close();
    EXPECT_FALSE(subA.active());
    scope.read(counter.notifier)->increment();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

TEST(StateNotification, AListenerMayUnsubscribeAnotherDuringDelivery)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    ProviderContainer scope;
    // Declared empty and ahead of the first listener, which captures it by reference and closes it
    // later.
    ProviderSubscription second;
    int secondCalls = 0;
    // Listeners run in subscription order, so this one closes the second before its turn in the
    // same delivery. On the next increment it closes an already closed subscription, which has no
    // effect.
    auto first = scope.listen(counter, [&](const int&) { second.close(); });
    second = scope.listen(counter, [&](const int&) { ++secondCalls; });
    scope.read(counter.notifier)->increment();
    scope.read(counter.notifier)->increment();
    EXPECT_EQ(secondCalls, 0);
}

TEST(StateDependencies, ProvidersAreBuiltLazilyAndDependentsFollowWhatTheyWatch)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    int builds = 0;
    Provider<int> doubled{"doubled", [&](Ref& ref) {
        ++builds;
        return ref.watch(counter) * 2;
    }};
    ProviderContainer scope;
    // Declaring a provider or asking whether it exists does not build it.
    EXPECT_FALSE(scope.exists(doubled));
    EXPECT_EQ(builds, 0);

    std::vector<Change> seen;
    auto sub = scope.listen(doubled, recorder(seen));
    // Subscribing builds the provider even without an immediate call. That first result, 0,
    // becomes the previous value in {0, 6}.
    EXPECT_EQ(builds, 1);
    scope.read(counter.notifier)->set(3);
    scope.read(counter.notifier)->set(4);
    EXPECT_EQ(seen, (std::vector<Change>{{0, 6}, {6, 8}}));
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(scope.read(doubled), 8);
    EXPECT_EQ(builds, 3); // reading a fresh value does not rebuild
}

TEST(StateDependencies, UnlistenedDependentIsRebuiltOnTheNextRead)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    int builds = 0;
    Provider<int> plusOne{"plusOne", [&](Ref& ref) {
        ++builds;
        return ref.watch(counter) + 1;
    }};
    ProviderContainer scope;
    EXPECT_EQ(scope.read(plusOne), 1);
    scope.read(counter.notifier)->set(5);
    scope.read(counter.notifier)->set(6);
    // Two changes went by without a build: with nobody listening, the provider is just marked as
    // out of date. The next read builds once and sees the latest value, 6 + 1 = 7.
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(scope.read(plusOne), 7);
    EXPECT_EQ(builds, 2);
}

TEST(StateDependencies, DiamondRebuildsEachProviderOnceAndListenersSeeNoMixedState)
{
    //   counter -> left, right -> sum
    NotifierProvider<CounterNotifier> counter{"counter"};
    Provider<int> left{"left", [&](Ref& ref) { return ref.watch(counter) * 10; }};
    Provider<int> right{"right", [&](Ref& ref) { return ref.watch(counter) * 100; }};
    int sumBuilds = 0;
    // Both inputs must be up to date before this runs. For counter 1 that gives 10 + 100 = 110;
    // rebuilding after left alone would show 10 + 0 and cost an extra build. Three builds are the
    // initial one and one for each set.
    Provider<int> sum{"sum", [&](Ref& ref) {
        ++sumBuilds;
        return ref.watch(left) + ref.watch(right);
    }};
    ProviderContainer scope;
    std::vector<int> seen;
    auto sub = scope.listen(sum, [&](const int& v) { seen.push_back(v); });
    scope.read(counter.notifier)->set(1);
    scope.read(counter.notifier)->set(2);
    EXPECT_EQ(seen, (std::vector<int>{110, 220}));
    EXPECT_EQ(sumBuilds, 3);
}

TEST(StateDependencies, UnchangedIntermediateValueKeepsDownstreamNotifierAndItsState)
{
    // parity only changes when the counter crosses odd/even; a notifier watching it must not be
    // recreated (and lose its state) when parity stays the same.
    NotifierProvider<CounterNotifier> counter{"counter"};
    // The counter going from 0 to 2 rebuilds this provider, but its result stays true, and the
    // change stops here.
    Provider<bool> even{"even", [&](Ref& ref) { return ref.watch(counter) % 2 == 0; }};
    int created = 0;
    NotifierProvider<CounterNotifier> downstream{"downstream", [&](Ref& ref) {
        ++created;
        // The starting value tells which parity the notifier was created for: 100 for even, 200
        // for odd. Its own increment to 101 would be lost if it were recreated.
        return std::make_shared<CounterNotifier>(ref.watch(even) ? 100 : 200);
    }};
    ProviderContainer scope;
    auto sub = scope.listen(downstream, [](const int&) {});
    scope.read(downstream.notifier)->increment(); // 101
    scope.read(counter.notifier)->set(2);         // still even
    EXPECT_EQ(created, 1);
    EXPECT_EQ(scope.read(downstream), 101);
    scope.read(counter.notifier)->set(3);         // odd now: recreated
    EXPECT_EQ(created, 2);
    EXPECT_EQ(scope.read(downstream), 200);
}

TEST(StateDependencies, WatchingTheNotifierRebuildsOnlyWhenTheNotifierIsReplaced)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    int builds = 0;
    Provider<std::shared_ptr<CounterNotifier>> handle{"handle", [&](Ref& ref) {
        ++builds;
        // Watching the notifier depends on the object and not on its state, so the two increments
        // below cause no rebuild.
        return ref.watch(counter.notifier);
    }};
    ProviderContainer scope;
    auto sub = scope.listen(handle, [](const auto&) {});
    // Holding the old notifier keeps it alive, so the replacement cannot reuse its address and the
    // inequality check below means something.
    auto first = scope.read(handle);
    first->increment();
    first->increment();
    EXPECT_EQ(builds, 1);
    scope.invalidate(counter);
    EXPECT_EQ(builds, 2);
    EXPECT_NE(scope.read(handle), first);
    EXPECT_EQ(scope.read(handle), scope.read(counter.notifier));
}

TEST(StateDependencies, ProviderThatDependsOnItselfFailsInsteadOfRecursing)
{
    // Filled in after b exists, because a and b need each other to close the loop a -> b -> a.
    std::function<int(Ref&)> build;
    Provider<int> a{"a", [&](Ref& ref) { return build(ref); }};
    Provider<int> b{"b", [&](Ref& ref) { return ref.watch(a) + 1; }};
    build = [&](Ref& ref) { return ref.watch(b) + 1; };
    ProviderContainer scope;
    EXPECT_THROW(scope.read(a), std::logic_error);
}

TEST(StateInvalidate, ListenedNotifierIsRecreatedAndListenersKeepReceiving)
{
    std::vector<std::string> journal;
    int generation = 0;
    NotifierProvider<JournalNotifier> item{"item", [&](Ref&) {
        // The number in the name separates the generations, so the journal shows that n1 is
        // disposed before n2 is created.
        return std::make_shared<JournalNotifier>(&journal, "n" + std::to_string(++generation));
    }};
    ProviderContainer scope;
    std::vector<QString> seen;
    auto sub = scope.listen(item, [&](const QString& v) { seen.push_back(v); });
    // This shared pointer keeps the discarded notifier alive, so the test can check that it is
    // unmounted and call set on it.
    auto old = scope.read(item.notifier);
    old->set("a");
    scope.invalidate(item);
    EXPECT_EQ(journal, (std::vector<std::string>{"create n1", "dispose n1", "create n2"}));
    EXPECT_FALSE(old->mounted());
    old->set("stale"); // a discarded notifier publishes nothing
    scope.read(item.notifier)->set("b");
    // The empty string is the new notifier's starting state. It differs from "a", so the listener
    // hears about the replacement itself.
    EXPECT_EQ(seen, (std::vector<QString>{"a", "", "b"}));
}

TEST(StateInvalidate, UnlistenedProviderIsRebuiltOnNextReadAndDependentsFollow)
{
    int source = 1;
    int builds = 0;
    Provider<int> base{"base", [&](Ref&) {
        ++builds;
        return source;
    }};
    Provider<int> twice{"twice", [&](Ref& ref) { return ref.watch(base) * 2; }};
    ProviderContainer scope;
    EXPECT_EQ(scope.read(twice), 2);
    // A plain variable is not tracked as a dependency, so the new value stays unseen until base is
    // invalidated.
    source = 5;
    scope.invalidate(base);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(scope.read(twice), 10);
    // Refresh builds at once even though the read of twice has just rebuilt base, which brings the
    // count from 2 to 3.
    EXPECT_EQ(scope.refresh(base), 5);
    EXPECT_EQ(builds, 3);
}

TEST(StateInvalidate, InvalidatingFromInsideAListenerOfTheSameProviderIsSafe)
{
    int source = 0;
    Provider<int> value{"value", [&](Ref&) { return source; }};
    NotifierProvider<CounterNotifier> trigger{"trigger"};
    Provider<int> follower{"follower", [&](Ref& ref) { return ref.watch(trigger) + ref.watch(value); }};
    ProviderContainer scope;
    std::vector<int> seen;
    auto sub = scope.listen(follower, [&](const int& v) {
        seen.push_back(v);
        // Setting the trigger gives 1 + 0 = 1 and leads here. Invalidating then gives 1 + 10 = 11,
        // delivered once this call has returned. The check for 1 keeps that second call from
        // invalidating again.
        if (v == 1) {
            source = 10;
            scope.invalidate(value); // rebuilds the provider being notified
        }
    });
    scope.read(trigger.notifier)->set(1);
    EXPECT_EQ(seen, (std::vector<int>{1, 11}));
    EXPECT_EQ(scope.read(follower), 11);
}

TEST(StateErrors, FailingBuildRethrowsUntilInvalidatedAndThenRecovers)
{
    bool fail = true;
    int builds = 0;
    Provider<int> flaky{"flaky", [&](Ref&) {
        ++builds;
        if (fail) throw std::runtime_error("offline");
        return 7;
    }};
    Provider<int> dependent{"dependent", [&](Ref& ref) { return ref.watch(flaky) + 1; }};
    ProviderContainer scope;
    // The failure of flaky comes out through ref.watch and becomes the failure of dependent as
    // well.
    EXPECT_THROW(scope.read(dependent), std::runtime_error);
    EXPECT_THROW(scope.read(flaky), std::runtime_error);
    EXPECT_EQ(builds, 1); // the failure is kept, not retried on every read
    fail = false;
    // Invalidating flaky is enough: dependent drops its own kept failure along with it and gives 7
    // + 1 = 8.
    scope.invalidate(flaky);
    EXPECT_EQ(scope.read(dependent), 8);
}

TEST(StateErrors, ListenedProviderFailingOnRebuildIsLoggedAndRecoversLater)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    Provider<int> checked{"checked", [&](Ref& ref) {
        int v = ref.watch(counter);
        if (v == 1) throw std::runtime_error("odd one");
        return v;
    }};
    ProviderContainer scope;
    std::vector<int> seen;
    auto sub = scope.listen(checked, [&](const int& v) { seen.push_back(v); });
    // Capturing starts after the subscription, so the lines checked below come from the rebuild.
    CapturedLog log;
    // The failure is logged and not thrown at the caller of set, who knows nothing of the
    // providers that watch the counter.
    scope.read(counter.notifier)->set(1);
    // An assert, since indexing a shorter vector below would be undefined.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "[state] W rebuild of checked failed");
    EXPECT_EQ(log.lines[1], "  err: odd one");
    scope.read(counter.notifier)->set(2);
    // The failed build notifies nobody, so after the initial 0, which was not delivered, the first
    // value seen is 2.
    EXPECT_EQ(seen, std::vector<int>{2});
}

TEST(StateErrors, ListenerExceptionIsLoggedAndOtherListenersStillReceive)
{
    NotifierProvider<CounterNotifier> counter{"counter"};
    ProviderContainer scope;
    int other = 0;
    // Subscribed first, so its exception comes before the other listener's turn and could have cut
    // the delivery short.
    auto bad = scope.listen(counter, [](const int&) { throw std::runtime_error("boom"); });
    auto good = scope.listen(counter, [&](const int&) { ++other; });
    CapturedLog log;
    EXPECT_NO_THROW(scope.read(counter.notifier)->increment());
    EXPECT_EQ(other, 1);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[state] W listener of counter failed", "  err: boom"}));
}

TEST(StateRef, ListenInsideANotifierFiresImmediatelyAndEndsWithThatNotifier)
{
    // The hub pattern: follow the signed-in flag, including its current value at creation.
    NotifierProvider<CounterNotifier> session{"session"};
    std::vector<std::string> calls;
    class Follower : public StateNotifier<int> {
    public:
        Follower(Ref& ref, const NotifierProvider<CounterNotifier>& session, std::vector<std::string>& calls)
            : StateNotifier(0)
        {
            // Listening through ref ties the subscription to the notifier being built. Unlike
            // watch, a change of session calls this function and does not recreate the notifier.
            ref.listen(session, [&calls](const int* prev, const int& next) {
                calls.push_back((prev ? std::to_string(*prev) : "-") + ">" + std::to_string(next));
            }, true);
        }
    };
    NotifierProvider<Follower> follower{"follower", [&](Ref& ref) { return std::make_shared<Follower>(ref, session, calls); }};
    ProviderContainer scope;
    scope.read(follower);
    scope.read(session.notifier)->set(1);
    scope.invalidate(follower); // the old notifier's listener goes with it; the new one fires at once
    // Nobody listens to follower, so this read is what creates the new notifier.
    scope.read(follower);
    scope.read(session.notifier)->set(2);
    // A dash stands for no previous value, so "->0" is the immediate call with 0. If the old
    // listener had survived the invalidation, "1>2" would appear twice.
    EXPECT_EQ(calls, (std::vector<std::string>{"->0", "0>1", "->1", "1>2"}));
}

TEST(StateRef, StateProviderIsSetFromOutside)
{
    StateProvider<QString> selectedChat{"selectedChat", QString()};
    ProviderContainer scope;
    std::vector<QString> seen;
    auto sub = scope.listen(selectedChat, [&](const QString& v) { seen.push_back(v); });
    scope.read(selectedChat.notifier)->setState("c1");
    // The new value is computed from the current one, "c1", which gives "c1!".
    scope.read(selectedChat.notifier)->update([](const QString& v) { return v + "!"; });
    EXPECT_EQ(seen, (std::vector<QString>{"c1", "c1!"}));
}

TEST(StateDependencies, BuildThatChangesWhatItAlreadyWatchedIsRebuiltAfterwards)
{
    // Not a pattern to follow, but its listeners must not be left on a stale value.
    NotifierProvider<CounterNotifier> counter{"counter"};
    Provider<int> clamped{"clamped", [&](Ref& ref) {
        int v = ref.watch(counter);
        // The set happens after v was read, so this build still returns 50. The counter is now 10,
        // which makes the result out of date and leads to a second build returning 10. That build
        // does not set again, so the sequence ends.
        if (v > 10) ref.read(counter.notifier)->set(10);
        return v;
    }};
    ProviderContainer scope;
    std::vector<int> seen;
    auto sub = scope.listen(clamped, [&](const int& v) { seen.push_back(v); });
    scope.read(counter.notifier)->set(50);
    EXPECT_EQ(seen, (std::vector<int>{50, 10}));
    EXPECT_EQ(scope.read(clamped), 10);
}

TEST(StateNotification, SelectedListenerRunsOnlyWhenItsPartChanges)
{
    struct Session {
        bool signedIn = false;
        int pings = 0;
        // Needed so that setting an equal session is not taken for a change.
        bool operator==(const Session&) const = default;
    };
    class SessionNotifier : public StateNotifier<Session> {
    public:
        SessionNotifier() : StateNotifier(Session{}) {}
        void set(bool in, int pings) { setState({in, pings}); }
    };
    NotifierProvider<SessionNotifier> session{"session"};
    ProviderContainer scope;
    std::vector<std::string> calls;
    // The listener is tied to the chosen member. The previous value it receives is that of the
    // member as well, not of the whole session.
    auto sub = scope.listen(select(session, &Session::signedIn), [&](const bool* was, const bool& now) {
        calls.push_back(std::string(was ? (*was ? "in" : "out") : "-") + ">" + (now ? "in" : "out"));
    }, true);
    auto n = scope.read(session.notifier);
    // The session changes from 0 pings to 1, but signedIn stays false and nothing is recorded. The
    // step from 2 to 3 pings below is skipped in the same way.
    n->set(false, 1);
    n->set(true, 2);
    n->set(true, 3);
    n->set(false, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"->out", "out>in", "in>out"}));
    // A selection may also be a function, and it can be read directly without subscribing.
    EXPECT_EQ(scope.read(select(session, [](const Session& s) { return s.pings; })), 3);
}
