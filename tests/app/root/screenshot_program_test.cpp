// Screenshots as a new user meets them, in the program's own window against the local service,
// with a stand-in for the runner's side of the screenshot, tray and window channels on the
// in-process channel bus: it records what the program sends ("configure", "capture") and sends
// the overlay's results ("onAction") with PNG files. The settings page is opened from the
// settings stand-in. With HALVORN_SCREENS_DIR set the page is saved in its states.
#include "tests/app/root/program_fixture.h"

#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/l10n/app_localizations.h"
#include "app/features/settings/presentation/desktop_settings_window.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/chat_selection.h"
#include "app/core/services/screenshot/snap_directives_notifier.h"
#include "app/core/services/screenshot/snap_hotkey.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/presentation/composer/composer_action_menu.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/composer/desktop_input_bar.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/desktop/screenshot/logic/snap_directives_resolved.h"
#include "app/features/desktop/screenshot/presentation/snap_directive_editor.h"
#include "app/features/desktop/screenshot/presentation/snap_settings_desktop.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace testsupport;

namespace {

// Plays the runner against the real program: a handler notes what the program calls on the window,
// tray and screenshot channels, and the tests read that list beside the providers, the widgets and
// the service's stored messages. Overlay results go the other way through sendAction, which
// returns after a short stretch of virtual time, so slower effects are awaited with settleUntil.
// The list is not emptied during a test, so a test counts before a step and compares afterwards.
// The handler has to be in place before startProgram, because the first configuration is sent at
// start.
TEST(ScreenshotProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("ScreenshotProgramTest");
}

// One call as the handler received it. Arguments that are not a map end up as an empty map, so the
// tests can look up keys without checking first.
struct RunnerCall {
    QString channel;
    QString method;
    QVariantMap args;
};

class ScreenshotProgramTest : public ProgramFixture {
protected:
    // Runs before the test body calls startProgram, so the program finds the test's messenger from
    // its first channel call on.
    void SetUp() override
    {
        ProgramFixture::SetUp();
        // A skip in the base set-up only returns from that function. Without this check the rest
        // would still run for a skipped test.
        if (IsSkipped()) return;
        // The application keeps the bus until its process ends.
        link = new ChannelLink;
        // The program talks through the app end of the link; the test keeps the runner end, both
        // to answer calls and to send results.
        setRunnerMessenger(&link->app());
        for (const QString& channel : {NativeChannelNames::window, NativeChannelNames::tray, NativeChannelNames::screenshot})
            MethodChannel(&link->runner(), channel).setMethodCallHandler([this, channel](MethodCall call) -> Task<MethodReply> {
                // The lambda holds its own copy of the channel name, since the loop variable is
                // gone by the time a call arrives.
                calls.append({channel, call.method, call.arguments.toMap()});
                // The tray has a "configure" as well, so the method name alone is not enough to
                // choose the reply.
                const bool configure = channel == NativeChannelNames::screenshot && call.method == QStringLiteral("configure");
                // The flag is read at every call, so a test can set it to false halfway and have
                // the next configuration report a refused shortcut. The other calls get an empty
                // reply.
                co_return MethodResult::success(configure ? QVariant(hotkeyAccepted) : QVariant());
            });
    }

