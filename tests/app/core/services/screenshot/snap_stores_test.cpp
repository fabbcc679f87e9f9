// The screenshot actions and the hotkey over a real preference file: what a stored list reads
// as, trimming, moving, an edit right after start, the hotkey's fallback and text; and the
// screenshot channel's calls as a stand-in runner receives them.
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/screenshot/screenshot_service.h"
#include "app/core/services/screenshot/snap_directives_notifier.h"
#include "app/core/services/screenshot/snap_hotkey.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Each scope and helper opens its own store on one file, so what a later scope sees must have come
// from that file and not from memory shared with an earlier one.
class SnapStoresTest : public ::testing::Test {
protected:
    // A scope as the program's: the store reads the same file a restart reads.
    std::unique_ptr<ProviderContainer> freshScope()
    {
        return std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(file))});
    }
    // The store object is gone when the statement ends, so the text has to be in the file by then
    // for the next scope to find it.
    void store(const QString& key, const QString& text) { PreferenceStore(file).setString(key, text); }
    // Reads the state as it stands and does not load it. In a fresh scope ensureLoaded or an edit
    // has to come first.
    QStringList names(ProviderContainer& scope)
    {
        QStringList out;
        for (const SnapDirective& d : scope.read(snapDirectivesProvider)) out << d.name;
        return out;
    }

    testsupport::TempDir dir;
    // Uses the folder declared above it, so the two members must stay in this order.
    QString file = dir.file("prefs.json");
};

TEST_F(SnapStoresTest, AStoredListReadsItsGoodEntriesAndBadTextReadsEmpty)
{
    // Two entries survive. The second lacks an agentId, the text item is no object and the last
    // has an empty id, so these go. The caption 7 is not a text, but it only empties the caption
    // and the entry stays.
    store(kSnapDirectivesPrefsKey, R"([{"id":"1","name":"Fix","agentId":"a1","caption":"why?"},
        {"id":"2","name":"Lost"},
        {"id":"3","name":"Plain","agentId":"a2","caption":7},
        "text", {"id":"","name":"x","agentId":"a"}])");
    auto scope = freshScope();
    scope->read(snapDirectivesProvider.notifier)->ensureLoaded();
    const QList<SnapDirective> read = scope->read(snapDirectivesProvider);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], (SnapDirective{"1", "Fix", "a1", "why?"}));
    EXPECT_EQ(read[1], (SnapDirective{"3", "Plain", "a2", ""}));

    // Malformed JSON, an object where a list is expected, and no text at all each load as an empty
    // list and raise no error.
    for (const QString text : {QStringLiteral("{not json"), QStringLiteral(R"({"id":"1"})"), QString()}) {
        store(kSnapDirectivesPrefsKey, text);
        auto again = freshScope();
        again->read(snapDirectivesProvider.notifier)->ensureLoaded();
        EXPECT_TRUE(again->read(snapDirectivesProvider).isEmpty()) << text.toStdString();
    }
}

TEST_F(SnapStoresTest, AddAndUpdateStoreTrimmedTextsThatARestartReadsBack)
{
    auto scope = freshScope();
    auto directives = scope->read(snapDirectivesProvider.notifier);
    // Spaces and line breaks at the ends go, while those inside the text stay, so the caption
    // becomes "what is wrong?".
    directives->add("  Review  ", "a1", "\n what is wrong? ");
    directives->add("Second", "a2", "");
    const QString id = directives->state()[0].id;
    // 32 hex digits and 4 hyphens make 36. A form with braces would have 38.
    EXPECT_EQ(id.size(), 36) << "a UUID";
    // Changes the entry under its id and keeps its place, so it is still first after the restart.
    directives->update(id, " Renamed ", "a3", "  new task ");

    auto restarted = freshScope();
    restarted->read(snapDirectivesProvider.notifier)->ensureLoaded();
    const QList<SnapDirective> read = restarted->read(snapDirectivesProvider);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], (SnapDirective{id, "Renamed", "a3", "new task"}));
    EXPECT_EQ(read[1].name, "Second");
    restarted->read(snapDirectivesProvider.notifier)->remove(id);
    EXPECT_EQ(names(*restarted), QStringList{"Second"});
}

