// The chat room in a real window against the local service: after a phone sign-in a
// conversation opens from the list in the right pane with its header and messages, reading
// upwards pages older history in from the local store, and the conversation menu opens. With
// HALVORN_SCREENS_DIR set, the room's screens are saved there.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class ChatRoomWindowTest : public HalvornWindowTest {
protected:
    // How many "[chat_room] older history" lines were logged (one per page asked for near the
    // top), and the "start of history" lines logged there instead once everything is read.
    int olderLines() const
    {
        return static_cast<int>(output_.count("[chat_room] older history, ") + output_.count("[chat_room] start of history, "));
    }
    // From the window's middle down to the background page's "Choose from photos" row.
    static constexpr int kSheetFootToPickRow = 218;
    // "Group management" on the information page scrolled to its foot, from the sheet's top.
    static constexpr int kManageRowFromTop = 216;
};

TEST_F(ChatRoomWindowTest, OpensAConversationReadsOlderHistoryAndOpensTheMenu)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(adasHistoryStored()) << output_.toStdString();

    ASSERT_TRUE(openBySearch(main, "Transcript tour")) << output_.toStdString();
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

    ASSERT_TRUE(openBySearch(main, "Ben Demo")) << output_.toStdString();
    saveScreen("chat-room-direct");
    if (openBySearch(main, "Dara Demo")) saveScreen("chat-room-peer-gone", 2'000);
}

