// The chat room in a real window against the local service: after a phone sign-in a
// conversation opens from the list in the right pane with its header and messages, reading
// upwards pages older history in from the local store, and the conversation menu opens. With
// HALVORN_SCREENS_DIR set, the room's screens are saved there.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QImage>
#include <QPoint>
#include <QSize>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class ChatRoomWindowTest : public HalvornWindowTest {
protected:
    // How many "[chat_room] older history" lines were logged (one per page asked for near the top).
    int olderLines() const { return static_cast<int>(output_.count("[chat_room] older history, ")); }
    // Clicks list rows from the top until a room with that title shows.
    bool openRow(const QString& main, const QString& title, int* rowY = nullptr, int rows = 8)
    {
        const QByteArray shown = "title \"" + title.toUtf8() + "\"";
        for (int row = 0; row < rows; ++row) {
            click(main, 72 + 1 + 160, kFirstRowY + row * kRowPitch);
            if (spinUntil([&] { return output_.contains(shown); }, 2'500)) {
                if (rowY) *rowY = kFirstRowY + row * kRowPitch;
                return true;
            }
        }
        return false;
    }

    // The list column under the rail: its header and search field, then rows of 68 px.
    static constexpr int kFirstRowY = 44 + 44 + 34;
    static constexpr int kRowPitch = 68;
    // From the window's middle down to the background page's "Choose from photos" row.
    static constexpr int kSheetFootToPickRow = 218;
};