TEST_F(SnapStoresTest, ReorderMovesToTheClampedPlaceAndIgnoresAPositionOutside)
{
    // The target is the index after the moved item has been taken out. From 0 to 1 in A, B, C
    // leaves B, C and puts A between them: B, A, C. A target of 5 is clamped to the end and -4 to
    // the start, while a source of 3 or -1 changes nothing.
    struct Case {
        int from;
        int to;
        QStringList expected;
    };
    const Case cases[] = {
        {0, 5, {"B", "C", "A"}},  {3, 0, {"A", "B", "C"}}, {-1, 0, {"A", "B", "C"}},
        {2, 0, {"C", "A", "B"}},  {1, -4, {"B", "A", "C"}}, {0, 1, {"B", "A", "C"}},
    };
    for (const Case& c : cases) {
        // Written anew for each case, since the case before has stored its own order in the same
        // file.
        store(kSnapDirectivesPrefsKey, R"([{"id":"a","name":"A","agentId":"x"},{"id":"b","name":"B","agentId":"x"},
                                           {"id":"c","name":"C","agentId":"x"}])");
        auto scope = freshScope();
        scope->read(snapDirectivesProvider.notifier)->reorder(c.from, c.to);
        EXPECT_EQ(names(*scope), c.expected) << c.from << " -> " << c.to;
        // A second scope checks the stored order, which could differ from the state if a move were
        // only made in memory.
        auto restarted = freshScope();
        restarted->read(snapDirectivesProvider.notifier)->ensureLoaded();
        EXPECT_EQ(names(*restarted), c.expected) << "stored, " << c.from << " -> " << c.to;
    }
}

TEST_F(SnapStoresTest, AnEditRightAfterStartKeepsEveryStoredAction)
{
    store(kSnapDirectivesPrefsKey, R"([{"id":"1","name":"One","agentId":"a"},{"id":"2","name":"Two","agentId":"a"}])");
    auto scope = freshScope();
    // No load was asked for before the edit.
    scope->read(snapDirectivesProvider.notifier)->add("Three", "a", "");
    EXPECT_EQ(names(*scope), (QStringList{"One", "Two", "Three"}));
    auto restarted = freshScope();
    restarted->read(snapDirectivesProvider.notifier)->ensureLoaded();
    EXPECT_EQ(names(*restarted), (QStringList{"One", "Two", "Three"}));
}

TEST_F(SnapStoresTest, TheHotkeyFallsBackToAltShiftSAndKeepsWhatWasSet)
{
    // 5 is Alt (1) plus Shift (4), and 83 is the code of S.
    EXPECT_EQ(snapHotkeyOf(*freshScope()), (SnapHotkey{5, 83})) << "nothing stored";
    // The file keeps its values from step to step. Modifiers 6 alone are not enough, and together
    // with key 0 they are not either, so both checks still expect the default pair and not a mix
    // of stored and default values.
    PreferenceStore(file).setInt(kSnapHotkeyModifiersPrefsKey, 6);
    EXPECT_EQ(snapHotkeyOf(*freshScope()), (SnapHotkey{5, 83})) << "only the modifiers stored";
    PreferenceStore(file).setInt(kSnapHotkeyKeyPrefsKey, 0);
    EXPECT_EQ(snapHotkeyOf(*freshScope()), (SnapHotkey{5, 83})) << "a stored key 0";

    auto scope = freshScope();
    // Modifiers come first here and the key second, the other way round from
    // ScreenshotService::configure.
    scope->read(snapHotkeyProvider.notifier)->set(6, 65);
    EXPECT_EQ(scope->read(snapHotkeyProvider), (SnapHotkey{6, 65}));
    EXPECT_EQ(snapHotkeyOf(*freshScope()), (SnapHotkey{6, 65})) << "read back after a restart";
    EXPECT_EQ(snapHotkeyLabel(*freshScope()), "Ctrl+Shift+A");
}

TEST(SnapHotkeyTextTest, NamesModifiersInOrderAndKeysByTheirCode)
{
    // Bits 1, 2, 4 and 8 stand for Alt, Ctrl, Shift and Super, but the text puts Ctrl before Alt,
    // as 15 shows. Function keys follow each other, so 123 is F12 and 135 is F24. A code without a
    // name is written in hex, 186 as 0xBA, and key 0 gives an empty text whatever the modifiers
    // are.
    const std::tuple<int, int, QString> cases[] = {
        {6, 65, "Ctrl+Shift+A"},   {1, 123, "Alt+F12"},   {2, 186, "Ctrl+0xBA"},  {8, 32, "Super+Space"},
        {5, 83, "Alt+Shift+S"},    {15, 48, "Ctrl+Alt+Shift+Super+0"}, {2, 135, "Ctrl+F24"}, {1, 44, "Alt+PrintScreen"},
        {2, 192, "Ctrl+`"},        {6, 0, ""},
    };
    for (const auto& [modifiers, key, text] : cases) EXPECT_EQ(describeHotkey(modifiers, key), text) << modifiers << "," << key;
}

