/*
 * Checks how appearance and notification preferences are read, changed and handed over at
 * start-up. The static readInitial functions turn a stored value into a usable one and fall back
 * when it is missing, unknown or of another type. Setters go through a notifier, and a store
 * reopened on the same file shows what was written. The start-up test joins both halves: values
 * read in advance become provider overrides, and a scope built without them shows that the
 * providers do not read the file by themselves.
 */
#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/font_scale_notifier.h"
#include "app/core/providers/preferences/notification_tone_notifier.h"
#include "app/core/providers/preferences/startup_preferences.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "tests/app/core/providers/preferences/preference_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>

using testsupport::runTask;

namespace {

using PreferenceNotifiersTest = PreferenceFixture;

TEST_F(PreferenceNotifiersTest, ThemeModeReadsOnlyExactNames)
{
    struct Case {
        std::function<void(PreferenceStore&)> store;
        ThemeMode expected;
    };
    // The name must match exactly, including case, so "Dark" is unknown. A value of another type
    // and a missing key also give the system mode.
    const std::vector<Case> cases{
        {[](PreferenceStore& s) { s.setString("app_theme_mode", "dark"); }, ThemeMode::dark},
        {[](PreferenceStore& s) { s.setString("app_theme_mode", "light"); }, ThemeMode::light},
        {[](PreferenceStore& s) { s.setString("app_theme_mode", "Dark"); }, ThemeMode::system},
        {[](PreferenceStore& s) { s.setBool("app_theme_mode", true); }, ThemeMode::system},
        {[](PreferenceStore& s) { s.remove("app_theme_mode"); }, ThemeMode::system},
    };
    for (const Case& c : cases) {
        // The cases share one store and one key; each replaces what the one before left, and the
        // last removes it.
        c.store(*prefs);
        EXPECT_EQ(runTask(ThemeModeNotifier::readInitial(prefs)), c.expected);
    }
}

TEST_F(PreferenceNotifiersTest, FontScaleSnapsToTheNearestStepAndTiesGoDown)
{
    // The steps seen here are 0.85, 0.925, 1.0, 1.1 and 1.2. 0.96 is 0.035 from 0.925 and 0.04
    // from 1.0, so it goes down. 1.05, 1.15 and 0.8875 lie halfway between two steps and take the
    // lower one. Values beyond either end take the end step.
    const std::vector<std::pair<double, double>> cases{{0.96, 0.925}, {1.05, 1.0}, {3.0, 1.2}, {0.1, 0.85},
                                                       {1.15, 1.1},   {0.8875, 0.85}};
    for (auto [stored, expected] : cases) {
        prefs->setDouble("app_font_scale", stored);
        EXPECT_DOUBLE_EQ(runTask(FontScaleNotifier::readInitial(prefs)), expected) << stored;
    }
    // A stored integer is accepted as a number and snapped like any other: 2 is above the top step
    // and gives 1.2. Text is not converted and gives the default 1.0.
    prefs->setInt("app_font_scale", 2);
    EXPECT_DOUBLE_EQ(runTask(FontScaleNotifier::readInitial(prefs)), 1.2);
    prefs->setString("app_font_scale", "big");
    EXPECT_DOUBLE_EQ(runTask(FontScaleNotifier::readInitial(prefs)), 1.0);
    prefs->remove("app_font_scale");
    EXPECT_DOUBLE_EQ(runTask(FontScaleNotifier::readInitial(prefs)), 1.0);
}

TEST_F(PreferenceNotifiersTest, SimpleReadersFallBackOnMissingOrForeignValues)
{
    // Nothing is stored yet, so these three lines pin the defaults.
    EXPECT_FALSE(runTask(MinimalAvatarNotifier::readInitial(prefs)));
    EXPECT_FALSE(runTask(HideDirectAvatarsNotifier::readInitial(prefs)));
    EXPECT_EQ(runTask(NotificationToneNotifier::readInitial(prefs)), NotificationTone::knock);

    prefs->setBool("dark_minimal_avatars", true);
    prefs->setString("hide_direct_chat_avatars", "yes");
    prefs->setString("notif_tone", "wood_chime");
    EXPECT_TRUE(runTask(MinimalAvatarNotifier::readInitial(prefs)));
    // The text "yes" is not a stored bool and is not interpreted as one.
    EXPECT_FALSE(runTask(HideDirectAvatarsNotifier::readInitial(prefs)));
    EXPECT_EQ(runTask(NotificationToneNotifier::readInitial(prefs)), NotificationTone::woodChime);

    // An unknown tone name falls back to the default, not to the wood_chime read before.
    prefs->setString("notif_tone", "gong");
    EXPECT_EQ(runTask(NotificationToneNotifier::readInitial(prefs)), NotificationTone::knock);
}

TEST_F(PreferenceNotifiersTest, SettersChangeStateFirstWriteTheKeyAndSkipEqualValues)
{
    ProviderContainer& s = makeScope();
    int changes = 0;
    // `sub` has to stay in scope, because the listener counts changes only while the subscription
    // is held.
    auto sub = s.listen(themeModeProvider, [&](const ThemeMode&) { ++changes; });
    auto theme = s.read(themeModeProvider.notifier);

    runTask(theme->setMode(ThemeMode::system));
    EXPECT_EQ(changes, 0);
    // The system mode is already the state, so the setter writes nothing. The key stays missing
    // instead of being filled with the default.
    EXPECT_FALSE(reopened().containsKey("app_theme_mode"));

    runTask(theme->setMode(ThemeMode::dark));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(reopened().getString("app_theme_mode"), "dark");

    runTask(s.read(hideDirectAvatarsProvider.notifier)->setEnabled(true));
    EXPECT_EQ(reopened().getBool("hide_direct_chat_avatars"), true);

    std::vector<NotificationTone> applied;
    // Built directly instead of through the scope, to pass in a starting tone and a callback that
    // records each tone the notifier applies.
    auto tone = std::make_shared<NotificationToneNotifier>(prefs, NotificationTone::knock,
                                                           [&](NotificationTone t) -> Task<void> {
                                                               applied.push_back(t);
                                                               co_return;
                                                           });
    runTask(tone->setTone(NotificationTone::knock));
    runTask(tone->setTone(NotificationTone::warmBell));
    EXPECT_EQ(reopened().getString("notif_tone"), "warm_bell");
    // Setting knock again is skipped before the callback as well, so only the real change is
    // applied.
    EXPECT_EQ(applied, std::vector<NotificationTone>{NotificationTone::warmBell});
}

TEST_F(PreferenceNotifiersTest, FailedWriteKeepsTheNewStateAndFailsTheSetter)
{
    // A store whose folder is a plain file cannot be written.
    QFile blocker(dir.file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent of this path is a regular file, so no folder can be created there and the write
    // has to fail.
    auto broken = std::make_shared<PreferenceStore>(dir.file("blocker") + "/prefs.ini");
    MinimalAvatarNotifier notifier(broken);

    EXPECT_THROW(runTask(notifier.setEnabled(true)), PreferenceStoreError);
    // The state is not rolled back when the write fails. A caller that catches the error must not
    // take it to mean that the setting is unchanged.
    EXPECT_TRUE(notifier.state());
}

TEST_F(PreferenceNotifiersTest, StartupSeedsEveryProviderWhileUnseededOnesStayLazy)
{
    prefs->setString("app_theme_mode", "light");
    prefs->setBool("dark_minimal_avatars", true);
    // 1.09 is not a step; it is read back below as 1.1, so start-up snaps the value just as the
    // notifier's own reader does.
    prefs->setDouble("app_font_scale", 1.09);
    prefs->setString("notif_tone", "glass");
    prefs->setStringList("local_agents_board_order", {"a:1", "a:2"});

    // The detector finds no services, which keeps the result independent of the machine the test
    // runs on.
    const StartupPreferences initial =
        runTask(StartupPreferences::read(prefs, []() -> Task<QList<QString>> { co_return QList<QString>{}; }, {}));
    ProviderContainer& seeded = makeScope(initial.overrides());
    EXPECT_EQ(seeded.read(themeModeProvider), ThemeMode::light);
    EXPECT_TRUE(seeded.read(minimalAvatarProvider));
    EXPECT_DOUBLE_EQ(seeded.read(fontScaleProvider), 1.1);
    EXPECT_EQ(seeded.read(notificationToneProvider), NotificationTone::glass);
    EXPECT_TRUE(seeded.read(localAgentsEnabledProvider)); // missing reads as on at start-up
    EXPECT_EQ(seeded.read(localAgentsBoardOrderProvider), (QList<QString>{"a:1", "a:2"}));

    // Seeded notifiers write through the scope's store.
    runTask(seeded.read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    EXPECT_EQ(reopened().getString("app_theme_mode"), "dark");

    // Replaces the scope held by the fixture and destroys the seeded one, so `seeded` must not be
    // used for it after this.
    ProviderContainer& lazy = makeScope();
    // The file says "dark" by now, yet the mode is system: without the start-up overrides a
    // provider begins with its built-in default. The same goes for the avatar flag, which is
    // stored as true and reads false.
    EXPECT_EQ(lazy.read(themeModeProvider), ThemeMode::system);
    EXPECT_FALSE(lazy.read(minimalAvatarProvider));
    // Differs from the seeded scope above, where the same missing key reads as on.
    EXPECT_FALSE(lazy.read(localAgentsEnabledProvider));
    EXPECT_DOUBLE_EQ(lazy.read(fontScaleProvider), 1.0);
    EXPECT_EQ(lazy.read(activeChatProvider), std::nullopt);
}

} // namespace