TEST_F(ChatRoomWindowTest, OpensAConversationReadsOlderHistoryAndOpensTheMenu)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(2'500); // the offline history lands in the local store

    ASSERT_TRUE(openRow(main, "Transcript tour")) << output_.toStdString();
    saveScreen("chat-room-group");

    // Never read, the tour opened at its oldest message from others; the round button takes
    // the view to the newest end, and reading upwards from there reaches the older history.
    const QSize size = windowSize(main);
    click(main, size.width() - 36, size.height() - 38);
    pause(800);
    saveScreen("chat-room-newest");
    const int transcriptX = 72 + 1 + 320 + (size.width() - 393) / 2;
    x_.xdotool({"mousemove", "--window", main, QString::number(transcriptX), QString::number(size.height() / 2)});
    const int before = olderLines();
    for (int i = 0; i < 12 && olderLines() == before; ++i) {
        x_.xdotool({"click", "--repeat", "15", "--delay", "15", "4"});
        pause(200);
    }
    EXPECT_TRUE(spinUntil([&] { return olderLines() > before; }, 20'000)) << "the top of the history was reached\n" << output_.toStdString();
    saveScreen("chat-room-older-history");

    // The conversation menu opens at its button in the header's right corner.
    click(main, size.width() - 28, 22);
    EXPECT_TRUE(logged("[chat_room] menu opened")) << output_.toStdString();
    saveScreen("chat-room-menu");
    key(main, "Escape");

    ASSERT_TRUE(openRow(main, "Ben Demo")) << output_.toStdString();
    saveScreen("chat-room-direct");
    if (openRow(main, "Dara Demo")) saveScreen("chat-room-peer-gone", 2'000);
}

// A group's pages open from its row menu: Pin, Mute, Copy name, then "View details".
TEST_F(ChatRoomWindowTest, AGroupsDetailsOpenFromItsRowMenu)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(2'500);
    int rowY = 0;
    ASSERT_TRUE(openRow(main, "Transcript tour", &rowY)) << output_.toStdString();
    const int menuX = 72 + 1 + 160;
    click(main, menuX, rowY, "3");
    pause(600); // the menu fades in
    // Compact rows are 32 px under a 4 px padding; the fourth row's middle.
    click(main, menuX + 40, rowY + 4 + 3 * 32 + 16);
    EXPECT_TRUE(logged("[groups] information page opened", 20'000)) << output_.toStdString();
    saveScreen("group-info-window", 1'500);
}

// The "more" button opens the conversation's launcher; its Files tile opens the files page.
TEST_F(ChatRoomWindowTest, TheLauncherOpensTheConversationsFiles)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(2'500);
    ASSERT_TRUE(openRow(main, "Transcript tour")) << output_.toStdString();
    const QSize size = windowSize(main);
    click(main, size.width() - 28, 22);
    ASSERT_TRUE(logged("[chat_room] menu opened")) << output_.toStdString();
    pause(600); // the card fades in
    saveScreen("conversation-tools-launcher-window", 100);
    // A group's tiles: Details, Announcements, Files, Chat background, 74 px apart, the card
    // under the button's corner.
    click(main, size.width() - 139, 91);
    EXPECT_TRUE(logged("[chat_launcher] action ", 20'000)) << output_.toStdString();
    saveScreen("conversation-tools-files-window", 1'000);
}

// The launcher's background tile opens the background page; a picture chosen in the real file
// dialog shows behind the transcript at once, and stays when the sheet closes.
TEST_F(ChatRoomWindowTest, ABackgroundChosenFromTheLauncherShowsBehindTheTranscript)
{
    testsupport::TempDir pictures;
    const QColor colour(214, 40, 160);
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = pictures.file("magenta.png");
    ASSERT_TRUE(picture.save(path));

    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(8'000); // the offline history of every demo chat lands and the list settles
    // From the bottom row up: the tour sits below the media chat, whose audio probe is slow here.
    bool opened = false;
    for (int row = 7; row >= 0 && !opened; --row) {
        click(main, 72 + 1 + 160, kFirstRowY + row * kRowPitch);
        opened = spinUntil([&] { return output_.contains("title \"Transcript tour\""); }, 2'500);
    }
    ASSERT_TRUE(opened) << output_.toStdString();
    const QSize size = windowSize(main);
    click(main, size.width() - 28, 22);
    ASSERT_TRUE(logged("[chat_room] menu opened")) << output_.toStdString();
    pause(600);
    // The group's fourth tile, Chat background, one step right of Files.
    click(main, size.width() - 139 + 74, 91);
    ASSERT_TRUE(logged("[chat_wallpaper] page opened", 20'000)) << output_.toStdString();
    saveScreen("chat-background-sheet-window", 800);
    // "Choose from photos": the controls sit at the foot of the centred sheet.
    click(main, size.width() / 2, size.height() / 2 + kSheetFootToPickRow);
    QString dialog;
    ASSERT_TRUE(spinUntil([&] {
        dialog = x_.xdotool({"search", "--onlyvisible", "--name", "^Chat background$"}).section('\n', 0, 0).trimmed();
        return !dialog.isEmpty();
    }, 20'000)) << output_.toStdString();
    pause(1'000);
    type(dialog, path);
    saveScreen("chat-background-dialog-window", 300);
    // The first Return takes the completer's suggestion, the next one opens the file.
    for (int i = 0; i < 3 && !output_.contains("[chat_wallpaper] picture set"); ++i) {
        if (x_.xdotool({"search", "--onlyvisible", "--name", "^Chat background$"}).trimmed().isEmpty()) break;
        key(dialog, "Return");
        pause(700);
    }
    ASSERT_TRUE(logged("[chat_wallpaper] picture set", 30'000)) << output_.toStdString();
    ASSERT_TRUE(logged("[chat_wallpaper] room background shows", 30'000)) << output_.toStdString();
    saveScreen("chat-background-page-window", 800);
    key(main, "Escape");
    pause(800);
    saveScreen("chat-background-room-window", 300);

    // The transcript's left edge, below the header and banner, shows the picture's colour.
    const QString shotPath = pictures.file("shot.png");
    ASSERT_TRUE(x_.screenshot(shotPath));
    const QImage shot(shotPath);
    const QString geometry = x_.xdotool({"getwindowgeometry", main});
    const QString position = geometry.section("Position: ", 1).section(' ', 0, 0);
    const QPoint origin(position.section(',', 0, 0).toInt(), position.section(',', 1, 1).toInt());
    const QColor seen = shot.pixelColor(origin + QPoint(72 + 1 + 320 + 6, size.height() / 2));
    EXPECT_LT(std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) + std::abs(seen.blue() - colour.blue()), 30)
        << seen.name().toStdString();
}

// The service's demo peers type and come and go: the header follows with its typing lines, the
// agent's thinking line and its online dot.
TEST_F(ChatRoomWindowTest, TheHeaderFollowsTypingAndPresenceFromTheService)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(2'500);
    // The list may still be filling on a busy machine: one more pass after a pause.
    const auto openAgain = [&](const QString& title, int rows = 8) {
        if (openRow(main, title, nullptr, rows)) return true;
        pause(3'000);
        return openRow(main, title, nullptr, rows);
    };
    ASSERT_TRUE(openAgain("Ben Demo")) << output_.toStdString();
    service_->presenceDemoTick(); // the agent comes online
    service_->presenceDemoTick(); // the agent leaves; Ben types
    EXPECT_TRUE(logged("[chat_room] status \"Typing…\"", 10'000)) << output_.toStdString();
    saveScreen("chat-room-typing", 300);

    ASSERT_TRUE(openAgain("Demo group")) << output_.toStdString();
    service_->presenceDemoTick();
    service_->presenceDemoTick();
    EXPECT_TRUE(logged("[chat_room] status \"Ben Demo is typing…\"", 10'000)) << output_.toStdString();

    if (!openAgain("Demo Agent", 10)) GTEST_SKIP() << "the agent's chat is below the first rows";
    service_->presenceDemoTick(); // online and thinking
    EXPECT_TRUE(logged("[chat_room] status \"Thinking…\"", 10'000)) << output_.toStdString();
    EXPECT_TRUE(logged("[chat_room] status \"Online\" online", 15'000)) << "once the thinking signal expires\n" << output_.toStdString();
    saveScreen("chat-room-agent-online", 300);
}

} // namespace