    // Keeps the order of arrival, so last() is the newest call and the size is a running count
    // since set-up. The list may be empty, and last() must not be called on it then.
    QList<QVariantMap> argsOf(const QString& channel, const QString& method) const
    {
        QList<QVariantMap> out;
        for (const RunnerCall& c : calls)
            if (c.channel == channel && c.method == method) out << c.args;
        return out;
    }
    int raises() const { return int(argsOf(NativeChannelNames::window, "showMainWindow").size()); }
    // Counts the overlay's configurations only; the tray's go by the same method name on another
    // channel.
    qsizetype configures() const { return argsOf(NativeChannelNames::screenshot, "configure").size(); }
    // The configurations the overlay got since `before`, once the program has gone quiet.
    qsizetype configuresSince(qsizetype before)
    {
        // A second, unwanted configuration could come a little after the first, so the count is
        // read only after about a second of virtual time. That is what makes an expected 1 or 0
        // mean something.
        pass(1'000);
        return configures() - before;
    }
    // Gives an empty map before the first configuration, so it can be polled at any time: a
    // missing number then reads as 0 and a missing text as empty.
    QVariantMap lastConfigure() const
    {
        const QList<QVariantMap> all = argsOf(NativeChannelNames::screenshot, "configure");
        return all.isEmpty() ? QVariantMap() : all.last();
    }
    // The overlay's result, as the runner sends it.
    void sendAction(const QString& action, const QString& path = {}, const QString& directiveId = {}, const QString& error = {})
    {
        // Path and directive id are in the map even when empty, while "error" is there only when
        // the overlay reports one.
        QVariantMap args{{"action", action}, {"path", path}, {"directiveId", directiveId}};
        if (!error.isEmpty()) args.insert("error", error);
        runTask(MethodChannel(&link->runner(), NativeChannelNames::screenshot).invokeMethod("onAction", args));
        // Ten steps of 16 ms, enough for quick reactions only. Whatever waits for the window, the
        // service or a file needs a settleUntil after this call.
        pass(160);
    }
    // Lets the event loop and virtual time run on for a while.
    void pass(int64_t virtualMs)
    {
        // Time moves in steps with events handled after each one, so timers and animations run in
        // turn instead of all at one jump. The length is rounded up to whole steps: 500 ms becomes
        // 32 steps, or 512 ms.
        for (int64_t moved = 0; moved < virtualMs; moved += 16) {
            clock.advance(16);
            QCoreApplication::processEvents();
        }
        // One more round for events that were posted while the last step was handled.
        QCoreApplication::processEvents();
    }
    // Writes a real, decodable picture into the test's home and returns its path. EXPECT is used
    // because ASSERT does not compile in a function that returns a value.
    QString png(const QString& name, int width = 40, int height = 30)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(0x33, 0x99, 0xCC));
        const QString path = home.file(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QString undecodable(const QString& name)
    {
        const QString path = home.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The first four bytes are those of a PNG, the rest is not, so the file exists and can be
        // read as bytes but yields no picture size. It is closed when the function returns, before
        // the path is used.
        f.write("\x89PNG not really");
        return path;
    }
    // The tests read an empty string as no notice showing.
    QString snack() const { return testsupport::shownSnack(window()); }
    void clearSnacks()
    {
        // Deletes the bars at once instead of waiting for them to leave, so the next check cannot
        // match an old notice. The loop walks a list made beforehand, which the deletions do not
        // change.
        for (auto* bar : window().findChildren<AppSnackBar*>()) delete bar;
    }
    QList<DesktopModalSheet*> sheets() const { return DesktopModalSheet::openIn(&window()); }
    // The sheets, and the settings window, as Escape closes it.
    void closeSheets()
    {
        // The list is a copy, so sheets may leave the window while the loop is still running.
        for (DesktopModalSheet* sheet : sheets()) sheet->closeWith();
        settleUntil([&] { return sheets().isEmpty(); });
        // The settings window is not among the sheets and is closed by its own key press, after
        // them. When it is not open there is nothing more to do.
        if (DesktopSettingsWindow* settings = DesktopSettingsWindow::openIn(&window())) {
            QTest::keyClick(settings, Qt::Key_Escape);
            settleUntil([&] { return DesktopSettingsWindow::openIn(&window()) == nullptr; });
        }
    }
    // The first contact of the signed-in user that `which` picks; the list is asked again until
    // it is there.
    std::optional<Friendship> contact(const std::function<bool(const Friendship&)>& which)
    {
        // Stays empty when the wait runs out; the result of settleUntil is not used, and the
        // caller decides whether that is a failure.
        std::optional<Friendship> found;
        // Counts the polls without a match, so the list is loaded again at the 120th, the 240th
        // and so on, which leaves a running load time to finish.
        int frames = 0;
        settleUntil([&] {
            const AsyncValue<FriendList> friends = scope().read(friendsProvider);
            // Null while the friends have no value yet, in which case the next poll looks again.
            if (const FriendList* list = friends.valueOrNull())
                for (const Friendship& f : *list)
                    if (which(f)) found = f;
            // A newer load supersedes a running one: ask again only now and then.
            if (!found && ++frames % 120 == 0) fireAndForget("test.friends", scope().read(friendsProvider.notifier)->load());
            return found.has_value();
        });
        return found;
    }
    // The demo agent as the friends list holds it.
    Friendship demoAgent()
    {
        const std::optional<Friendship> found = contact([](const Friendship& f) { return f.type == "agent" && f.displayName() == "Demo Agent"; });
        EXPECT_TRUE(found) << "the demo agent is not among Ada's contacts";
        // After a failed lookup the test goes on with an empty Friendship, as EXPECT does not stop
        // it; value_or avoids reading an empty optional.
        return found.value_or(Friendship{});
    }
    // Through the overlay's "Manage screenshot actions…", which opens the settings window on
    // its agent tools.
    SnapSettingsDesktop* openSettingsPage()
    {
        sendAction("manage");
        SnapSettingsDesktop* page = nullptr;
        // The page stays null when the wait runs out, which is why callers check it before use.
        EXPECT_TRUE(settleUntil([&] { return (page = visible<SnapSettingsDesktop>()) != nullptr; }));
        pass(100);
        return page;
    }
    // The click goes to the row's ink, the part of the row that takes it. The keys that follow go
    // to whichever widget has the focus afterwards.
    void clickHotkeyRow(SnapSettingsDesktop* page) { QTest::mouseClick(page->hotkeyRow()->ink(), Qt::LeftButton); }
    QStringList rowTexts(SnapSettingsDesktop* page, const QString& part) const
    {
        QStringList out;
        for (QWidget* row : page->directiveRows()) {
            auto* label = row->findChild<QLabel*>(part);
            // QLabel::text is not virtual, so a OneLineLabel has to be asked through its own type.
            auto* oneLine = qobject_cast<OneLineLabel*>(label);
            out << (oneLine ? oneLine->text() : label ? label->text() : QStringLiteral("<none>"));
        }
        return out;
    }
    AppButton* dialogButton(const QString& text) const
    {
        // Looks at the topmost modal only and returns null when that is no dialog or lacks the
        // button, so it can be polled while the dialog is still opening.
        ModalRoute* top = ModalRoute::topOf(&window());
        auto* frame = top ? qobject_cast<AppDialogFrame*>(top->content()) : nullptr;
        if (!frame) return nullptr;
        for (AppButton* b : frame->actionBar()->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }
    // The conversation's messages as the service stored them.
    std::vector<Json> frames(const QString& chatId) const { return service->storedFrames(chatId); }
    QString chatIdTitled(const QString& title)
    {
        // A chat matches by its own title or by its peer's nickname, which is how "Ben Demo" is
        // found. The id is empty when the wait runs out, so callers that depend on it check.
        QString id;
        settleUntil([&] {
            for (const Chat& chat : scope().read(chatListProvider).items)
                if (chat.title == title || (chat.peer && chat.peer->nickname == title)) id = chat.id;
            return !id.isEmpty();
        });
        return id;
    }

    // Set in SetUp and not deleted here, since the application still holds its messenger when the
    // fixture goes.
    ChannelLink* link = nullptr;
    // Calls of all three channels in one list, in the order they came.
    QList<RunnerCall> calls;
    // The answer to the next overlay configuration: whether the shortcut could be taken.
    bool hotkeyAccepted = true;
};

// One path from start to end, where each stage needs the one before: the recorded shortcut, the
// action saved in the editor, its id read from the row, and the overlay result that names this id.
TEST_F(ScreenshotProgramTest, AShortcutAndAScreenshotActionSetOnThePageSendTheCaptureToTheAgentsChat)
{
    startProgram();
    signIn(kDemoPhoneA);
    ASSERT_TRUE(settleUntil([&] { return !lastConfigure().isEmpty(); })) << "the overlay is configured at start";
    const QVariantMap first = lastConfigure();
    // 83 is the code of the letter S, as the tray's text for the same shortcut shows below.
    EXPECT_EQ(first.value("hotkeyKey").toInt(), 83);
    // The modifiers are bits: Alt 1, Ctrl 2, Shift 4. Alt+Shift is 1 + 4 = 5, Ctrl+Shift is 2 + 4
    // = 6, and Alt alone, used further down, is 1.
    EXPECT_EQ(first.value("hotkeyModifiers").toInt(), 5);
    EXPECT_EQ(first.value("labelAddDirective").toString(), "＋ Add screenshot action");
    // The exact number of entries, 21, so a text or setting added to the configuration or dropped
    // from it fails here until this sum is changed too.
    EXPECT_EQ(first.size(), 18 + 3);
    EXPECT_EQ(argsOf(NativeChannelNames::tray, "configure").last().value("screenshotShortcut").toString(), "Alt+Shift+S");
    const Friendship agent = demoAgent();

    SnapSettingsDesktop* page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->hotkeyText(), "Alt+Shift+S");
    EXPECT_NE(page->findChild<QWidget*>("snap-directive-empty"), nullptr);
    EXPECT_TRUE(page->directiveRows().isEmpty());
    saveScreen("screenshot-settings-empty");

    // Recording: modifiers alone, a key alone and keys a shortcut cannot end in keep it going.
    clickHotkeyRow(page);
    ASSERT_TRUE(page->recording());
    EXPECT_EQ(page->hotkeyText(), "Press a new shortcut…");
    saveScreen("screenshot-settings-recording");
    // In turn a modifier alone, a letter without a modifier, and three keys that are refused even
    // with Ctrl. F12 is accepted with Alt in another test, so the accepted function keys end
    // between F12 and F13.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> ignored[] = {
        {Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_S, Qt::NoModifier},       {Qt::Key_Space, Qt::ControlModifier},
        {Qt::Key_Tab, Qt::ControlModifier},     {Qt::Key_F13, Qt::ControlModifier},
    };
    for (const auto& [key, modifiers] : ignored) {
        // Keys go to the focused widget, as they would from a keyboard, so this also needs the
        // click on the row to have moved the focus.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        EXPECT_TRUE(page->recording()) << key;
    }
    // The fields are modifiers first, then key. The five refused presses have left the default in
    // place.
    EXPECT_EQ(scope().read(snapHotkeyProvider), (SnapHotkey{5, 83}));
    // The tray was configured at start already, so only a count taken before the key press can
    // show that it was told again.
    const qsizetype traysBefore = argsOf(NativeChannelNames::tray, "configure").size();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    // 65 is the letter A. Waiting for the overlay's configuration covers the whole way from the
    // key press through the stored shortcut to the channel.
    ASSERT_TRUE(settleUntil([&] { return lastConfigure().value("hotkeyKey").toInt() == 65; }));
    EXPECT_FALSE(page->recording());
    // Looked up again, because the page may have been rebuilt after the change and the old pointer
    // could then dangle.
    page = visible<SnapSettingsDesktop>();
    EXPECT_EQ(page->hotkeyText(), "Ctrl+Shift+A");
    EXPECT_EQ(lastConfigure().value("hotkeyModifiers").toInt(), 6);
    ASSERT_GT(argsOf(NativeChannelNames::tray, "configure").size(), traysBefore);
    // The tray gets the shortcut twice, as text for display and as the two numbers.
    const QVariantMap tray = argsOf(NativeChannelNames::tray, "configure").last();
    EXPECT_EQ(tray.value("screenshotShortcut").toString(), "Ctrl+Shift+A");
    EXPECT_EQ(tray.value("screenshotHotkeyKey").toInt(), 65);
    EXPECT_EQ(tray.value("screenshotHotkeyModifiers").toInt(), 6);
    // Escape ends a recording and keeps the shortcut; a key after it changes nothing.
    clickHotkeyRow(page);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(page->recording());
    // Ctrl+Alt+B would make a valid shortcut, so it would be stored if the recording were still
    // on.
    QTest::keyClick(page, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(scope().read(snapHotkeyProvider), (SnapHotkey{6, 65}));
    EXPECT_EQ(visible<SnapSettingsDesktop>()->hotkeyText(), "Ctrl+Shift+A");

    // The editor: the agent contacts after "Choose an agent", Save only with all three.
    page = visible<SnapSettingsDesktop>();
    QTest::mouseClick(qobject_cast<PanelActionRow*>(page->findChild<QWidget*>("snap-directive-add"))->ink(), Qt::LeftButton);
    SnapDirectiveEditor* editor = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (editor = visible<SnapDirectiveEditor>()) != nullptr; }));
    // A new form has neither agent nor name nor task yet.
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    // The contacts load again once the database is open; the form's choices follow them.
    ASSERT_TRUE(settleUntil([&] { return !snapAgentContacts(scope()).isEmpty() && editor->agentRow()->button()->isVisible(); }));
    editor->agentRow()->open();
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; }));
    QStringList labels;
    for (ContextMenuRow* r : menu->rows()) labels << r->item().label;
    // The placeholder and at least one agent. The first entry is dropped below, because it is not
    // part of the sorted names.
    ASSERT_GE(labels.size(), 2);
    EXPECT_EQ(labels[0], "Choose an agent");
    EXPECT_TRUE(labels.contains("Demo Agent"));
    QStringList agents = labels.mid(1);
    QStringList sorted = agents;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(agents, sorted) << "by display name";
    for (ContextMenuRow* r : menu->rows())
        if (r->item().label == "Demo Agent") QTest::mouseClick(r, Qt::LeftButton);
    // Waits for both, the menu gone and the choice taken over, before the keys are typed into the
    // form.
    ASSERT_TRUE(settleUntil([&] { return openDesktopContextMenu(&window()) == nullptr && editor->agentId() == agent.id; }));
    QTest::keyClicks(editor->nameField(), "Explain this one please");
    // 23 characters are typed and the field stops at its limit. With the limit of twelve that the
    // emoji test counts, "Explain this" is what remains.
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor->nameField())->text().size(), SnapDirectiveEditor::kNameMaxLength);
    qobject_cast<QLineEdit*>(editor->nameField())->setText(QString());
    // The spaces around the name are kept while typing and cut on saving: the overlay receives
    // "Explain" below.
    QTest::keyClicks(editor->nameField(), " Explain ");
    QTest::keyClicks(editor->taskField(), "   ");
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "a task of spaces";
    // The three spaces typed before are still there, so the field holds "   What is wrong here?"
    // and saving has to trim it.
    QTest::keyClicks(editor->taskField(), "What is wrong here?");
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    saveScreen("screenshot-directive-editor");
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] {
        page = visible<SnapSettingsDesktop>();
        return !visible<SnapDirectiveEditor>() && page && page->directiveRows().size() == 1;
    }));
    EXPECT_EQ(rowTexts(page, "snap-directive-detail"), QStringList{"Send to Demo Agent ·「What is wrong here?」"}) << "stored trimmed";
    // The overlay knows an action by this id only, so it is read from the row and sent back with
    // the capture.
    const QString directiveId = page->directiveRows()[0]->property("directiveId").toString();
    ASSERT_TRUE(settleUntil([&] { return !lastConfigure().value("directives").toList().isEmpty(); }));
    // Compares whole maps, so an extra or missing key fails as well. The overlay gets the agent's
    // display name, not its id.
    EXPECT_EQ(lastConfigure().value("directives").toList(),
              (QVariantList{QVariantMap{{"id", directiveId}, {"name", "Explain"}, {"agent", "Demo Agent"}, {"caption", "What is wrong here?"}}}));
    closeSheets();

    // The overlay fires it: the agent's conversation opens and receives the image with its task.
    go(app_paths::chat);
    const int raisedBefore = raises();
    // 64 by 48 instead of the helper's default 40 by 30, so the width looked for in the message
    // belongs to this picture.
    sendAction("directive", png("halvorn-snap-1.png", 64, 48), directiveId);
    QString chatId;
    // The conversation may not be in the list before the first message, so it is looked up by the
    // agent's id in every round. Reading the service's stored messages shows that the picture
    // arrived, not merely that it was displayed.
    ASSERT_TRUE(settleUntil([&] {
        for (const Chat& chat : scope().read(chatListProvider).items)
            if (chat.peer && chat.peer->id == agent.id) chatId = chat.id;
        if (chatId.isEmpty()) return false;
        for (const Json& f : frames(chatId))
            if (f.dump().find("What is wrong here?") != std::string::npos) return true;
        return false;
    })) << "the agent's chat got no image";
    EXPECT_GT(raises(), raisedBefore);
    std::string sent;
    for (const Json& f : frames(chatId))
        if (f.dump().find("What is wrong here?") != std::string::npos) sent = f.dump();
    EXPECT_NE(sent.find("image"), std::string::npos) << sent;
    EXPECT_NE(sent.find("64"), std::string::npos) << "with its width: " << sent;
    // An open conversation is either the wide layout's selection or part of the location, so
    // either one counts.
    const std::optional<ChatSelection> shown = scope().read(selectedChatProvider);
    EXPECT_TRUE((shown && shown->sessionId == chatId) || router().path().contains(chatId)) << "the conversation is open";
    saveScreen("screenshot-directive-sent");
}

