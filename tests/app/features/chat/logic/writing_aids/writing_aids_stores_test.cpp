/*
 * Checks the stores for mention pins, quick phrases and slash commands, which save under keys
 * ending in the user's id, and the functions that order and filter their lists. One container runs
 * over a temporary preference file. Switching the test user changes the id the stores depend on,
 * so after signIn a test reads the notifier again and calls ensureLoaded before it expects stored
 * values. Several tests write or compare the raw preference text, which pins down the saved format
 * as well as the behaviour.
 */
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/chat/logic/writing_aids/mention_pins.h"
#include "app/features/chat/logic/writing_aids/quick_commands.h"
#include "app/features/chat/logic/writing_aids/slash_commands.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// The signed-in user for the tests, "u1" until signIn changes it.
inline const StateProvider<QString> writingAidsTestUser{"writingAidsTestUser", QStringLiteral("u1")};

// The stores over a temporary INI with a switchable signed-in user.
struct WritingAidsStores : ::testing::Test {
    // Comes first because the preference file lies inside it, and the container below in turn
    // needs the preferences.
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    // The user id is overridden by a provider that watches the test user, so a change there
    // reaches whatever depends on the id.
    ProviderContainer scope{{preferenceStoreProvider.overrideWithValue(prefs),
                             authUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(writingAidsTestUser); })}};

    void signIn(const QString& id) { scope.read(writingAidsTestUser.notifier)->setState(id); }
    QStringList names(const QList<QuickCommand>& list)
    {
        QStringList out;
        for (const QuickCommand& c : list) out << c.name;
        return out;
    }
};

const QList<QuickCommandSeed> kWritingAidsSeeds = {{"/new", {}}, {"/stop", {}}, {"/restart", {}}, {"/help", {}},
                                                   {"Let's discuss creating a Zandel", {}},
                                                   {"Summarize our recent conversation", {}}};

} // namespace

TEST_F(WritingAidsStores, MentionPinsPersistPerUserAndLoadMalformedValuesAsFarAsValid)
{
    auto pins = scope.read(mentionPinsProvider.notifier);
    EXPECT_EQ(pins->prefsKey(), "chat_mention_pinned_v1_u1");
    pins->pin("c1", "a");
    // Pinning the same member again adds nothing, and the list keeps the order of pinning.
    pins->pin("c1", "a");
    pins->pin("c1", "b");
    EXPECT_EQ(pins->pinsFor("c1"), (QList<QString>{"a", "b"}));
    EXPECT_EQ(prefs->getString("chat_mention_pinned_v1_u1"), R"({"c1":["a","b"]})");
    pins->unpin("c1", "a");
    // "b" is pinned, so the toggle removes it. That empties c1, and the conversation disappears
    // from the stored object instead of staying as an empty list.
    pins->toggle("c1", "b");
    EXPECT_EQ(prefs->getString("chat_mention_pinned_v1_u1"), "{}");

    // Damage is dropped in the smallest part: the number goes from c1's list while its neighbours
    // stay, and c2 goes as a whole because its value is not a list.
    prefs->setString("chat_mention_pinned_v1_u2", R"({"c1":["x",3,"y"],"c2":"no","c3":[]})");
    signIn("u2");
    auto other = scope.read(mentionPinsProvider.notifier);
    // The stored pins are not in the state until ensureLoaded is called.
    EXPECT_TRUE(other->state().empty());
    other->ensureLoaded();
    EXPECT_EQ(other->pinsFor("c1"), (QList<QString>{"x", "y"}));
    EXPECT_FALSE(other->state().contains("c2"));

    prefs->setString("chat_mention_pinned_v1_u3", "not json");
    signIn("u3");
    scope.read(mentionPinsProvider.notifier)->ensureLoaded();
    EXPECT_TRUE(scope.read(mentionPinsProvider).empty());

    struct Member {
        QString id;
    };
    const QList<Member> members{{"A"}, {"B"}, {"C"}};
    // Pinned members come first in the order of the pins, not of the member list, hence B before
    // A. X matches no member and is passed over, and C follows as the rest.
    const auto ordered = orderPinnedFirst<Member>({"B", "X", "A"}, members, [](const Member& m) { return m.id; });
    ASSERT_EQ(ordered.size(), 3);
    EXPECT_EQ(ordered[0].id + ordered[1].id + ordered[2].id, "BAC");
}

