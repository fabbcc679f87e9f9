// Remembered mini apps: the entry's stored form, the list rules, the store over a real
// preference file and the controller in a provider scope that follows the signed-in user.
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/services/zandel/zandel_entry_store.h"
#include "app/core/text/zandel_identity.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Uses the host as the name and one time for both openings. Tests that need the two times to
// differ must set them themselves.
ZandelEntry zandelTestEntry(const QString& host, int64_t openedAt, const QString& owner = {})
{
    return ZandelEntry{.host = host, .name = host, .lastUrl = "https://" + host + "/", .lastOpenedAtMs = openedAt,
                       .firstOpenedAtMs = openedAt, .ownerAgentId = owner};
}

// Keeps the list's order, which the tests below compare along with the hosts.
QStringList zandelHostsOf(const QList<ZandelEntry>& entries)
{
    QStringList out;
    for (const ZandelEntry& e : entries) out << e.host;
    return out;
}

TEST(ZandelEntryForm, WritesOnlyWhatIsSetInItsKeyOrder)
{
    ZandelEntry bare{.host = "a.apps.halvorn.app", .name = "A", .lastUrl = "https://a.apps.halvorn.app/x", .lastOpenedAtMs = 5};
    // Compares the dumped text, so a change in key order or an unset member written as empty would
    // fail. The unset first opening time of 0 is left out as well.
    EXPECT_EQ(bare.toJson().dump(), R"({"host":"a.apps.halvorn.app","name":"A","lastUrl":"https://a.apps.halvorn.app/x","lastOpenedAtMs":5})");
    ZandelEntry full = bare;
    full.iconUrl = "i";
    full.ownerAgentId = "u2";
    full.resolvedName = "R";
    full.resolvedIconUrl = "ri";
    full.firstOpenedAtMs = 3;
    const std::optional<ZandelEntry> back = ZandelEntry::fromJson(full.toJson());
    ASSERT_TRUE(back);
    // Both sides are compared as JSON, so a member lost on the way there or back shows up as a
    // missing key.
    EXPECT_EQ(back->toJson(), full.toJson());
}

TEST(ZandelEntryForm, ReadsWithItsFallbacksAndDropsWhatHasNoHostOrAddress)
{
    struct Case {
        const char* json;
        // No value means that the entry must be dropped, as happens without a host, without an
        // address or when the JSON is no object.
        std::optional<const char*> name;
        int64_t lastOpened = 0;
        int64_t firstOpened = 0;
    };
    // A missing or empty name becomes the host, and a missing or zero first opening takes the last
    // one, 7. The time 7.0 is no integer and counts as 0, yet the entry stays. An owner that is
    // not a text reads as empty.
    const Case cases[] = {
        {R"({"host":"h","lastUrl":"u","lastOpenedAtMs":7})", "h", 7, 7},
        {R"({"host":"h","name":"","lastUrl":"u","lastOpenedAtMs":7,"firstOpenedAtMs":0})", "h", 7, 7},
        {R"({"host":"h","name":"N","lastUrl":"u","lastOpenedAtMs":7,"firstOpenedAtMs":2})", "N", 7, 2},
        {R"({"host":"h","name":"N","lastUrl":"u","lastOpenedAtMs":7.0})", "N", 0, 0},
        {R"({"host":"h","name":"N","lastUrl":"u","lastOpenedAtMs":7,"ownerAgentId":9})", "N", 7, 7},
        {R"({"host":"","lastUrl":"u"})", std::nullopt},
        {R"({"host":"h"})", std::nullopt},
        {R"(["h"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<ZandelEntry> e = ZandelEntry::fromJson(json::parse(c.json));
        // Must hold before the loop goes on, since the name is read below whenever an entry came
        // back.
        ASSERT_EQ(e.has_value(), c.name.has_value());
        if (!e) continue;
        EXPECT_EQ(e->name, *c.name);
        EXPECT_EQ(e->lastOpenedAtMs, c.lastOpened);
        EXPECT_EQ(e->firstOpenedAtMs, c.firstOpened);
        EXPECT_TRUE(e->ownerAgentId.isEmpty());
    }
}

TEST(ZandelEntryLists, PruneBumpReplaceAndOrder)
{
    const int64_t now = 10'000'000'000;
    // An entry exactly at the maximum age stays and one a millisecond older goes. A time in the
    // future stays, and a time of 0 goes.
    const QList<ZandelEntry> aged{zandelTestEntry("edge", now - kZandelRecentMaxAgeMs), zandelTestEntry("old", now - kZandelRecentMaxAgeMs - 1),
                                  zandelTestEntry("future", now + 5), zandelTestEntry("never", 0)};
    EXPECT_EQ(zandelHostsOf(pruneRecent(aged, now)), (QStringList{"edge", "future"}));

    QList<ZandelEntry> full;
    // Eight entries fill the list to its limit. Their times rise with the index, so h7 was opened
    // last although it stands at the end.
    for (int i = 0; i < 8; ++i) full << zandelTestEntry(QString("h%1").arg(i), i);
    EXPECT_EQ(zandelHostsOf(bumpRecent(full, zandelTestEntry("h5", 99))), (QStringList{"h5", "h0", "h1", "h2", "h3", "h4", "h6", "h7"}));
    // The ninth host pushes out the one at the end. That is h7, the latest by time, so the limit
    // goes by position and not by age.
    EXPECT_EQ(zandelHostsOf(bumpRecent(full, zandelTestEntry("new", 99))), (QStringList{"new", "h0", "h1", "h2", "h3", "h4", "h5", "h6"}));
    EXPECT_EQ(zandelHostsOf(bumpRecent(full, zandelTestEntry("H5", 99))).size(), 8) << "hosts compare exactly";

    EXPECT_FALSE(replaceEntry(full, zandelTestEntry("absent", 1)).has_value()) << "no change to write";
    // The new entry takes the old one's place, which is why index 2 is read below. Its position
    // does not move as it would with bumpRecent.
    const std::optional<QList<ZandelEntry>> replaced = replaceEntry(full, zandelTestEntry("h2", 1).copyWith("Named", ""));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->at(2).resolvedName, "Named");

    // "a" and "b" share the time 2 and are given in reverse, so the tie is decided by host and not
    // by the order they came in.
    EXPECT_EQ(zandelHostsOf(orderedByFirstOpened({zandelTestEntry("b", 2), zandelTestEntry("z", 1), zandelTestEntry("a", 2)})),
              (QStringList{"z", "a", "b"}));
    const std::function<QString(const QString&)> self = [](const QString& s) { return s; };
    // The second list is the wished order. The repeated C is used once, and B, which is not in it,
    // follows at the end.
    EXPECT_EQ(orderedByKey<QString>({"A", "B", "C"}, {"C", "A", "C"}, self), (QStringList{"C", "A", "B"}));
}

// The store must come after the preferences it is built from. The controller tests derive from
// this class and put their scope over the same preference object.
class ZandelStoreTest : public ::testing::Test {
protected:
    VirtualClock clock{100'000'000'000};
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    SharedPreferencesZandelEntryStore store{prefs};
};

TEST_F(ZandelStoreTest, BrokenItemsAreSkippedAndAgedOnesWrittenAway)
{
    const int64_t now = clock.nowMs();
    // Of these four items only one is kept: the first is no JSON, the second has no address and
    // the last is one millisecond too old.
    prefs->setStringList("zandel_recent:u1", {"not json", R"({"host":"h"})", QString::fromStdString(zandelTestEntry("fresh", now).toJson().dump()),
                                              QString::fromStdString(zandelTestEntry("stale", now - kZandelRecentMaxAgeMs - 1).toJson().dump())});
    EXPECT_EQ(zandelHostsOf(store.loadRecent("u1")), QStringList{"fresh"});
    // Loading is not a pure read. It replaces the stored list, so the two broken items disappear
    // from the file together with the aged one.
    EXPECT_EQ(prefs->getStringList("zandel_recent:u1")->size(), 1) << "the pruned list is written back";
    EXPECT_TRUE(store.loadRecent("u2").isEmpty()) << "another user's lists are their own";

    // An identity for a host in neither list writes nothing.
    store.updateEntry("u1", zandelTestEntry("absent", now).copyWith("X", ""));
    // The key of the pinned list must not even be created with an empty list.
    EXPECT_FALSE(prefs->containsKey("zandel_pinned:u1"));
    store.saveDesktopAgentOrder("u1", {"u9", "u2"});
    EXPECT_EQ(store.loadDesktopAgentOrder("u1"), (QStringList{"u9", "u2"}));
}

TEST_F(ZandelStoreTest, ADamagedFilesTimesArePrunedWithoutWrapping)
{
    const int64_t now = clock.nowMs();
    struct Case {
        const char* label;
        QString item; // as the preference file holds it
        bool kept;
    };
    // Takes the time as text, because two of the values do not fit in an int64_t and so could not
    // pass through a ZandelEntry.
    const auto item = [](const char* host, const std::string& opened) {
        return QString::fromStdString(R"({"host":")" + std::string(host) + R"(","lastUrl":"https://x/","lastOpenedAtMs":)" + opened + "}");
    };
    // Now minus the smallest 64-bit value does not fit in 64 bits, and a wrapped result would make
    // that entry look new. The largest value is simply a future time and is kept. A double or a
    // number past the range is not taken as a time, so it counts as 0 and the entry is pruned.
    const std::vector<Case> cases = {
        {"the earliest 64-bit time", item("min", "-9223372036854775808"), false},
        {"the latest 64-bit time", item("max", "9223372036854775807"), true},
        {"past the 64-bit range", item("over", "18446744073709551615"), false}, // absent: time 0
        {"a huge double", item("double", "1e300"), false},
        {"now", item("now", std::to_string(now)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        prefs->setStringList("zandel_recent:u1", {c.item});
        EXPECT_EQ(store.loadRecent("u1").size(), c.kept ? 1 : 0);
        EXPECT_EQ(prefs->getStringList("zandel_recent:u1")->size(), c.kept ? 1 : 0) << "what is pruned is written away";
    }
}

// The store of the scope, recording window closes.
class RecordingZandelWindows : public ZandelWindowService {
public:
    void closeByHost(const QString& host) override { closed << host; }
    // The star stands for closing everything, so it cannot be mixed up with the host names that
    // closeByHost records.
    void closeAll() override { closed << "*"; }
    QStringList closed;
};

// Stands in for the signed-in user. The value lives in each test's scope, so a change in one test
// does not reach the next.
const StateProvider<QString> zandelTestUserProvider{"zandelTestUser", QStringLiteral("u1")};

class ZandelControllerTest : public ZandelStoreTest {
protected:
    // The user id is watched and not read once, so a changed test user reaches the controller
    // without a new scope.
    ZandelControllerTest()
        : scope({preferenceStoreProvider.overrideWithValue(prefs), zandelWindowServiceProvider.overrideWithValue(windowsBase()),
                 authUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(zandelTestUserProvider); })})
    {
    }
    // Hands the windows out as their base type, while the member keeps the recording type whose
    // list the tests read.
    std::shared_ptr<ZandelWindowService> windowsBase() { return windows; }
    std::shared_ptr<ZandelEntriesController> entries() { return scope.read(zandelEntriesControllerProvider.notifier); }
    // An empty user means signed out.
    void signInAs(const QString& user) { scope.read(zandelTestUserProvider.notifier)->setState(user); }
    QStringList recent() { return zandelHostsOf(entries()->state().recent); }

    // Must stay above the scope. Members are set up in the order they are declared, and the
    // scope's setup already takes this pointer.
    std::shared_ptr<RecordingZandelWindows> windows = std::make_shared<RecordingZandelWindows>();
    ProviderContainer scope;
};

TEST_F(ZandelControllerTest, OpeningAgainKeepsWhatTheFirstOpeningKnewAndMovesToTheFront)
{
    // The host is written with a capital here and kept in lower case, so the later openings and
    // lookups find the same entry.
    entries()->recordOpened("https://Board.apps.halvorn.app/sprint?x=1", "Sprint board", "https://i/1.png", "u2");
    const int64_t first = clock.nowMs();
    // One minute lets the first and the last opening time differ, so the checks below can tell
    // which of them an opening changes.
    clock.advance(60'000);
    entries()->recordOpened("https://notes.apps.halvorn.app/", "", "", "");
    // Name, icon and owner are empty here and must not wipe the stored ones. Only the address, the
    // last opening and the place in the list change.
    entries()->recordOpened("https://board.apps.halvorn.app/other", "", "", "");
    EXPECT_EQ(recent(), (QStringList{"board.apps.halvorn.app", "notes.apps.halvorn.app"}));
    const ZandelEntry board = *entries()->entryForUrl("https://BOARD.apps.halvorn.app/");
    EXPECT_EQ(board.name, "Sprint board");
    EXPECT_EQ(board.iconUrl, "https://i/1.png");
    EXPECT_EQ(board.ownerAgentId, "u2") << "an opening without an owner keeps the stored one";
    EXPECT_EQ(board.firstOpenedAtMs, first);
    EXPECT_EQ(board.lastOpenedAtMs, clock.nowMs());
    EXPECT_EQ(board.lastUrl, "https://board.apps.halvorn.app/other");
    // With no name given and none stored, the host serves as the name.
    EXPECT_EQ(entries()->entryForUrl("https://notes.apps.halvorn.app/")->name, "notes.apps.halvorn.app");
    entries()->recordOpened("https://notes.apps.halvorn.app/", "", "", "u7");
    EXPECT_EQ(entries()->entryForUrl("https://notes.apps.halvorn.app/")->ownerAgentId, "u7") << "a link naming an owner sets it";
    EXPECT_EQ(scope.read(openedZandelHostsProvider), (QSet<QString>{"board.apps.halvorn.app", "notes.apps.halvorn.app"}));

    // Sign-out empties the lists and keeps them stored; the same user gets them back.
    signInAs("");
    EXPECT_TRUE(recent().isEmpty());
    EXPECT_TRUE(scope.read(openedZandelHostsProvider).isEmpty());
    entries()->recordOpened("https://x.apps.halvorn.app/", "", "", "");
    EXPECT_TRUE(recent().isEmpty()) << "nothing is recorded while signed out";
    signInAs("u1");
    // The lists come back from the store. Notes leads because it was opened once more with an
    // owner, and the host opened while signed out is absent.
    EXPECT_EQ(recent(), (QStringList{"notes.apps.halvorn.app", "board.apps.halvorn.app"}));
}

TEST_F(ZandelControllerTest, AResolvedIdentityIsStoredOnlyWhenItChangesSomething)
{
    entries()->recordOpened("https://board.apps.halvorn.app/", "Board", "", "");
    entries()->recordResolvedIdentity("BOARD.apps.halvorn.app", "Team board", "https://i/a.png");
    // Keeps the real list, so that it can be put back after the check with the placeholder.
    const QStringList stored = *prefs->getStringList("zandel_recent:u1");
    EXPECT_NE(stored.first().indexOf("Team board"), -1);
    prefs->setStringList("zandel_recent:u1", {"sentinel"}); // a write would replace it
    entries()->recordResolvedIdentity("board.apps.halvorn.app", "Team board", "https://i/a.png");
    EXPECT_EQ(*prefs->getStringList("zandel_recent:u1"), QStringList{"sentinel"}) << "the same identity writes nothing";
    // The placeholder is no readable entry. With the real list back in the file, the next identity
    // has an entry to change there.
    prefs->setStringList("zandel_recent:u1", stored);
    entries()->recordResolvedIdentity("board.apps.halvorn.app", "", "https://i/b.png");
    const ZandelEntry e = *entries()->entryForUrl("https://board.apps.halvorn.app/");
    EXPECT_EQ(e.resolvedName, "Team board") << "an empty name keeps the stored one";
    EXPECT_EQ(e.resolvedIconUrl, "https://i/b.png");
    // A second store reads the preferences itself, so this checks what was written and not just
    // the controller's state.
    EXPECT_EQ(SharedPreferencesZandelEntryStore(prefs).loadRecent("u1").first().resolvedIconUrl, "https://i/b.png");
    // An identity for a host that was never opened does not create an entry.
    entries()->recordResolvedIdentity("unknown.apps.halvorn.app", "X", "");
    EXPECT_EQ(recent(), QStringList{"board.apps.halvorn.app"});
}

TEST_F(ZandelControllerTest, AnAgentsEntriesGoWithItsAppsAndOnlyARemovedAgentClosesWindows)
{
    prefs->setStringList("zandel_pinned:u1", {QString::fromStdString(zandelTestEntry("pinned.apps.halvorn.app", clock.nowMs(), "u2").toJson().dump())});
    // The pinned list was written behind the controller's back, so it has to load again before it
    // knows the entry.
    entries()->reloadForUser();
    entries()->recordOpened("https://kept.apps.halvorn.app/", "", "", "u2");
    entries()->recordOpened("https://gone.apps.halvorn.app/", "", "", "u2");
    entries()->recordOpened("https://other.apps.halvorn.app/", "", "", "u9");

    entries()->reconcileOwnedAgentZandel("", {});
    EXPECT_EQ(recent().size(), 3) << "no agent, nothing to reconcile";
    // Of the entries owned by u2 only the host in the set stays, so "gone" and the pinned one are
    // dropped. The entry of u9 is not touched although its host is not in the set.
    entries()->reconcileOwnedAgentZandel("u2", {"kept.apps.halvorn.app"});
    EXPECT_EQ(recent(), (QStringList{"other.apps.halvorn.app", "kept.apps.halvorn.app"}));
    EXPECT_TRUE(entries()->state().pinned.isEmpty());
    EXPECT_TRUE(windows->closed.isEmpty()) << "reconciling leaves windows open";

    // Without an agent the given hosts alone decide, so the entry goes although u9 owns it. The
    // next call is the opposite case: no hosts, only the owner.
    entries()->removeOwnedByAgent("", {"other.apps.halvorn.app"});
    EXPECT_EQ(recent(), QStringList{"kept.apps.halvorn.app"});
    entries()->removeOwnedByAgent("u2", {});
    EXPECT_TRUE(recent().isEmpty());
    // Both removals closed their window in the order of the calls. The hosts dropped by
    // reconciling do not appear.
    EXPECT_EQ(windows->closed, (QStringList{"other.apps.halvorn.app", "kept.apps.halvorn.app"}));
    EXPECT_TRUE(SharedPreferencesZandelEntryStore(prefs).loadRecent("u1").isEmpty());
}

} // namespace