// A shortcut typed on the X server's keyboard, as a user types it: Ctrl+Shift+1 arrives as the
// shifted "!", and is recorded by its key cap, 1. A name of emoji counts each as one character.
TEST_F(ScreenshotProgramTest, ARealCtrlShiftDigitIsRecordedByItsKeyCapAndANameCountsWhatIsSeen)
{
    startProgram();
    signIn(kDemoPhoneA);
    SnapSettingsDesktop* page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    clickHotkeyRow(page);
    ASSERT_TRUE(page->recording());
    // Runs the xdotool program and waits up to 30 seconds. The result is false when it cannot
    // start, takes longer or ends with a code other than 0.
    const auto xdotool = [](const QStringList& args) {
        QProcess run;
        run.start(QStringLiteral("xdotool"), args);
        return run.waitForFinished(30'000) && run.exitCode() == 0;
    };
    // The keys go to whichever window has the X focus; --sync makes the command wait until that is
    // ours, otherwise the next one could type elsewhere.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(window().winId())}));
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+1"}));
    // 6 is Ctrl+Shift and 49 is the digit 1. The character that arrives, "!", would have been 33.
    ASSERT_TRUE(settleUntil([&] { return snapHotkeyOf(scope()) == SnapHotkey{6, 49}; }))
        << snapHotkeyOf(scope()).modifiers << " " << snapHotkeyOf(scope()).key;
    EXPECT_EQ(visible<SnapSettingsDesktop>()->hotkeyText(), "Ctrl+Shift+1");
    EXPECT_FALSE(visible<SnapSettingsDesktop>()->recording());

    // Twelve emoji fit the name, the thirteenth is refused; a family of four code points joined is one.
    page = visible<SnapSettingsDesktop>();
    QTest::mouseClick(qobject_cast<PanelActionRow*>(page->findChild<QWidget*>("snap-directive-add"))->ink(), Qt::LeftButton);
    SnapDirectiveEditor* editor = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (editor = visible<SnapDirectiveEditor>()) != nullptr; }));
    auto* name = qobject_cast<QLineEdit*>(editor->nameField());
    name->setFocus();
    // Typed as an input method commits it: one key event carrying the whole character.
    const auto typeCharacter = [&](const QString& text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(name, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(name, &release);
    };
    // Three emoji held together by two joiners: 2 + 1 + 2 + 1 + 2 = 8 UTF-16 units that count as
    // one character of the name.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    typeCharacter(family);
    // With the family already in the field these twelve make thirteen, so the last one must not
    // get in.
    for (int i = 0; i < 12; ++i) typeCharacter(QStringLiteral("\U0001F4F7"));
    QString expected = family;
    for (int i = 0; i < 11; ++i) expected += QStringLiteral("\U0001F4F7");
    // The family and eleven emoji are 12 characters but 8 + 22 = 30 UTF-16 units, so a limit on
    // the string's size would have cut the name much earlier.
    EXPECT_EQ(name->text(), expected) << name->text().size() << " UTF-16 units";
}