TEST_F(WritingAidsStores, QuickCommandsSeedOnceMigrateTheOlderStoreAndNormalise)
{
    auto phrases = scope.read(quickCommandsProvider.notifier);
    phrases->seedIfNeeded(kWritingAidsSeeds);
    EXPECT_EQ(names(phrases->state()), (QStringList{"/new", "/stop", "/restart", "/help", "Let's discuss creating a Zandel",
                                                   "Summarize our recent conversation"}));
    for (const QuickCommand& c : phrases->state()) EXPECT_EQ(c.scope, QuickCommandScope::agents);
    EXPECT_EQ(prefs->getBool("chat_quick_commands_seeded_v1_u1"), true);
    const QList<QuickCommand> seeded = phrases->state(); // each removal replaces the state
    for (const QuickCommand& c : seeded) phrases->remove(c.id);
    // A flag saved per user decides about seeding, not the empty list, so phrases the user has
    // deleted do not come back.
    phrases->seedIfNeeded(kWritingAidsSeeds);
    EXPECT_TRUE(phrases->state().isEmpty());

    // The name keeps its leading spaces, but blank content counts as none and is not saved, so the
    // effective text falls back to the name. The conversation scope comes without a peer and is
    // not saved either.
    phrases->add("  hi", QString("   "), QuickCommandScope::conversation);
    const Json stored = Json::parse(prefs->getString("chat_quick_commands_v1_u1")->toStdString());
    EXPECT_FALSE(stored[0].contains("content"));
    EXPECT_FALSE(stored[0].contains("scope"));
    EXPECT_EQ(phrases->state()[0].effectiveText(), "  hi");

    // The older shared store goes to the first user who signs in; later users start empty.
    prefs->setString("chat_quick_commands_v1", R"([{"id":"1","name":"/help"},{"id":"2","name":"thanks","scope":"x"},{"id":"","name":"z"},{"id":"3","name":"c","scope":"conversation"}])");
    prefs->setBool("chat_quick_commands_seeded_v1", true);
    signIn("u2");
    auto migrated = scope.read(quickCommandsProvider.notifier);
    migrated->ensureLoaded();
    ASSERT_EQ(names(migrated->state()), (QStringList{"/help", "thanks", "c"}));
    // The scopes are settled while loading: "/help" had none and becomes agents, "thanks" had an
    // unknown one and becomes all, and "c" named a conversation without a peer and becomes all.
    EXPECT_EQ(migrated->state()[0].scope, QuickCommandScope::agents);
    EXPECT_EQ(migrated->state()[1].scope, QuickCommandScope::all);
    EXPECT_EQ(migrated->state()[2].scope, QuickCommandScope::all);
    EXPECT_EQ(prefs->getBool("chat_quick_commands_seeded_v1_u2"), true);
    // The shared keys are removed once taken over, otherwise u3 below would receive the same
    // phrases.
    EXPECT_FALSE(prefs->containsKey("chat_quick_commands_v1"));
    EXPECT_FALSE(prefs->containsKey("chat_quick_commands_seeded_v1"));
    signIn("u3");
    scope.read(quickCommandsProvider.notifier)->ensureLoaded();
    EXPECT_TRUE(scope.read(quickCommandsProvider).isEmpty());
}

