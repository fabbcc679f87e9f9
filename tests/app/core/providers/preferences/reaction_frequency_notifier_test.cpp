/*
 * Checks how reactions are ranked by use and how the counts survive a restart. Ranking and parsing
 * are tested as plain functions; the last test then bumps reactions through a provider scope,
 * looks at the new order and reads the stored counts back as the next start would.
 */
#include "app/core/providers/preferences/reaction_frequency_notifier.h"

#include "tests/app/core/providers/preferences/preference_fixture.h"
#include "tests/support/run_task.h"

using testsupport::runTask;

namespace {

using ReactionFrequencyTest = PreferenceFixture;

// The heart is spelled out with its variation selector U+FE0F. Without it the string would be a
// different key and would not match.
const QString kThumb = QStringLiteral("👍"), kHeart = QStringLiteral("\u2764\uFE0F"), kJoy = QStringLiteral("😂"),
              kWow = QStringLiteral("😮"), kCry = QStringLiteral("😢"), kPray = QStringLiteral("🙏"),
              kParty = QStringLiteral("🎉"), kClap = QStringLiteral("👏"), kFire = QStringLiteral("🔥"),
              kThink = QStringLiteral("🤔"), kUnicorn = QStringLiteral("🦄"), kCat = QStringLiteral("🐱");

TEST_F(ReactionFrequencyTest, OrderRanksByCountThenDefaultPositionThenFirstCounted)
{
    struct Case {
        ReactionCounts counts;
        QList<QString> expected;
    };
    // Every result has eight entries, and counted reactions push default ones off the end. With
    // fire, thumb and unicorn all at 2, thumb leads by its default position, although fire was
    // counted first. Cat and unicorn tie at 1 and keep the order in which they were counted. The
    // heart with count 0 gets no lift and stays behind thumb.
    const std::vector<Case> cases{
        {{}, {kThumb, kHeart, kJoy, kWow, kCry, kPray, kParty, kClap}},
        {{{kThink, 1}}, {kThink, kThumb, kHeart, kJoy, kWow, kCry, kPray, kParty}},
        {{{kFire, 2}, {kThumb, 2}, {kUnicorn, 2}}, {kThumb, kFire, kUnicorn, kHeart, kJoy, kWow, kCry, kPray}},
        {{{kCat, 1}, {kUnicorn, 1}, {kHeart, 0}}, {kCat, kUnicorn, kThumb, kHeart, kJoy, kWow, kCry, kPray}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReactionFrequencyNotifier::order(c.counts), c.expected);
}

TEST_F(ReactionFrequencyTest, StoredCountsReadOnlyFromAnObjectOfNumbers)
{
    // A fraction is cut, not rounded: 2.9 counts as 2.
    EXPECT_EQ(ReactionFrequencyNotifier::parseStored(QStringLiteral(R"({"🔥": 2.9, "👍": 1})")),
              (ReactionCounts{{kFire, 2}, {kThumb, 1}}));
    // One count stored as text makes the whole object read as empty, just like an array or broken
    // JSON.
    for (const char* bad : {R"({"🔥": "2"})", "[1]", "{", ""})
        EXPECT_TRUE(ReactionFrequencyNotifier::parseStored(QString::fromUtf8(bad)).isEmpty()) << bad;
    EXPECT_TRUE(ReactionFrequencyNotifier::parseStored(std::nullopt).isEmpty());
}

TEST_F(ReactionFrequencyTest, BumpReordersAndPersistsWhatTheNextStartReads)
{
    ProviderContainer& s = makeScope();
    auto notifier = s.read(reactionFrequencyProvider.notifier);
    runTask(notifier->bump(kThink));
    runTask(notifier->bump(kThink));
    runTask(notifier->bump(kFire));
    // Think has 2 and fire 1; after them the default order starts again with thumb.
    EXPECT_EQ(s.read(reactionFrequencyProvider).mid(0, 3), (QList<QString>{kThink, kFire, kThumb}));

    const ReactionCounts reread = runTask(ReactionFrequencyNotifier::readInitial(prefs));
    EXPECT_EQ(reread, (ReactionCounts{{kThink, 2}, {kFire, 1}}));

    // With the key gone, any write would bring it back, so its absence shows that a blank reaction
    // is not stored.
    prefs->remove(ReactionFrequencyNotifier::kKey);
    runTask(notifier->bump(QStringLiteral("  ")));
    EXPECT_FALSE(reopened().containsKey(ReactionFrequencyNotifier::kKey));
}

} // namespace