// Sends the results one after another to the same running program. Notices, staged files, the open
// conversation and the window's width carry over, so the steps cannot be reordered freely.
TEST_F(ScreenshotProgramTest, TheOverlaysResultsReachTheirPlacesAndOthersDoNothing)
{
    startProgram();
    signIn(kDemoPhoneA);
    ASSERT_TRUE(settleUntil([&] { return !lastConfigure().isEmpty(); }));

    // Nothing: dismissed, empty, unknown, and the ones that need a file without one.
    const QString before = router().path();
    for (const QString action : {"cancel", "", "zoom", "sendTo", "save", "sendToCurrent", "directive"}) {
        // Sent without a path, so the actions that work on a file have none and must stop before
        // they raise the window.
        sendAction(action);
        EXPECT_EQ(snack(), "") << action.toStdString();
        EXPECT_TRUE(sheets().isEmpty()) << action.toStdString();
        EXPECT_EQ(raises(), 0) << action.toStdString();
        EXPECT_EQ(router().path(), before) << action.toStdString();
    }
    // This time the file exists and the missing conversation alone is what stops it.
    sendAction("sendToCurrent", png("no-chat.png"));
    EXPECT_EQ(raises(), 0) << "no conversation open";

    // Copy: a notice, the window left where it is.
    sendAction("copy");
    EXPECT_EQ(snack(), "Screenshot copied");
    clearSnacks();
    // The same action with an error text gives the failure notice instead of the success one.
    sendAction("copy", {}, {}, "clipboard busy");
    EXPECT_EQ(snack(), appL10n().copyFailedClipboardBusy());
    clearSnacks();
    EXPECT_EQ(raises(), 0);

    // The composer's action: its row names the shortcut, a click asks for a capture for this chat.
    ASSERT_TRUE(settleUntil([&] { return clickChatListRow([](const ChatListRow& row) { return row.title == QStringLiteral("Files tour"); }); }));
    DesktopComposer* composer = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (composer = visible<DesktopComposer>()) != nullptr; }));
    // The menu opens at a point given in screen coordinates, 80 pixels in from the bar's right
    // edge at its top.
    ComposerActionMenu* menu = composer->bar()->showActionMenu(composer->bar()->mapToGlobal(QPoint(composer->bar()->width() - 80, 0)));
    ASSERT_NE(menu, nullptr);
    QWidget* shotRow = nullptr;
    // Rows are told apart by their "label" property, since the visible labels in a row also
    // include the shortcut.
    for (QWidget* w : menu->findChildren<QWidget*>("composer-menu-row"))
        if (w->property("label") == "Screenshot") shotRow = w;
    ASSERT_NE(shotRow, nullptr);
    QStringList texts;
    for (QLabel* l : shotRow->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Alt+Shift+S")) << texts.join("|").toStdString();
    // The menu has to be fully shown before the picture is saved and the row is clicked.
    ASSERT_TRUE(settleUntil([&] { return menu->openProgress() >= 1; })) << "faded in";
    saveScreen("screenshot-composer-menu");
    QTest::mouseClick(shotRow, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !argsOf(NativeChannelNames::screenshot, "capture").isEmpty(); }));
    // The flag tells the overlay that the capture is meant for this chat; the result then comes
    // back as the "sendToCurrent" action used below.
    EXPECT_EQ(argsOf(NativeChannelNames::screenshot, "capture").last(), (QVariantMap{{"sendToCurrent", true}}));

    // "Add to this chat": staged in the open conversation's composer, up to the cap with its notice.
    const QString chatId = chatIdTitled("Files tour");
    const QString shot = png("halvorn-snap-2.png");
    sendAction("sendToCurrent", shot);
    ASSERT_TRUE(settleUntil([&] { return !scope().read(chatComposerAttachmentDraftProvider(chatId)).isEmpty(); }));
    // The draft refers to the capture's own path, not to a copy.
    EXPECT_EQ(scope().read(chatComposerAttachmentDraftProvider(chatId)).last().path, shot);
    EXPECT_GE(raises(), 1);
    // Each result is staged once the window is raised, which may take longer than the pass
    // after sending it: wait for the staging, not for a fixed while.
    for (int i = 0; i < 9; ++i) sendAction("sendToCurrent", shot);
    // One staged before and nine now make ten. The same file counts each time, as repeated paths
    // are not merged.
    EXPECT_TRUE(settleUntil([&] { return scope().read(chatComposerAttachmentDraftProvider(chatId)).size() == 10; }));
    // Exactly ten is still allowed without a notice; only the eleventh brings it.
    EXPECT_EQ(snack(), "");
    sendAction("sendToCurrent", shot);
    EXPECT_TRUE(settleUntil([&] { return snack() == appL10n().chatAttachmentCapNotice(10); })) << snack().toStdString();
    EXPECT_EQ(scope().read(chatComposerAttachmentDraftProvider(chatId)).size(), 10);
    clearSnacks();

    // Off the conversation tab the wide layout's kept selection is not the conversation shown.
    switchPrimaryTabByPath(router(), app_paths::contacts);
    ASSERT_TRUE(settleUntil([&] { return router().path() == app_paths::contacts; }));
    // The selection has to be still there, or the next step would only show the case without any
    // conversation.
    ASSERT_TRUE(scope().read(selectedChatProvider).has_value());
    sendAction("sendToCurrent", png("halvorn-snap-off-tab.png"));
    EXPECT_EQ(scope().read(chatComposerAttachmentDraftProvider(chatId)).size(), 10);
    // Below 720 the conversation shown is the one the location names.
    const QString benChat = chatIdTitled("Ben Demo");
    ASSERT_FALSE(benChat.isEmpty());
    // Clears the wide layout's selection, so the conversation can come from the location alone.
    scope().read(selectedChatProvider.notifier)->setState(std::nullopt);
    window().resize(600, 800);
    go(chatRoomLocation(benChat, false, false, "Ben Demo", QString()));
    const QString narrowShot = png("halvorn-snap-narrow.png");
    sendAction("sendToCurrent", narrowShot);
    ASSERT_TRUE(settleUntil([&] { return !scope().read(chatComposerAttachmentDraftProvider(benChat)).isEmpty(); }))
        << router().path().toStdString();
    EXPECT_EQ(scope().read(chatComposerAttachmentDraftProvider(benChat)).last().path, narrowShot);
    // Back to the wide layout, which the remaining steps run in.
    window().resize(1200, 800);
    go(app_paths::chat);

    // "Send to…": the forward picker over the raised window.
    const int raisedBeforeForward = raises();
    sendAction("sendTo", png("halvorn-snap-3.png"));
    ASSERT_TRUE(settleUntil([&] { return !sheets().isEmpty(); })) << "no forward picker";
    EXPECT_GT(raises(), raisedBeforeForward);
    saveScreen("screenshot-send-to");
    closeSheets();

    // "Save": in the downloads under the capture's name, the page shown with every kind, the file picked out.
    sendAction("save", png("halvorn-snap-4.png"));
    // The page and the file to point out are set separately, so both are awaited before the path
    // is read.
    ASSERT_TRUE(settleUntil([&] { return router().path() == app_paths::downloads && !scope().read(downloadLocateProvider).path.isEmpty(); }));
    const QString saved = scope().read(downloadLocateProvider).path;
    EXPECT_TRUE(QFile::exists(saved));
    // The saved name is built from date and time, eight digits and six, and takes nothing from the
    // capture's own file name.
    EXPECT_TRUE(QRegularExpression("^Screenshot-\\d{8}-\\d{6}\\.png$").match(QFileInfo(saved).fileName()).hasMatch()) << saved.toStdString();
    // With a narrower filter the saved file could be missing from the list that is meant to show
    // it.
    EXPECT_EQ(scope().read(downloadFilterProvider), DownloadCategory::all);
    saveScreen("screenshot-saved");

    // A capture that vanished before it was saved.
    clearSnacks();
    // The path is not empty, so the action does not stop at the check for a missing file and gets
    // as far as the failed save.
    sendAction("save", home.file("vanished.png"));
    EXPECT_TRUE(settleUntil([&] { return snack() == "Couldn’t save"; })) << snack().toStdString();

    // "Manage…" and "＋ Add…": the settings page over the raised window.
    for (const QString action : {"manage", "addDirective"}) {
        sendAction(action);
        ASSERT_TRUE(settleUntil([&] { return visible<SnapSettingsDesktop>() != nullptr; })) << action.toStdString();
        // Closed in each round, so the second one proves that its own action opened the page and
        // does not find the first one's.
        closeSheets();
    }

    // A language switch sends the overlay its texts again.
    runTask(scope().read(localeProvider.notifier)->setLocale(LocalePref::es));
    // The texts travel inside the configuration, so the whole of it is sent again when the
    // language changes.
    ASSERT_TRUE(settleUntil([&] { return lastConfigure().value("labelSave").toString() == "Guardar"; }));
    EXPECT_EQ(lastConfigure().value("labelCancel").toString(), appL10n().commonCancel());
    runTask(scope().read(localeProvider.notifier)->setLocale(LocalePref::en));
}

