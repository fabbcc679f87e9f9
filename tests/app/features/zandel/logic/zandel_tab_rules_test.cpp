// The mini-app tab's rules: the tile columns and card widths, what is listed and how it is
// grouped and ordered, and the saved order of the cards over a real preference file as the
// signed-in user changes.
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/zandel/logic/zandel_agent_groups.h"
#include "app/features/zandel/logic/zandel_desktop_order.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// An entry whose host doubles as its name and forms its URL, and whose two times both hold
// firstOpened. Without an owner the id stays empty, which groupsText shows as "-".
ZandelEntry tabEntry(const QString& host, int64_t firstOpened, const QString& owner = {})
{
    return ZandelEntry{.host = host, .name = host, .lastUrl = "https://" + host + "/", .lastOpenedAtMs = firstOpened,
                       .firstOpenedAtMs = firstOpened, .ownerAgentId = owner};
}

// "owner:host,host | owner:host" with "-" for the group without owner.
QString groupsText(const QList<ZandelAgentGroup>& groups)
{
    // Groups and hosts are written in the order they arrive, so comparing the text checks the
    // order of the cards, the order within a card and the owners in one go.
    QStringList parts;
    for (const ZandelAgentGroup& g : groups) {
        QStringList hosts;
        for (const ZandelEntry& e : g.entries) hosts << e.host;
        parts << (g.ownerAgentId.isEmpty() ? QStringLiteral("-") : g.ownerAgentId) + ":" + hosts.join(',');
    }
    return parts.join(QStringLiteral(" | "));
}

// The expected widths grow by 132 for each column: 293 at two, then 425, 557, 689 and 821 at six.
// The columns never go below two or above six, so widths 0 and 9'000 still give a usable card. The
// pair 1'271 and 1'272 pins the exact step from two columns to three.
TEST(ZandelTabLayout, ColumnsFollowTheBodyWidthAndCardsTheirColumns)
{
    struct Case {
        double bodyWidth;
        int columns;
        int cardWidth;
    };
    const Case cases[] = {
        {0, 2, 293},      {600, 2, 293},    {1'200, 2, 293}, {1'271, 2, 293}, {1'272, 3, 425},
        {1'800, 4, 557},  {2'300, 5, 689},  {3'000, 6, 821}, {9'000, 6, 821},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodyWidth);
        EXPECT_EQ(zandelMaxTileColumns(c.bodyWidth), c.columns);
        EXPECT_EQ(zandelCardWidthFor(zandelMaxTileColumns(c.bodyWidth)), c.cardWidth);
    }
    // One column, or none, would be narrower than a card may be.
    EXPECT_EQ(zandelCardWidthFor(1), 280);
    // Going down by the same 132 from 293 would give 161 for one column, so the floor of 280 takes
    // over.
    EXPECT_EQ(zandelCardWidthFor(0), 280);
}

TEST(ZandelTabListing, PinnedFirstThenRecentNotPinnedByFirstOpeningThenHost)
{
    ZandelEntriesState state;
    // The two copies differ only in their name, so the name tells later which list the surviving
    // entry came from.
    ZandelEntry pinnedCopy = tabEntry("both.apps.x", 30, "u-a");
    pinnedCopy.name = "Pinned copy";
    ZandelEntry recentCopy = tabEntry("both.apps.x", 30, "u-a");
    recentCopy.name = "Recent copy";
    state.pinned = {tabEntry("late.apps.x", 50), pinnedCopy};
    // The two hosts opened at 10 are given as b before a, so only a tie-break by host puts a
    // first. "BOTH.apps.x" differs from "both.apps.x" in case alone and must stay an entry of its
    // own.
    state.recent = {recentCopy, tabEntry("b.apps.x", 10), tabEntry("a.apps.x", 10), tabEntry("BOTH.apps.x", 5)};
    const QList<ZandelEntry> listed = zandelListedEntries(state);
    QStringList hosts;
    for (const ZandelEntry& e : listed) hosts << e.host;
    // By first opening the times run 5, 10, 10, 30, 50. The pinned entries stand at 30 and 50, so
    // being pinned gives them no earlier place.
    EXPECT_EQ(hosts, (QStringList{"BOTH.apps.x", "a.apps.x", "b.apps.x", "both.apps.x", "late.apps.x"}))
        << "hosts compare exactly; equal times go by host";
    EXPECT_EQ(listed[3].name, "Pinned copy") << "an entry both pinned and recent shows once, from the pinned list";
}

