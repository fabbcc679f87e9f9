// The desktop shell in a real window against the local service: after a phone sign-in the
// rail switches tabs on clicks (and reloads them), Ctrl+2 and Ctrl+1 switch without the mouse,
// a drag of the list's handle is kept in the preferences, the avatar menu opens, and a link
// handed to a second start reaches the running window. With HALVORN_SCREENS_DIR set, the
// shell's screens are saved there.
#include "platform/prefs/preference_store.h"
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QProcess>
#include <QSize>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class ShellWindowTest : public HalvornWindowTest {};

// Rail geometry: 48 px of space, then 40-px items 8 px apart, centred in the 72-px rail.
constexpr int kRailX = 36;
int railItemY(int index)
{
    return 48 + 8 + 20 + index * 48;
}

TEST_F(ShellWindowTest, RailClicksShortcutsTheHandleTheAvatarMenuAndAForwardedLink)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(1'500);
    saveScreen("shell-chat-empty");

    const size_t friendLoads = fake_.requests("GET", "/v1/friendships").size();
    click(main, kRailX, railItemY(1));
    ASSERT_TRUE(reached("/contacts")) << output_.toStdString();
    EXPECT_TRUE(spinUntil([&] { return fake_.requests("GET", "/v1/friendships").size() > friendLoads; }))
        << "a rail click reloads the tab";
    // The first friend in the stand-in list selects into the pane.
    click(main, 72 + 160, 44 + 12); // below the 44-px column header
    saveScreen("shell-contacts");

    key(main, "ctrl+1");
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    key(main, "ctrl+2");
    ASSERT_TRUE(reached("/contacts")) << output_.toStdString();
    key(main, "ctrl+shift+1");
    pause(500);
    EXPECT_FALSE(output_.endsWith("[router] location /chat\n")) << "Ctrl+Shift+1 switches nothing";
    key(main, "ctrl+1");
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    pause(500);

    // The handle's left edge is on the list's right edge: rail 72, hairline 1, list 320.
    const int handleX = 72 + 1 + 320 + 7;
    x_.xdotool({"mousemove", "--window", main, QString::number(handleX), "300"});
    x_.xdotool({"mousedown", "1"});
    for (int dx = 10; dx <= 60; dx += 10)
        x_.xdotool({"mousemove", "--window", main, QString::number(handleX + dx), "300"});
    x_.xdotool({"mouseup", "1"});
    EXPECT_TRUE(spinUntil([&] {
        return PreferenceStore(prefsFile_).getDouble("desktop.chatListWidth").value_or(0) == 380.0;
    }, 10'000)) << "the dragged width is kept";

    const QSize size = windowSize(main);
    click(main, kRailX, size.height() - 16 - 24);
    saveScreen("shell-avatar-menu");
    key(main, "Escape");

    // A second start hands its link to the running window, which opens the conversation.
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(HALVORN_EXECUTABLE, {"halvorn://u/" + testsupport::kShellDemoUserId + "?chat=1&draft=hello"});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitCode(), 0) << "the second start forwards and ends";
    pause(1'500);
    EXPECT_FALSE(output_.contains("[deep_link] unrecognized URI dropped")) << output_.toStdString();
    EXPECT_FALSE(output_.contains("[deep_link] gave up")) << output_.toStdString();
    saveScreen("shell-chat-selected");

    x_.xdotool({"windowsize", main, "700", "640"});
    pause(800);
    saveScreen("shell-narrow");
}

} // namespace
