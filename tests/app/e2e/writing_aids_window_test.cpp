// The writing aids in a real window under Xvfb against the local chat service: in a group,
// "@" opens the member picker above the composer, Down and Enter pick Bob, Enter sends, and
// Bob's client stores a message carrying the mention. "/" opens the command picker, and the
// quick-phrase popover with its form opens from the composer. With HALVORN_SCREENS_DIR set,
// the screens are saved there.
#include "app/core/network/api_client.h"
#include "app/features/chat/logic/writing_aids/quick_commands.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/writing_aids/composer_pickers.h"
#include "app/features/chat/presentation/writing_aids/mention_overlay_controller.h"
#include "app/features/chat/presentation/writing_aids/quick_phrase_popover.h"
#include "app/features/chat/presentation/writing_aids/writing_aids_binding.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

// The launcher test and the room tests share this one name: the first passes it on to start the
// run, the second check it to know they are inside it.
const char* const kWritingAidsWindowChild = "HALVORN_WRITING_AIDS_WINDOW_CHILD";

bool writingAidsOnX() { return onPrivateXServer(kWritingAidsWindowChild); }

// Entry point of an ordinary run. The second argument is a test filter, so it has to match the
// name of the fixture below; a renamed fixture would no longer be picked.
TEST(WritingAidsWindowTest, RunsOnAPrivateXServer)
{
    runOnPrivateXServer(kWritingAidsWindowChild, "WritingAidsRoomTest.*");
}

class WritingAidsRoomTest : public TwoClientsFixture {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the room tests do nothing in an
        // ordinary run and do their work only when started by the test above.
        if (!writingAidsOnX()) GTEST_SKIP() << "runs on the private X server only";
    }
    // Fills alice, bob and group. It has to run before roomWindow, which builds the transcript and
    // the composer from group.
    void meetInAGroup()
    {
        alice = &signIn("+15551230021", "d-alice");
        bob = &signIn("+15551230022", "d-bob");
        // Only Bob is named as a member, since Alice creates the group. The member picker later
        // shows him as the single person beside the everyone row.
        const Json conv = runTask(alice->api()->post(
            "/conversations", Json{{"type", "group"}, {"title", "Writers"}, {"member_ids", Json::array({bob->userId.toStdString()})}}));
        group = QString::fromStdString(conv["data"]["conversation"]["id"].get<std::string>());
    }
    // Builds the chat room from its parts. The widgets are children of the returned window, so
    // they go with it when the caller's pointer ends, before the fixture is torn down.
    std::unique_ptr<QWidget> roomWindow(Client& c, QPoint at)
    {
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle("Writers");
        w->resize(640, 520);
        w->move(at);
        auto* column = new QVBoxLayout(w.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The stretch of 1 gives the transcript the spare height and leaves the composer at the
        // bottom, with room above it for the picker card.
        column->addWidget(new TranscriptPane(*c.scope, group, true, std::nullopt, w.get()), 1);
        auto* composer = new DesktopComposer(*c.scope, ComposerTarget{group, true, std::nullopt}, w.get());
        column->addWidget(composer);
        attachWritingAids(*composer, *c.scope, ChatRoomArgs{.sessionId = group, .name = "Writers", .isGroup = true});
        w->show();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // the window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    void saveScreen(QWidget& w, const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        // The condition is never true, so this runs the event loop for the whole 300 ms and lets
        // pending painting reach the screen before the grab.
        spinUntil([] { return false; }, 300);
        const QPoint at = w.mapToGlobal(QPoint(0, 0));
        // Window id 0 grabs from the screen itself, hence the global position. The picture shows
        // what is really visible there, including anything lying over the window.
        w.screen()->grabWindow(0, at.x(), at.y(), w.width(), w.height()).save(dir + "/" + name + ".png");
    }
    // Sends the key through the X server, so it takes the same way as a real key press and depends
    // on the active window. The process call blocks until xdotool ends; the wait after it lets Qt
    // handle the event.
    void xKey(QWidget& w, const QString& key)
    {
        QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(w.winId()), "key", "--clearmodifiers", key});
        spinUntil([] { return false; }, 150);
    }

    // Both stay null until meetInAGroup has signed the clients in.
    Client* alice = nullptr;
    Client* bob = nullptr;
    QString group;
};

} // namespace

