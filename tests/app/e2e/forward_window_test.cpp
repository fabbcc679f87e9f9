// Forwarding between two clients in a real window under Xvfb against the local chat service:
// Alice selects Bob's text and file in their group's room, forwards the batch through the real
// picker and "Send files" dialog to her chat with Bob and to a second group, and Bob's client
// receives the record and the file in both. With HALVORN_SCREENS_DIR set the picker is saved.
#include "app/core/network/api_client.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/contact_picker_page.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/presentation/composer/desktop_attach_confirm_dialog.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/selection/room_selection.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTest>

using namespace testsupport;

namespace {

// The launching test and the guard in SetUp share this one name, so both agree on which process is
// the child that has its own X server.
const char* const kForwardWindowChild = "HALVORN_FORWARD_WINDOW_CHILD";

// Joins the text fragments without a separator and passes over other kinds, so a message holding
// just a file gives an empty string.
QString forwardWindowText(const Message& m)
{
    QString out;
    for (const Fragment& f : m.fragments)
        if (const auto* t = f.as<TextFragment>()) out += t->text;
    return out;
}

// A media fragment without a URL is left out, so a name found here belongs to a file the receiver
// has an address for. A media fragment that has a URL but no name adds an empty string.
QStringList forwardWindowFileNames(const Message& m)
{
    QStringList out;
    for (const Fragment& f : m.fragments)
        if (const auto* media = f.as<MediaFragment>(); media && !media->url.isEmpty()) out << media->name.value_or(QString());
    return out;
}

// Looks through the top-level windows and their descendants for the first visible widget of the
// type, since a dialog may be a window of its own or sit inside another. Hidden ones are passed
// over. The result is null while nothing matches, which lets callers poll it in spinUntil.
template <typename T>
T* forwardWindowFind()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* hit = qobject_cast<T*>(top); hit && hit->isVisible()) return hit;
        for (T* child : top->findChildren<T*>())
            if (child->isVisible()) return child;
    }
    return nullptr;
}

TEST(ForwardWindowTest, RunsOnAPrivateXServer)
{
    // The filter names the fixture below, so the child process runs the real window test while
    // this process just starts it.
    runOnPrivateXServer(kForwardWindowChild, "ForwardTwoClientsWindowTest.*");
}