// A group's pages open from its row menu: Pin, Mute, Copy name, then "View details".
TEST_F(ChatRoomWindowTest, AGroupsDetailsOpenFromItsRowMenu)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(adasHistoryStored()) << output_.toStdString();
    ASSERT_TRUE(openBySearch(main, "Transcript tour")) << output_.toStdString();
    const int rowY = kFoundRowY;
    const int menuX = 72 + 1 + 160;
    click(main, menuX, rowY, "3");
    pause(600); // the menu fades in
    // Compact rows are 32 px under a 4 px padding; the fourth row's middle.
    click(main, menuX + 40, rowY + 4 + 3 * 32 + 16);
    EXPECT_TRUE(logged("[groups] information page opened", 20'000)) << output_.toStdString();
    saveScreen("group-info-window", 1'500);
}

// The owner of the demo group opens its information sheet from the room's launcher, posts an
// announcement through the real pages, then goes on to "Group management". The standard sheet (520 x 560) sits in the middle of the window.
TEST_F(ChatRoomWindowTest, AGroupOwnerPostsAnAnnouncementAndOpensGroupManagement)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(adasHistoryStored()) << output_.toStdString();
    ASSERT_TRUE(openBySearch(main, "Transcript tour")) << output_.toStdString();
    // The room's launcher: its Details tile opens the group's information sheet.
    const QSize size = windowSize(main);
    click(main, size.width() - 28, 22);
    ASSERT_TRUE(logged("[chat_room] menu opened")) << output_.toStdString();
    pause(600); // the card fades in
    click(main, size.width() - 139 - 2 * 74, 91);
    ASSERT_TRUE(logged("[groups] information page opened", 20'000)) << output_.toStdString();
    pause(1'500); // the details load and the sheet settles
    const QRect sheet((size.width() - 520) / 2, (size.height() - 560) / 2, 520, 560);

    // "Announcements", the fourth row of the information card.
    click(main, sheet.center().x(), sheet.top() + 480);
    ASSERT_TRUE(logged("[groups] announcements page opened", 10'000)) << output_.toStdString();
    pause(1'000);
    // The post action in the chrome's right corner, then the editor and its Save button.
    click(main, sheet.right() - 8 - 12, sheet.top() + 14);
    pause(1'000);
    click(main, sheet.center().x(), sheet.center().y());
    const QString text = "Demo day moves to Monday.";
    type(main, text);
    saveScreen("group-announcement-editor-window", 300);
    click(main, sheet.right() - 20 - 30, sheet.bottom() - 26);
    auto posted = [&] {
        for (const testsupport::RecordedRequest& r : fake_.requests())
            if (r.method == "POST" && r.path.endsWith("/announcements") && r.json().is_object() &&
                r.json().value("content", std::string()) == text.toStdString())
                return true;
        return false;
    };
    ASSERT_TRUE(spinUntil(posted, 10'000)) << "the announcement reached the service\n" << output_.toStdString();
    pause(1'000);
    saveScreen("group-announcement-posted-window");

    // Back on the information page, at its foot: "Group management".
    key(main, "Escape");
    // A loaded machine may still be sliding the page back or scrolling when the row is clicked;
    // scrolling to the foot and clicking again is harmless on the information page.
    bool managementOpened = false;
    for (int attempt = 0; attempt < 4 && !managementOpened; ++attempt) {
        pause(800);
        x_.xdotool({"mousemove", "--window", main, QString::number(sheet.center().x()), QString::number(sheet.center().y())});
        x_.xdotool({"click", "--repeat", "12", "--delay", "30", "5"});
        pause(800);
        click(main, sheet.center().x(), sheet.top() + kManageRowFromTop);
        managementOpened = logged("[groups] management page opened", 5'000);
    }
    ASSERT_TRUE(managementOpened) << output_.toStdString();
    saveScreen("group-management-window", 1'000);

    // "Owner and admins only", the policy's second row, goes to the service.
    click(main, sheet.center().x(), sheet.top() + 139);
    auto policySent = [&] {
        for (const testsupport::RecordedRequest& r : fake_.requests())
            if (r.method == "PATCH" && r.json().is_object() && r.json().value("member_add_policy", std::string()) == "owner_only")
                return true;
        return false;
    };
    EXPECT_TRUE(spinUntil(policySent, 10'000)) << output_.toStdString();
}

// The "more" button opens the conversation's launcher; its Files tile opens the files page.
TEST_F(ChatRoomWindowTest, TheLauncherOpensTheConversationsFiles)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(adasHistoryStored()) << output_.toStdString();
    ASSERT_TRUE(openBySearch(main, "Transcript tour")) << output_.toStdString();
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
    ASSERT_TRUE(openBySearch(main, "Transcript tour")) << output_.toStdString();
    const QSize size = windowSize(main);
    click(main, size.width() - 28, 22);
    ASSERT_TRUE(logged("[chat_room] menu opened")) << output_.toStdString();
    // The card takes the group's agents tile once the group's agent settings are in (Ada has
    // her agent there): Chat background is then the fifth tile, first on the second row.
    pause(1'500);
    click(main, size.width() - 287, 189);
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
    const auto openAgain = [&](const QString& title) { return openBySearch(main, title); };
    ASSERT_TRUE(openAgain("Ben Demo")) << output_.toStdString();
    // Typing is not kept for a device that is away: the ticks wait for the client's link.
    const std::optional<QString> ada = service_->userIdByPhone(testsupport::kDemoPhoneA);
    ASSERT_TRUE(ada);
    ASSERT_TRUE(spinUntil([&] { return service_->isConnected(*ada); }, 10'000)) << output_.toStdString();
    service_->presenceDemoTick(); // the agent comes online
    service_->presenceDemoTick(); // the agent leaves; Ben types
    EXPECT_TRUE(logged("[chat_room] status \"Typing…\"", 10'000)) << output_.toStdString();
    saveScreen("chat-room-typing", 300);

    ASSERT_TRUE(openAgain("Demo group")) << output_.toStdString();
    service_->presenceDemoTick();
    service_->presenceDemoTick();
    EXPECT_TRUE(logged("[chat_room] status \"Ben Demo is typing…\"", 10'000)) << output_.toStdString();

    // The agent's own chat opens with its presence line; the thinking line's rules are the room
    // logic tests' (the service's own presence timer makes its timing here unreliable).
    ASSERT_TRUE(openAgain("Demo Agent")) << output_.toStdString();
    saveScreen("chat-room-agent-online", 300);
}

// The bubble menu's "Quote" puts the quote above the composer; the next text answers it and
// reaches the service with the quoted message's id.
TEST_F(ChatRoomWindowTest, QuotingABubbleFromItsMenuSendsTheNextTextAsItsReply)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(openBySearch(main, "Ben Demo")) << output_.toStdString();
    const int shown = output_.lastIndexOf("[chat_room] shown ");
    const QByteArray line = output_.mid(shown + 18, output_.indexOf(' ', shown + 18) - shown - 18);
    const QString chatId = QString::fromUtf8(line);
    ASSERT_FALSE(chatId.isEmpty());
    pause(800);

    // Ben's greeting is the newest bubble, just above the composer on the left of the pane.
    const QSize size = windowSize(main);
    const QPoint bubble(72 + 1 + 320 + 130, size.height() - 125);
    click(main, bubble.x(), bubble.y(), "3");
    pause(500);
    // So near the foot the menu grows upwards from the pointer: Quote is its second of seven
    // rows above the divider and Delete.
    click(main, bubble.x() + 40, bubble.y() - 190);
    ASSERT_TRUE(logged("[composer] reply quote shown", 10'000)) << output_.toStdString();
    type(main, "quoted answer");
    saveScreen("composer-reply-quote", 500);
    key(main, "Return");
    const auto answered = [&] {
        for (const Json& frame : service_->storedFrames(chatId)) {
            const std::string text = frame.dump();
            if (text.find("quoted answer") != std::string::npos) return text.find("\"reply_to_msg_id\"") != std::string::npos;
        }
        return false;
    };
    EXPECT_TRUE(spinUntil(answered, 10'000)) << output_.toStdString();
}

} // namespace