TEST_F(ScreenshotProgramTest, ADirectiveSendsUndecodableFilesWithoutSizeAndDeletedOrFailingOnesAreHandled)
{
    startProgram();
    signIn(kDemoPhoneA);
    const Friendship agent = demoAgent();
    // The actions are added through the notifier, past the editor, which would offer only agents
    // from the contacts.
    auto directives = scope().read(snapDirectivesProvider.notifier);
    directives->add("Odd", agent.id, "  odd file  ");
    directives->add("Nobody", "usr_01NOBODYNOBODYNOBODYNOBODY", "lost");
    // A copy in the order of adding, so the id of the first action is still at hand after its
    // removal.
    const QList<SnapDirective> made = directives->state();
    ASSERT_EQ(made.size(), 2);

    sendAction("directive", undecodable("halvorn-snap-5.png"), made[0].id);
    QString chatId;
    std::string sent;
    ASSERT_TRUE(settleUntil([&] {
        for (const Chat& chat : scope().read(chatListProvider).items)
            if (chat.peer && chat.peer->id == agent.id) chatId = chat.id;
        if (!chatId.isEmpty())
            for (const Json& f : frames(chatId))
                if (f.dump().find("odd file") != std::string::npos) sent = f.dump();
        return !sent.empty();
    }));
    // No size could be read from the file, so the message carries no width at all and is sent
    // nevertheless.
    EXPECT_EQ(sent.find("\"width\""), std::string::npos) << sent;
    EXPECT_EQ(sent.find("  odd file"), std::string::npos) << "the caption trimmed: " << sent;

    clearSnacks();
    // Counted before the removal, as the chat already holds the message sent above.
    const size_t count = frames(chatId).size();
    directives->remove(made[0].id);
    sendAction("directive", png("halvorn-snap-6.png"), made[0].id);
    // Something that must not happen cannot be awaited, so the program gets half a second of
    // virtual time to send it by mistake.
    pass(500);
    EXPECT_EQ(frames(chatId).size(), count) << "a deleted action sends nothing";
    EXPECT_EQ(snack(), "");

    // This action still exists but its agent is not among the contacts, so the user is told, while
    // the removed action above ends silently.
    sendAction("directive", png("halvorn-snap-7.png"), made[1].id);
    EXPECT_TRUE(settleUntil([&] { return snack() == "Couldn’t send"; })) << snack().toStdString();
}

