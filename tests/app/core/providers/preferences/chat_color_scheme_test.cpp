/*
 * Checks how the chat colour scheme is read from and written to the preferences. Stored JSON names
 * a preset or carries seven custom seeds, and a supplied function turns the seeds into light and
 * dark roles; text that cannot be used gives the default scheme, which has no seeds. The setters
 * go through the notifier, which updates the stored text and tells listeners when the scheme has
 * changed.
 */
#include "app/core/providers/preferences/chat_color_scheme.h"

#include "tests/app/core/providers/preferences/preference_fixture.h"
#include "tests/support/run_task.h"

using testsupport::runTask;

namespace {

// Stands in for the theme's colour model: the roles just echo the seeds.
ChatSchemeRoles echoRoles(const ChatSchemeSeeds& s, bool dark)
{
    // Light and dark get different brightness, so a test can tell that both sets of roles were
    // made.
    const int tone = dark ? 20 : 90;
    // The remainder keeps the hue within the range that fromHsv accepts, even for a seed of 360 or
    // more.
    return {QColor::fromHsv(static_cast<int>(s.canvasHue) % 360, 0, tone), QColor(), QColor(), std::nullopt, QColor()};
}

struct ChatColorSchemeTest : PreferenceFixture {
    ChatColorScheme read(const char* text) const
    {
        return ChatColorSchemeNotifier::fromStored(QString::fromUtf8(text), echoRoles);
    }
};

TEST_F(ChatColorSchemeTest, StoredPresetsAndCustomSeedsReadBack)
{
    const ChatColorScheme oat = read(R"({"v": 2, "id": "oat"})");
    EXPECT_EQ(oat.id(), "oat");
    // These seeds come from the preset itself, as the stored text holds only its id.
    EXPECT_EQ(oat.seeds(), (ChatSchemeSeeds{0, 70, 5, 70, 4, 70, 22}));
    EXPECT_TRUE(oat.lightRoles() && oat.darkRoles());
    EXPECT_NE(oat.lightRoles(), oat.darkRoles());

    // A preset keeps its own seeds whatever is stored beside it.
    EXPECT_EQ(read(R"({"id": "oat", "seeds": [2, 1, 1, 1, 1, 1, 1]})"), oat);

    const ChatColorScheme custom = read(R"({"id": "custom", "seeds": [0, 70, 5, 70, 4, 70, 22]})");
    EXPECT_EQ(custom.seeds(), oat.seeds());
    // The id takes part in the comparison, so a custom scheme with the very seeds of oat is still
    // a different choice.
    EXPECT_NE(custom, oat);
}

TEST_F(ChatColorSchemeTest, AnythingUnusableReadsAsTheDefaultScheme)
{
    // Covers missing seeds, a list starting with 3, six seeds instead of seven, text among the
    // numbers, an id that is no text or not known, and text that is no JSON object. Nothing
    // throws, so a damaged setting cannot stop the reading.
    for (const char* text :
         {R"({"id": "custom"})", R"({"id": "custom", "seeds": [3, 0, 0, 0, 0, 0, 0]})",
          R"({"id": "custom", "seeds": [0, 0, 0, 0, 0, 0]})", R"({"id": "custom", "seeds": [0, "a", 0, 0, 0, 0, 0]})",
          R"({"id": 5})", R"({"id": "mauve"})", R"({"id": "default"})", "[]", "{", ""}) {
        const ChatColorScheme s = read(text);
        EXPECT_EQ(s.id(), "default") << text;
        EXPECT_FALSE(s.seeds()) << text;
    }
}

TEST_F(ChatColorSchemeTest, SettersWriteTheStoredFormAndNotifyOnlyOnChange)
{
    ProviderContainer& s = makeScope({chatSchemeRolesProvider.overrideWithValue(echoRoles)});
    int changes = 0;
    auto sub = s.listen(chatColorSchemeProvider, [&](const ChatColorScheme&) { ++changes; });
    auto notifier = s.read(chatColorSchemeProvider.notifier);

    runTask(notifier->setPreset("oat"));
    EXPECT_EQ(reopened().getString(ChatColorSchemeNotifier::kKey), R"({"v":2,"id":"oat"})");
    EXPECT_TRUE(s.read(chatColorSchemeProvider).lightRoles());

    // An unknown preset is ignored and the current scheme stays, unlike an unknown stored id,
    // which reads as the default.
    runTask(notifier->setPreset("mauve"));
    EXPECT_EQ(s.read(chatColorSchemeProvider).id(), "oat");

    const ChatSchemeSeeds seeds{1, 210, 6, 210, 4, 250, 44};
    runTask(notifier->setCustomSeeds(seeds));
    // Removing the key behind the notifier shows that setting equal seeds writes again though
    // nobody is notified. The count stays at 2, one for oat and one for the custom seeds.
    prefs->remove(ChatColorSchemeNotifier::kKey);
    runTask(notifier->setCustomSeeds(seeds));
    EXPECT_EQ(changes, 2);
    // The text is compared exactly: the first seed is written as an integer, and the others keep a
    // decimal part even when whole.
    EXPECT_EQ(reopened().getString(ChatColorSchemeNotifier::kKey),
              R"({"v":2,"id":"custom","seeds":[1,210.0,6.0,210.0,4.0,250.0,44.0]})");
    EXPECT_EQ(runTask(ChatColorSchemeNotifier::readInitial(prefs, echoRoles)).seeds(), seeds);

    // The default is stored as no key at all, the same state as before a first choice. Listeners
    // still hear of it, which makes the third change.
    runTask(notifier->setPreset("default"));
    EXPECT_FALSE(reopened().containsKey(ChatColorSchemeNotifier::kKey));
    EXPECT_EQ(changes, 3);
}

} // namespace