TEST_F(WritingAidsStores, ReorderingAVisibleListKeepsHiddenCommandsInPlace)
{
    auto phrases = scope.read(quickCommandsProvider.notifier);
    phrases->add("A");
    // The agents scope hides this one from the list asked for below, so positions in the visible
    // list and in the full list differ from here on.
    phrases->add("H", std::nullopt, QuickCommandScope::agents);
    phrases->add("B");
    phrases->add("C");
    const QList<QuickCommand> all = phrases->state();
    const QList<QuickCommand> visible = visibleQuickCommands(all, std::nullopt, false);
    ASSERT_EQ(names(visible), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(quickCommandReorderTarget(all, 0, 2, visible), 0);
    // The place to move to comes first, then the place moved from, both as the visible list counts
    // them. Moving A to B's place puts it right after B in the full list, and H stays ahead of B
    // although the user did not see it.
    const int target = quickCommandReorderTarget(all, 1, 0, visible);
    phrases->reorder(0, target);
    EXPECT_EQ(names(phrases->state()), (QStringList{"H", "B", "A", "C"}));
    // Four commands have positions 0 to 3, so a move from 4 is ignored.
    phrases->reorder(4, 0);
    EXPECT_EQ(names(phrases->state()), (QStringList{"H", "B", "A", "C"}));
    EXPECT_EQ(quickCommandReorderTarget(all, 0, 7, visible), -1);

    phrases->add("here", std::nullopt, QuickCommandScope::conversation, QString("peer1"));
    // The last argument admits the agents scope, which brings in H, and the peer admits the phrase
    // tied to it. With another peer and without agents both drop out.
    EXPECT_EQ(names(visibleQuickCommands(phrases->state(), QString("peer1"), true)), (QStringList{"H", "B", "A", "C", "here"}));
    EXPECT_EQ(names(visibleQuickCommands(phrases->state(), QString("peer2"), false)), (QStringList{"B", "A", "C"}));
}

TEST_F(WritingAidsStores, SlashRecentsPinsAndCandidates)
{
    auto recents = scope.read(slashRecentsProvider.notifier);
    // 21 commands go into a list limited to 20, newest first, so /c0 falls off and /c1 is last.
    for (int i = 0; i < 21; ++i) recents->record(QStringLiteral("/c%1").arg(i), i);
    EXPECT_EQ(recents->state().size(), 20);
    EXPECT_EQ(recents->state().front().command, "/c20");
    EXPECT_EQ(recents->state().back().command, "/c1");
    // Recording a known command moves it to the front with its new time instead of adding a second
    // entry.
    recents->record("/c5", 100);
    EXPECT_EQ(recents->state().front(), (SlashRecent{"/c5", 100}));
    EXPECT_EQ(recents->state().size(), 20);

    auto pins = scope.read(slashPinsProvider.notifier);
    pins->toggle("/stop");
    EXPECT_EQ(prefs->getStringList("chat_slash_pinned_v1_u1"), QStringList{"/stop"});

    // An entry without a usable command is skipped, as is the bare number, but a time that is not
    // a number costs just the time, which becomes 0.
    prefs->setString("chat_slash_recents_v1_u2", R"([{"cmd":"/a","at":5},{"cmd":""},{"cmd":"/b","at":"x"},3])");
    signIn("u2");
    scope.read(slashRecentsProvider.notifier)->ensureLoaded();
    EXPECT_EQ(scope.read(slashRecentsProvider), (QList<SlashRecent>{{"/a", 5}, {"/b", 0}}));

    const QList<QuickCommand> commands{{"1", "/new", {}, QuickCommandScope::agents, {}},
                                       {"2", "/help", QString("show help"), QuickCommandScope::agents, {}},
                                       {"3", "/stop", {}, QuickCommandScope::agents, {}},
                                       {"4", "/", {}, QuickCommandScope::all, {}},
                                       {"5", "plain", {}, QuickCommandScope::all, {}}};
    const QList<SlashRecent> used{{"/help", 20}, {"/restart", 10}};
    // Pins come first, then recents from newest to oldest, then the remaining commands. The pinned
    // /ghost is left out because no command or recent has that name, while /restart is listed from
    // the recents alone and so has no content. A lone "/" and names without a slash are not
    // candidates.
    const auto shown = orderSlashCandidates(commands, {"/stop", "/ghost"}, "", used);
    QStringList listed;
    for (const SlashCandidate& c : shown) listed << c.toString();
    EXPECT_EQ(listed, (QStringList{"SlashCandidate(/stop, pinned: true)", "SlashCandidate(/help, pinned: false)",
                                   "SlashCandidate(/restart, pinned: false)", "SlashCandidate(/new, pinned: false)"}));
    EXPECT_EQ(shown[1].content, "show help");
    EXPECT_EQ(shown[2].content, std::nullopt);
    // The query is trimmed and compared without regard to case, so " HE " finds /help.
    const auto he = orderSlashCandidates(commands, {"/stop"}, " HE ", used);
    ASSERT_EQ(he.size(), 1);
    EXPECT_EQ(he[0].name, "/help");
}

TEST(LeadingSlashCommandTest, RecognisesACommandAtTheStart)
{
    // Leading spaces are skipped and the command ends at the first space after it.
    EXPECT_EQ(leadingSlashCommand("  /restart now"), "/restart");
    EXPECT_EQ(leadingSlashCommand("/New"), std::nullopt);
    EXPECT_EQ(leadingSlashCommand("say /new"), std::nullopt);
    // At most 20 characters may follow the slash. A longer word is refused as a whole, not cut to
    // fit.
    EXPECT_EQ(leadingSlashCommand("/" + QString(21, 'a')), std::nullopt);
    EXPECT_EQ(leadingSlashCommand("/" + QString(20, 'a')), "/" + QString(20, 'a'));
    EXPECT_EQ(leadingSlashCommand("/deploy-2 x"), "/deploy-2");
}