// Three actions serve the whole test: the middle one is bound to an agent that is not in the
// contacts, and the last has no task. Later steps depend on the order the earlier ones leave
// behind.
TEST_F(ScreenshotProgramTest, ThePageMarksUnavailableActionsRevealsRowButtonsOnHoverReordersAndDeletesAfterAsking)
{
    startProgram();
    signIn(kDemoPhoneA);
    const Friendship agent = demoAgent();
    auto directives = scope().read(snapDirectivesProvider.notifier);
    directives->add("Explain", agent.id, "What is wrong here?");
    directives->add("Gone", "usr_01GONEGONEGONEGONEGONEGONE", "Old task");
    directives->add("Translate", agent.id, "");

    SnapSettingsDesktop* page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->directiveRows().size(), 3);
    EXPECT_EQ(rowTexts(page, "snap-directive-name"), (QStringList{"Explain", "Gone", "Translate"}));
    // The rows follow the friends list as it (re)loads with the account.
    const QStringList details{"Send to Demo Agent ·「What is wrong here?」", "The agent it was bound to no longer exists", "Send to Demo Agent"};
    EXPECT_TRUE(settleUntil([&] { return (page = visible<SnapSettingsDesktop>()) && rowTexts(page, "snap-directive-detail") == details; }))
        << rowTexts(page, "snap-directive-detail").join(" | ").toStdString();
    EXPECT_EQ(rowTexts(page, "snap-directive-invalid"), (QStringList{"<none>", "Unavailable", "<none>"}));
    EXPECT_NE(page->findChild<QWidget*>("snap-directives-hint"), nullptr);
    saveScreen("screenshot-settings-actions");
    // Sheets take the theme they open in.
    closeSheets();
    // The mode changes while the page is closed, so that the page opened next is built with it.
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    ASSERT_NE(openSettingsPage(), nullptr);
    saveScreen("screenshot-settings-actions-dark");
    closeSheets();
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::light));
    page = openSettingsPage();
    ASSERT_NE(page, nullptr);

    // Edit and delete are hidden and inert until the pointer is over the row. The rows may be
    // built again meanwhile (the contacts coming in): each look takes the first row shown now.
    const auto firstRowActions = [&]() -> QWidget* {
        // Also sets the test's own page variable, so the code after a call works with the page
        // shown now.
        page = visible<SnapSettingsDesktop>();
        return page && !page->directiveRows().isEmpty() ? page->directiveRows()[0]->findChild<QWidget*>("snap-directive-actions")
                                                        : nullptr;
    };
    const auto opacityOf = [](QWidget* actions) {
        auto* fade = actions ? qobject_cast<QGraphicsOpacityEffect*>(actions->graphicsEffect()) : nullptr;
        // A missing widget or effect gives -1, which equals neither the hidden 0 nor the shown 1,
        // so it cannot pass for either.
        return fade ? fade->opacity() : -1.0;
    };
    QWidget* actions = firstRowActions();
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(actions->isEnabled());
    EXPECT_EQ(opacityOf(actions), 0.0);
    bool shown = false;
    // Rows rebuilt under a resting pointer may miss it, so the pointer is moved again onto the
    // first row of the moment, up to five times with four seconds each.
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        QWidget* hovered = page->directiveRows()[0];
        QTest::mouseMove(hovered, QPoint(hovered->width() / 2, hovered->height() / 2));
        shown = spinUntil([&] { return opacityOf(firstRowActions()) == 1.0; }, 4'000);
    }
    ASSERT_TRUE(shown) << "faded in";
    EXPECT_TRUE(firstRowActions()->isEnabled());
    // Moving to the shortcut's row takes the pointer off the action's row, which starts the
    // fade-out.
    QTest::mouseMove(page->hotkeyRow(), QPoint(10, 10));
    ASSERT_TRUE(spinUntil([&] { return opacityOf(firstRowActions()) == 0.0; }, 10'000)) << "faded out";
    EXPECT_FALSE(firstRowActions()->isEnabled());
    QWidget* row = page->directiveRows()[0];

    // Dragging the first row by its grip two rows down puts it last and tells the overlay, once.
    const qsizetype pushes = configures();
    QWidget* grip = row->findChild<QWidget*>("snap-directive-grip");
    // The mouse events are sent to the row, so the grip's centre is converted into the row's
    // coordinates.
    const QPoint start = grip->mapTo(row, grip->rect().center());
    QTest::mousePress(row, Qt::LeftButton, {}, start);
    // No move comes between press and release, so the target follows from the release point: two
    // row heights below the first row is the third place, and Explain, Gone, Translate becomes
    // Gone, Translate, Explain.
    QTest::mouseRelease(row, Qt::LeftButton, {}, start + QPoint(0, 2 * row->height()));
    ASSERT_TRUE(settleUntil([&] { return (page = visible<SnapSettingsDesktop>()) && rowTexts(page, "snap-directive-name").first() == "Gone"; }));
    EXPECT_EQ(rowTexts(page, "snap-directive-name"), (QStringList{"Gone", "Translate", "Explain"}));
    ASSERT_TRUE(settleUntil([&] { return argsOf(NativeChannelNames::screenshot, "configure").size() > pushes; }));
    QStringList toolbar;
    for (const QVariant& d : lastConfigure().value("directives").toList()) toolbar << d.toMap().value("name").toString();
    EXPECT_EQ(toolbar, (QStringList{"Translate", "Explain"})) << "the unavailable one stays off the toolbar";
    // One drag moves a row past two others but must reach the overlay as a single change.
    EXPECT_EQ(configuresSince(pushes), 1);

    // Delete asks first.
    const auto deleteRow = [&](int index) {
        QWidget* shown = page->directiveRows()[index];
        QTest::mouseMove(shown, QPoint(shown->width() / 2, shown->height() / 2));
        // The buttons are disabled until the row is hovered, and a click on a disabled button has
        // no effect. A failed ASSERT leaves only this lambda, so the checks after each call also
        // show whether the row went away.
        ASSERT_TRUE(spinUntil([&] { return shown->findChild<QWidget*>("snap-directive-actions")->isEnabled(); }, 2000));
        QTest::mouseClick(shown->findChild<QWidget*>("snap-directive-delete"), Qt::LeftButton);
        AppButton* confirm = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (confirm = dialogButton("Delete")) != nullptr; }));
        auto* frame = qobject_cast<AppDialogFrame*>(ModalRoute::topOf(&window())->content());
        EXPECT_EQ(frame->titleLabel()->text(), "Delete this screenshot action?");
        QTest::mouseClick(confirm, Qt::LeftButton);
    };
    // Index 0 is now "Gone", the unavailable action that the drag has put first.
    const qsizetype beforeDelete = configures();
    deleteRow(0);
    ASSERT_TRUE(settleUntil([&] { return (page = visible<SnapSettingsDesktop>()) && page->directiveRows().size() == 2; }));
    EXPECT_EQ(rowTexts(page, "snap-directive-name"), (QStringList{"Translate", "Explain"}));
    EXPECT_EQ(configuresSince(beforeDelete), 0) << "the toolbar never showed the unavailable one: its configuration stands";

    // Edit fills the form with the action and saves it under its id, in its place.
    row = page->directiveRows()[1];
    const QString editedId = row->property("directiveId").toString();
    QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(spinUntil([&] { return row->findChild<QWidget*>("snap-directive-actions")->isEnabled(); }, 2000));
    QTest::mouseClick(row->findChild<QWidget*>("snap-directive-edit"), Qt::LeftButton);
    SnapDirectiveEditor* editor = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (editor = visible<SnapDirectiveEditor>()) != nullptr; }));
    EXPECT_EQ(sheets().last()->controller()->title(), "Edit screenshot action");
    auto* name = qobject_cast<QLineEdit*>(editor->nameField());
    EXPECT_EQ(name->text(), "Explain");
    EXPECT_EQ(editor->agentId(), agent.id);
    // Selects the old name so that the typed one replaces it; the spaces around "Why" are cut on
    // saving.
    name->selectAll();
    QTest::keyClicks(name, "  Why  ");
    const qsizetype beforeEdit = configures();
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !visible<SnapDirectiveEditor>() && (page = visible<SnapSettingsDesktop>()) &&
                                         rowTexts(page, "snap-directive-name") == QStringList{"Translate", "Why"}; }));
    // Same id at the same place: saving an edit changes the action and does not remove and add it.
    EXPECT_EQ(page->directiveRows()[1]->property("directiveId").toString(), editedId);
    EXPECT_TRUE(settleUntil([&] {
        const QVariantList d = lastConfigure().value("directives").toList();
        return d.size() == 2 && d[1].toMap().value("name").toString() == "Why";
    }));
    EXPECT_EQ(configuresSince(beforeEdit), 1);

    // A shortcut another program holds: the warning, and the new text stays.
    hotkeyAccepted = false;
    clearSnacks();
    clickHotkeyRow(page);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12, Qt::AltModifier);
    ASSERT_TRUE(settleUntil([&] { return snack() == "Another app already uses that shortcut"; })) << snack().toStdString();
    EXPECT_EQ(visible<SnapSettingsDesktop>()->hotkeyText(), "Alt+F12");
    // The refusal undoes nothing: Alt+F12 is stored as 1 and 123, where 123 is the shortcut's own
    // code for F12 and not Qt's.
    EXPECT_EQ(snapHotkeyOf(scope()), (SnapHotkey{1, 123}));

    // Deleting one the toolbar shows takes it off there, with one configuration.
    closeSheets();
    page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    const qsizetype beforeSecondDelete = configures();
    // Index 0 is "Translate" by now, which the toolbar does show, so this time one configuration
    // has to follow.
    deleteRow(0);
    ASSERT_TRUE(settleUntil([&] { return (page = visible<SnapSettingsDesktop>()) && page->directiveRows().size() == 1; }));
    EXPECT_EQ(rowTexts(page, "snap-directive-name"), QStringList{"Why"});
    EXPECT_EQ(configuresSince(beforeSecondDelete), 1);
    const QVariantList toolbarLeft = lastConfigure().value("directives").toList();
    ASSERT_EQ(toolbarLeft.size(), 1);
    EXPECT_EQ(toolbarLeft[0].toMap().value("name").toString(), "Why");
}