class ForwardTwoClientsWindowTest : public TwoClientsFixture {
protected:
    void SetUp() override
    {
        if (!onPrivateXServer(kForwardWindowChild)) GTEST_SKIP() << "runs on the private X server only";
        // Attachments are pulled from the service's origin, here the local service.
        qputenv("HALVORN_SERVICE_ORIGIN", fake.origin().toUtf8());
    }
    QString conversationId(const Json& envelope)
    {
        return QString::fromStdString(envelope["data"]["conversation"]["id"].get<std::string>());
    }
    // Builds the ground the test stands on, in an order the steps depend on: both sign in, Alice's
    // friend request is accepted by Bob, and then the direct chat and the two groups are opened
    // with Bob as member.
    void meet()
    {
        alice = &signIn("+15551230021", "d-alice");
        bob = &signIn("+15551230022", "d-bob");
        runTask(alice->api()->postIdempotent("/friendships", {{"user_id", bob->userId.toStdString()}, {"greeting", "hi"}}));
        const Json incoming = runTask(bob->api()->get("/friendships/requests/incoming"));
        // Exactly one request must be waiting, because the accept call below takes the first entry
        // without looking at who sent it.
        ASSERT_EQ(incoming["data"]["requests"].size(), 1u);
        runTask(bob->api()->post("/friendships/requests/" +
                                 QString::fromStdString(incoming["data"]["requests"][0]["id"].get<std::string>()) + "/accept"));
        direct = conversationId(runTask(alice->api()->post("/conversations/direct", Json{{"peer_id", bob->userId.toStdString()}})));
        team = conversationId(runTask(alice->api()->post(
            "/conversations", Json{{"type", "group"}, {"title", "Team"}, {"member_ids", Json::array({bob->userId.toStdString()})}})));
        crew = conversationId(runTask(alice->api()->post(
            "/conversations", Json{{"type", "group"}, {"title", "Crew"}, {"member_ids", Json::array({bob->userId.toStdString()})}})));
    }
    // Polls what Bob's client has stored for the chat until something matches, for up to 60
    // seconds. When several messages match, the last one listed wins; on a time-out the result is
    // empty and the caller's check fails.
    std::optional<Message> bobFinds(const QString& chatId, const std::function<bool(const Message&)>& match)
    {
        std::optional<Message> found;
        spinUntil([&] {
            for (const Message& m : bob->stored(chatId))
                if (match(m)) found = m;
            return found.has_value();
        }, 60'000);
        return found;
    }
    void saveScreen(QWidget& w, const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        // The condition never holds, so this simply runs the event loop for 300 ms and lets
        // pending painting finish before the picture is taken.
        spinUntil([] { return false; }, 300);
        const QPoint at = w.mapToGlobal(QPoint(0, 0));
        // Grabs the area of the screen where the widget lies, not the widget itself, so a window
        // lying over it would be in the picture too.
        w.screen()->grabWindow(0, at.x(), at.y(), w.width(), w.height()).save(dir + "/" + name + ".png");
    }

    // Both are filled in by meet() with the addresses of what signIn returns; nothing here deletes
    // them.
    Client* alice = nullptr;
    Client* bob = nullptr;
    QString direct;
    QString team;
    QString crew;
};

// Two messages go into one group and come out in two other chats, so each target is checked for
// both the record and the file.
TEST_F(ForwardTwoClientsWindowTest, ABatchForwardedAsARecordWithItsFileReachesTheOtherClientTwice)
{
    meet();
    auto bobTeam = bob->scope->read(messageProvider(team).notifier);
    runTask(bobTeam->sendText("plan for Friday", "group", team));
    const QString path = home.file("agenda.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1. coffee\n2. release");
    // Closed before sending, so the 20 bytes are on disk when the path is read: "1. coffee" is 9,
    // the line break 1 and "2. release" 10, which matches the size given to sendFile.
    file.close();
    runTask(bobTeam->sendFile({}, "group", "agenda.txt", "text/plain", path, 20, team));
    ASSERT_TRUE(spinUntil([&] {
        int seen = 0;
        // Each message adds one when it is either the text or the file, so the sum reaches 2 once
        // both are stored, in whatever order they arrive.
        for (const Message& m : alice->stored(team))
            seen += forwardWindowText(m) == "plan for Friday" || forwardWindowFileNames(m).contains("agenda.txt");
        return seen == 2;
    }, 60'000)) << "Alice has both of Bob's messages";
    runTask(alice->scope->read(chatListProvider.notifier)->loadFirstPage());
    // Three chats are expected: the direct one, Team and Crew. The picker is used later to choose
    // two of them.
    ASSERT_TRUE(spinUntil([&] { return alice->scope->read(chatListProvider).items.size() >= 3; }, 30'000));

    // Alice's room of the team in a real window; both of Bob's messages selected.
    auto room = std::make_unique<ChatRoomPage>(*alice->scope, nullptr,
                                               ChatRoomArgs{.sessionId = team, .name = "Team", .isGroup = true, .inDetailPane = true});
    room->resize(720, 560);
    room->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(room.get()));
    ASSERT_TRUE(spinUntil([&] { return room->view()->rows().messages.size() >= 2; }, 30'000));
    QStringList keys;
    // The selection works on message ids, so rows without an id are skipped, as are rows not sent
    // by Bob.
    for (const Message& m : room->view()->rows().messages)
        if (m.senderId == bob->userId && !m.id.isEmpty()) keys << m.id;
    ASSERT_EQ(keys.size(), 2);
    // Entering selection mode already marks the first message; toggling then adds the second.
    room->selection()->enter(keys[0]);
    room->selection()->toggle(keys[1]);
    ASSERT_EQ(room->selection()->selectedMessages().size(), 2);
    // Awaited at the end: the forwarding works on Alice's scope until her sends are answered,
    // which may come after Bob has everything, and the scope must outlive it.
    Task<void> forwarding = room->selection()->forwardSelected();

    // The real picker: Bob's chat and the crew.
    ContactPickerPage* picker = nullptr;
    // The assignment inside the condition keeps the pointer found by the last poll for use after
    // the wait.
    ASSERT_TRUE(spinUntil([&] { return (picker = forwardWindowFind<ContactPickerPage>()) != nullptr; }, 20'000));
    // Picked by clicks on the painted rows, confirmed by a click on the button.
    for (const QString& id : {direct, crew}) {
        // The rectangle is used in the coordinates of the list's viewport, which is why the click
        // goes to the viewport and not to the list view. An invalid rectangle means the chat has
        // no row to click.
        const QRect row = picker->body()->rowRect(id);
        ASSERT_TRUE(row.isValid()) << id.toStdString();
        QTest::mouseClick(picker->body()->listView()->viewport(), Qt::LeftButton, {}, row.center());
    }
    EXPECT_EQ(picker->stripEntries().size(), 2);
    saveScreen(*picker->window(), "forward-picker-window");
    ASSERT_TRUE(picker->confirmEnabled());
    QTest::mouseClick(picker->confirmButton(), Qt::LeftButton);

    // The record and the file in the "Send files" dialog.
    DesktopAttachConfirmDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = forwardWindowFind<DesktopAttachConfirmDialog>()) != nullptr; }, 30'000));
    // The order is fixed: the record as a Markdown file first, then the attached file, and the two
    // checks below rely on it.
    ASSERT_EQ(dialog->files().size(), 2);
    EXPECT_TRUE(dialog->files()[0].name.endsWith(".md")) << dialog->files()[0].name.toStdString();
    EXPECT_EQ(dialog->files()[1].name, "agenda.txt");
    dialog->send();

    for (const QString& chatId : {direct, crew}) {
        // The record's full name is not known here, so it is recognised by its suffix; the other
        // forwarded file ends in .txt and cannot be mistaken for it.
        std::optional<Message> record = bobFinds(chatId, [](const Message& m) {
            for (const QString& n : forwardWindowFileNames(m))
                if (n.endsWith(".md")) return true;
            return false;
        });
        ASSERT_TRUE(record.has_value()) << "the record arrived in " << chatId.toStdString();
        // Bob wrote the original messages, but the forwarded record must carry Alice as its
        // sender.
        EXPECT_EQ(record->senderId, alice->userId);
        EXPECT_TRUE(bobFinds(chatId, [](const Message& m) { return forwardWindowFileNames(m).contains("agenda.txt"); }).has_value())
            << "the file arrived in " << chatId.toStdString();
    }
    runTask(std::move(forwarding));
}

} // namespace