TEST_F(WritingAidsRoomTest, AnAtPicksAMemberAndTheSentMessageCarriesTheMention)
{
    meetInAGroup();
    auto window = roomWindow(*alice, QPoint(0, 0));
    auto* composer = window->findChild<DesktopComposer*>();
    ASSERT_NE(composer, nullptr);
    // The binding was attached in roomWindow; without that step there would be no pickers to find
    // from the composer.
    MentionOverlayController* pickers = WritingAidsBinding::of(composer)->pickers();
    ComposerTextField* field = composer->bar()->field();
    window->activateWindow();
    field->setFocus();

    QTest::keyClicks(field, "hi @");
    // The row count alone is not enough: Bob's row can be there before his name is. Row 0 stands
    // for everyone, row 1 for Bob.
    ASSERT_TRUE(spinUntil([&] {
        return pickers->memberPicker() && pickers->memberPicker()->rowCount() == 2 && !pickers->memberPicker()->entries()[1].displayName.isEmpty();
    })) << "the everyone row and Bob";
    EXPECT_EQ(pickers->memberPicker()->entries()[0].userId, "all");
    // The card stands above the "@", inside the window.
    const QRect card = pickers->card()->geometry();
    EXPECT_EQ(card.width(), 280);
    EXPECT_LE(card.height(), 228);
    EXPECT_LT(card.bottom(), composer->mapTo(window.get(), QPoint(0, 0)).y() + field->height());
    saveScreen(*window, "writing-aids-member-picker");

    // Nothing is highlighted when the card opens, so the first Down reaches row 0 and the second
    // reaches Bob at index 1.
    xKey(*window, "Down");
    xKey(*window, "Down");
    EXPECT_EQ(pickers->memberPicker()->highlight(), 1);
    // While the card is open, Return picks the row. The wait for the card to go matters, because
    // the next Return is meant to send the message.
    xKey(*window, "Return");
    ASSERT_TRUE(spinUntil([&] { return pickers->card() == nullptr; }));
    // Picking keeps the typed "@", puts the name after it and adds a space, so "welcome" can
    // follow directly.
    EXPECT_EQ(field->toPlainText(), "hi @" + pickers->text().runs()[0].displayName + " ");
    EXPECT_EQ(pickers->text().runs()[0].userId, bob->userId);
    QTest::keyClicks(field, "welcome");
    xKey(*window, "Return");

    std::optional<Message> got;
    // The message travels through the service to the other client, hence the long limit. The
    // mention is matched by user id and not by the name in the text.
    ASSERT_TRUE(spinUntil([&] {
        for (const Message& m : bob->stored(group))
            for (const Fragment& f : m.fragments)
                if (const auto* mention = f.as<MentionFragment>(); mention && mention->userId == bob->userId) got = m;
        return got.has_value();
    }, 60'000)) << "Bob's client stored the message with the mention";
    // Sending empties the field, which the next step needs: the "/" has to be the first character.
    EXPECT_EQ(field->toPlainText(), "");

    // "/" at the start opens the command picker with the seeded commands.
    QTest::keyClicks(field, "/");
    ASSERT_TRUE(spinUntil([&] { return pickers->commandPicker() && pickers->commandPicker()->rowCount() == 4; }));
    saveScreen(*window, "writing-aids-command-picker");
    // Typing on filters the four commands down to the one that matches "/ne".
    QTest::keyClicks(field, "ne");
    ASSERT_TRUE(spinUntil([&] { return pickers->commandPicker() && pickers->commandPicker()->rowCount() == 1; }));
    // As with members, Down is needed before Return has a row to pick. Picking completes the text
    // to "/new " and does not send it.
    xKey(*window, "Down");
    xKey(*window, "Return");
    ASSERT_TRUE(spinUntil([&] { return field->toPlainText() == "/new "; }));
    field->clear();

    // The quick-phrase popover beside the bolt, then its add form.
    alice->scope->read(quickCommandsProvider.notifier)->add("Thanks, all!");
    composer->onQuickPhrases(composer->mapToGlobal(QPoint(40, 0)));
    QuickCommandShell* shell = nullptr;
    // The condition also assigns the pointer, so it is set once the wait succeeds. The form below
    // is found in the same way.
    ASSERT_TRUE(spinUntil([&] { return (shell = openQuickCommandShell(window.get())) != nullptr; }));
    EXPECT_EQ(shell->card()->shown().size(), 1) << "the defaults are for agent chats";
    saveScreen(*window, "writing-aids-quick-phrases");
    shell->card()->openEditor(std::nullopt);
    QuickCommandEditForm* form = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (form = window->findChild<QuickCommandEditForm*>()) != nullptr && form->isVisible(); }));
    EXPECT_FALSE(form->saveButton()->isEnabled());
    // Blanks alone do not count as a name, so the button stays off until real text follows them.
    QTest::keyClicks(form->nameField(), "   ");
    EXPECT_FALSE(form->saveButton()->isEnabled());
    QTest::keyClicks(form->nameField(), "Stand-up notes, please");
    EXPECT_TRUE(form->saveButton()->isEnabled());
    saveScreen(*window, "writing-aids-quick-phrase-form");
    form->save();
    ASSERT_TRUE(spinUntil([&] { return shell->card()->shown().size() == 2; }));
    shell->close();
}