TEST(ZandelTabGrouping, OwnersFollowTheSavedOrderThenFirstAppearanceAndTheUnownedLast)
{
    // Owners are interleaved on purpose: a1 and a2 must be gathered into one card, and n1 comes
    // first in the list although the unowned card must come last.
    const QList<ZandelEntry> entries{tabEntry("n1", 1), tabEntry("a1", 2, "u-a"), tabEntry("b1", 3, "u-b"),
                                     tabEntry("n2", 4),  tabEntry("c1", 5, "u-c"), tabEntry("a2", 6, "u-a")};
    struct Case {
        const char* what;
        QStringList order;
        const char* groups;
    };
    const Case cases[] = {
        {"no saved order: as owners first appear", {}, "u-a:a1,a2 | u-b:b1 | u-c:c1 | -:n1,n2"},
        {"the saved order first", {"u-c", "u-a", "u-b"}, "u-c:c1 | u-a:a1,a2 | u-b:b1 | -:n1,n2"},
        {"owners missing from it follow as they first appear", {"u-b"}, "u-b:b1 | u-a:a1,a2 | u-c:c1 | -:n1,n2"},
        {"a repeated id counts at its first place", {"u-c", "u-b", "u-c", "u-a"}, "u-c:c1 | u-b:b1 | u-a:a1,a2 | -:n1,n2"},
        {"ids without entries have no card", {"u-gone", "u-b"}, "u-b:b1 | u-a:a1,a2 | u-c:c1 | -:n1,n2"},
        {"the empty id in the order never moves the unowned card", {"", "u-c"}, "u-c:c1 | u-a:a1,a2 | u-b:b1 | -:n1,n2"},
    };
    // Take the order {"u-b"}: u-b leads because it is saved, then u-a and u-c follow as their
    // first entries a1 and c1 appear, and the unowned n1 and n2 close the row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(groupsText(groupZandelByAgent(entries, c.order)).toStdString(), c.groups);
    }
    EXPECT_EQ(groupsText(groupZandelByAgent({tabEntry("a1", 1, "u-a")}, {})), "u-a:a1") << "no unowned card without such apps";
    // Cards come from entries alone, so a saved order without entries yields no group at all.
    EXPECT_TRUE(groupZandelByAgent({}, {"u-a"}).isEmpty());
}

// Stands in for the signed-in user and starts as "u1"; an empty string means signed out.
const StateProvider<QString> orderTestUserProvider{"zandelOrderTestUser", QStringLiteral("u1")};

// gtest builds a new fixture for each test, and dir lives as long as it does, so every start()
// within one test works on the same prefs.ini.
class ZandelDesktopOrderTest : public ::testing::Test {
protected:
    // A scope as the program builds it, over the preference file; a new one is a restart.
    std::unique_ptr<ProviderContainer> start()
    {
        // A new store for each scope, so that two scopes of one test share nothing but the file.
        auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
        // The user id is watched, not just read, so setting orderTestUserProvider reaches whatever
        // depends on authUserIdProvider without building a new scope.
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferenceStoreProvider.overrideWithValue(prefs),
            authUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(orderTestUserProvider); })});
    }
    static void signInAs(ProviderContainer& scope, const QString& user) { scope.read(orderTestUserProvider.notifier)->setState(user); }

    testsupport::TempDir dir;
};

TEST_F(ZandelDesktopOrderTest, TheOrderIsSavedPerUserEmptiedAtSignOutAndFoundAgainAfterARestart)
{
    auto scope = start();
    EXPECT_TRUE(scope->read(zandelDesktopOrderProvider).isEmpty());
    scope->read(zandelDesktopOrderProvider.notifier)->setOrder({"u-b", "u-a"});
    EXPECT_EQ(scope->read(zandelDesktopOrderProvider), (QStringList{"u-b", "u-a"}));

    signInAs(*scope, QString());
    EXPECT_TRUE(scope->read(zandelDesktopOrderProvider).isEmpty()) << "signed out: nothing in memory";
    // Set while nobody is signed in. The next two checks prove that "u-x" reaches neither u2 nor
    // the saved order of u1.
    scope->read(zandelDesktopOrderProvider.notifier)->setOrder({"u-x"});
    signInAs(*scope, "u2");
    EXPECT_TRUE(scope->read(zandelDesktopOrderProvider).isEmpty()) << "another user has an order of their own, and a signed-out change wrote none";
    // The order in memory was emptied at sign-out, so what u1 gets back here has to come from the
    // preferences.
    signInAs(*scope, "u1");
    EXPECT_EQ(scope->read(zandelDesktopOrderProvider), (QStringList{"u-b", "u-a"}));

    // The first scope is gone before the second opens the file, so the order read below cannot
    // come from its memory.
    scope.reset();
    auto again = start();
    EXPECT_EQ(again->read(zandelDesktopOrderProvider), (QStringList{"u-b", "u-a"})) << "the order outlives a restart";
}

} // namespace
