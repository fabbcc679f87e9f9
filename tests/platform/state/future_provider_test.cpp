// Providers fed by tasks, on virtual time.
#include "tests/platform/state/state_fixture.h"

#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace statetest;

namespace {

// "L" loading, "D:x" data, "E:msg" error; a kept value is shown after a slash.
std::string describe(const AsyncValue<QString>& v)
{
    // Loading is tested before error, so a reload after a failure shows as "L". The value is
    // appended after a colon whatever the state: "L:user0" is a reload that still holds the
    // earlier data.
    std::string s;
    if (v.isLoading()) s = "L";
    else if (v.hasError()) s = "E";
    else s = "D";
    if (v.hasValue()) s += ":" + v.value()->toStdString();
    return s;
}

} // namespace

TEST(FutureProvider, LoadsThenHoldsDataAndReloadsWithThePreviousDataWhenAWatchChanges)
{
    VirtualClock clock;
    // Put in place before the provider is first read, so that its delays wait for clock.advance()
    // and not for real time.
    ScopedClock use(clock);
    NotifierProvider<CounterNotifier> userId{"userId"};
    FutureProvider<QString> profile{"profile", [&](Ref& ref) -> Task<QString> {
        const int id = ref.watch(userId); // before the first suspension: a dependency of the build
        co_await delay(100);
        co_return QString("user%1").arg(id);
    }};
    ProviderContainer scope;
    std::vector<std::string> seen;
    auto sub = scope.listen(profile, [&](const AsyncValue<QString>& v) { seen.push_back(describe(v)); }, true);
    clock.advance(100);
    // The watched id changes after the first load has finished. The listener gets "L:user0" at
    // once and "D:user2" after another 100.
    scope.read(userId.notifier)->set(2);
    clock.advance(100);
    EXPECT_EQ(seen, (std::vector<std::string>{"L", "D:user0", "L:user0", "D:user2"}));
    EXPECT_EQ(scope.read(profile).requireValue(), "user2");
}

TEST(FutureProvider, ResultOfASupersededTaskIsDropped)
{
    VirtualClock clock;
    ScopedClock use(clock);
    int calls = 0;
    FutureProvider<QString> slowThenFast{"slowThenFast", [&](Ref&) -> Task<QString> {
        const int call = ++calls;
        // The first call would finish at 500. The second starts at 50 and finishes at 150, so the
        // older result comes due last and would overwrite the newer one if it were accepted.
        co_await delay(call == 1 ? 500 : 100);
        co_return QString("call%1").arg(call);
    }};
    ProviderContainer scope;
    auto sub = scope.listen(slowThenFast, [](const AsyncValue<QString>&) {});
    clock.advance(50);
    scope.invalidate(slowThenFast);
    clock.advance(1000);
    EXPECT_EQ(describe(scope.read(slowThenFast)), "D:call2");
}

TEST(FutureProvider, FailureKeepsThePreviousDataAndInvalidateRetries)
{
    VirtualClock clock;
    ScopedClock use(clock);
    bool fail = false;
    FutureProvider<QString> feed{"feed", [&](Ref&) -> Task<QString> {
        co_await delay(10);
        // The flag is read after the delay, so it has to be set before the clock passes that
        // point.
        if (fail) throw std::runtime_error("503");
        co_return QStringLiteral("posts");
    }};
    ProviderContainer scope;
    auto sub = scope.listen(feed, [](const AsyncValue<QString>&) {});
    clock.advance(10);
    fail = true;
    scope.invalidate(feed);
    clock.advance(10);
    AsyncValue<QString> failed = scope.read(feed);
    // The error and the earlier value are held together, so "posts" can still be shown.
    EXPECT_EQ(describe(failed), "E:posts");
    EXPECT_THROW(std::rethrow_exception(failed.error()), std::runtime_error);
    fail = false;
    scope.invalidate(feed);
    clock.advance(10);
    EXPECT_EQ(describe(scope.read(feed)), "D:posts");
}

TEST(FutureProvider, FamilyMembersLoadSeparatelyAndCanBeOverridden)
{
    FutureProviderFamily<QString, QString> details{"details", [](Ref&, const QString& id) -> Task<QString> {
        co_return "details of " + id;
    }};
    ProviderContainer scope;
    ProviderContainer fake({details.overrideWith([](Ref&, const QString& id) -> Task<QString> {
        throw std::runtime_error("gone " + id.toStdString());
        // Never reached, but its co_return makes this lambda a coroutine. The exception is then
        // carried by the task instead of leaving the call itself.
        co_return QString();
    })});
    // The task never suspends, so its data is there on the first read without moving a clock.
    EXPECT_EQ(describe(scope.read(details("a"))), "D:details of a");
    EXPECT_EQ(describe(scope.read(details("b"))), "D:details of b");
    EXPECT_EQ(describe(fake.read(details("a"))), "E");
}

TEST(FutureProvider, BuildThatThrowsBeforeMakingItsTaskIsAnErrorValue)
{
    // With no co_await or co_return this is a plain function, so it throws during the call and no
    // task ever exists. The read must still return a value and not throw.
    FutureProvider<QString> broken{"broken", [](Ref&) -> Task<QString> { throw std::runtime_error("no client"); }};
    ProviderContainer scope;
    AsyncValue<QString> v = scope.read(broken);
    EXPECT_TRUE(v.hasError());
    EXPECT_FALSE(v.isLoading());
}