// The actions and the shortcut belong to this computer, not to the account: signed out and in
// as Ben, who has no such agent, the action is listed as unavailable and leaves the capture
// toolbar while the shortcut stays; back as Ada the action is on the toolbar again.
TEST_F(ScreenshotProgramTest, ActionsAndTheShortcutOutliveAChangeOfAccountAndFollowItsContacts)
{
    startProgram();
    signIn(kDemoPhoneA);
    // Ada's id is kept because her presence among the contacts shows later that the list loaded is
    // Ben's.
    const QString ada = *service->userIdByPhone(kDemoPhoneA);
    const Friendship agent = demoAgent();
    scope().read(snapDirectivesProvider.notifier)->add("Explain", agent.id, "What is wrong here?");
    // Ctrl+Shift+A recorded on the page, which pushes everything to the overlay.
    SnapSettingsDesktop* page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    clickHotkeyRow(page);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(settleUntil([&] {
        // Both conditions look at the same configuration, so the action and the new shortcut have
        // reached the overlay together.
        return lastConfigure().value("directives").toList().size() == 1 && lastConfigure().value("hotkeyKey").toInt() == 65;
    }));
    const QString directiveId = scope().read(snapDirectivesProvider).at(0).id;
    runTask(scope().read(authProvider.notifier)->logout());
    clock.advance(61'000); // the service sends one code a minute
    // Counted after signing out, so a configuration sent before that cannot satisfy the wait
    // below.
    const qsizetype configuresBefore = argsOf(NativeChannelNames::screenshot, "configure").size();
    signIn(kDemoPhoneB);
    // The settings page was left open before signing out and is closed here, so the later look
    // reads a newly opened one.
    closeSheets();
    // Until Ben's contacts are loaded, an empty toolbar could just mean that no contacts are known
    // yet.
    ASSERT_TRUE(contact([&](const Friendship& f) { return f.id == ada; })) << "Ben's contacts never loaded";
    EXPECT_TRUE(settleUntil([&] {
        return argsOf(NativeChannelNames::screenshot, "configure").size() > configuresBefore && lastConfigure().value("directives").toList().isEmpty();
    })) << "the toolbar still offers Ada's agent to Ben";
    EXPECT_EQ(lastConfigure().value("hotkeyKey").toInt(), 65);
    EXPECT_EQ(lastConfigure().value("hotkeyModifiers").toInt(), 6);
    page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->hotkeyText(), "Ctrl+Shift+A");
    EXPECT_TRUE(settleUntil([&] {
        page = visible<SnapSettingsDesktop>();
        return page && rowTexts(page, "snap-directive-invalid") == QStringList{"Unavailable"};
    })) << rowTexts(page, "snap-directive-invalid").join(" | ").toStdString();
    EXPECT_EQ(rowTexts(page, "snap-directive-name"), QStringList{"Explain"});
    EXPECT_EQ(rowTexts(page, "snap-directive-detail"), QStringList{"The agent it was bound to no longer exists"});
    closeSheets();

    runTask(scope().read(authProvider.notifier)->logout());
    // Signing in again needs another code, so the minute has to pass a second time.
    clock.advance(61'000);
    signIn(kDemoPhoneA);
    ASSERT_EQ(demoAgent().id, agent.id) << "Ada's contacts never loaded";
    EXPECT_TRUE(settleUntil([&] {
        const QVariantList shown = lastConfigure().value("directives").toList();
        // The same id as before shows that the stored action came back and was not made anew.
        return shown.size() == 1 && shown.at(0).toMap().value("id").toString() == directiveId;
    })) << "Ada's action is not back on the toolbar";
    EXPECT_EQ(scope().read(snapHotkeyProvider), (SnapHotkey{6, 65}));
}

} // namespace