// The runner's end of the screenshot channel, recording what reaches it.
class ScreenshotChannelTest : public ::testing::Test {
protected:
    // The messenger is set for the whole process, so it points to this fixture's link only while a
    // test runs.
    ScreenshotChannelTest() { setRunnerMessenger(&link.app()); }
    ~ScreenshotChannelTest() override
    {
        // Both settings outlive the fixture unless they are cleared. The listener may refer to a
        // test's local list and the messenger to the link, which is destroyed right after this
        // body.
        ScreenshotService::setActionListener({});
        setRunnerMessenger(nullptr);
    }
    // Answers each call with the given value after recording it. Serving again replaces the
    // handler, so later calls get the new answer while the recorded calls stay. Arguments that are
    // no map would be recorded as an empty map.
    void serve(QVariant answer)
    {
        MethodChannel(&link.runner(), NativeChannelNames::screenshot).setMethodCallHandler([this, answer](MethodCall call) -> Task<MethodReply> {
            calls.append({call.method, call.arguments.toMap()});
            co_return MethodResult::success(answer);
        });
    }

    ChannelLink link;
    QList<std::pair<QString, QVariantMap>> calls;
};

TEST_F(ScreenshotChannelTest, ConfigureSendsLabelsActionsAndHotkeyAndAnswersTheRunnersBool)
{
    const QVariantList directives{QVariantMap{{"id", "1"}, {"name", "Fix"}, {"agent", "Demo"}, {"caption", "why"}}};
    // The key comes before the modifiers here. With nobody at the other end the result is false
    // and no exception comes out.
    EXPECT_FALSE(runTask(ScreenshotService::configure(directives, 83, 5, {{"labelPen", "Pen"}}))) << "no runner handler";
    serve(true);
    EXPECT_TRUE(runTask(ScreenshotService::configure(directives, 83, 5, {{"labelPen", "Pen"}})));
    // Only one call is recorded, since the first was made before a handler existed.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].first, "configure");
    // The labels are not nested: they stand beside the directives and the two hotkey numbers in a
    // single map.
    EXPECT_EQ(calls[0].second, (QVariantMap{{"labelPen", "Pen"}, {"directives", directives}, {"hotkeyKey", 83}, {"hotkeyModifiers", 5}}));
    serve(false);
    EXPECT_FALSE(runTask(ScreenshotService::configure({}, 65, 6, {}))) << "the runner refused the hotkey";
    serve(QVariant());
    EXPECT_FALSE(runTask(ScreenshotService::configure({}, 65, 6, {}))) << "null counts as false";
}

TEST_F(ScreenshotChannelTest, CaptureAsksForTheOpenConversationsSendButtonAndNeverFails)
{
    runTask(ScreenshotService::capture()); // no runner: nothing happens
    serve(QVariant());
    runTask(ScreenshotService::capture());
    // The capture made without a runner was dropped and not kept for later, so only the second one
    // arrives.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], (std::pair<QString, QVariantMap>{"capture", {{"sendToCurrent", true}}}));
}

TEST_F(ScreenshotChannelTest, TheListenerHearsOnActionMapsOnlyAndEveryCallIsAnsweredNull)
{
    QList<SnapActionEvent> heard;
    ScreenshotService::setActionListener([&heard](SnapActionEvent e) { heard.append(e); });
    // The direction is reversed here: the runner's end makes the calls and the app's end answers
    // them.
    const MethodChannel runner(&link.runner(), NativeChannelNames::screenshot);
    EXPECT_EQ(runTask(runner.invokeMethod("onAction", QVariantMap{{"action", "directive"}, {"path", "/tmp/a.png"}, {"directiveId", "7"}})),
              QVariant());
    runTask(runner.invokeMethod("onAction", QVariantMap{{"action", "copy"}, {"error", "busy"}, {"path", 3}}));
    // A list in place of a map, and an unknown method on the next line, still get a null answer
    // but do not reach the listener, so two of the four calls are heard.
    EXPECT_EQ(runTask(runner.invokeMethod("onAction", QVariantList{"copy"})), QVariant());
    EXPECT_EQ(runTask(runner.invokeMethod("somethingElse", QVariantMap{{"action", "copy"}})), QVariant());
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[0].action, "directive");
    EXPECT_EQ(heard[0].path, "/tmp/a.png");
    EXPECT_EQ(heard[0].directiveId, "7");
    EXPECT_EQ(heard[1].action, "copy");
    EXPECT_EQ(heard[1].path, "") << "a path that is not a text reads empty";
    EXPECT_EQ(heard[1].error, "busy");

    // An empty listener takes the handler off the channel. The next call then finds nobody and
    // throws, where before it was answered with null.
    ScreenshotService::setActionListener({});
    EXPECT_THROW(runTask(runner.invokeMethod("onAction", QVariantMap{{"action", "copy"}})), MissingPluginException);
}

} // namespace
