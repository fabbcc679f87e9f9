// The composer in two real windows under Xvfb against the local chat service: Alice types and
// presses Enter (a real X key press), pastes an image from the real clipboard, drops a file
// and sends a batch, and drags text, a file and folders in from another window through the X
// drag protocol; Bob's client receives each. The test runs itself again on the private X
// server; with HALVORN_SCREENS_DIR set the composer's screens are saved there.
#include "app/core/network/api_client.h"
#include "app/features/chat/presentation/composer/composer_glyphs.h"
#include "app/features/chat/presentation/composer/desktop_attach_confirm_dialog.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/x_drag.h"
#include "tests/support/x_server_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

// Both sides share this one name: the launching test hands it to the rerun, and composerWindowOnX
// asks with it whether this process is that rerun. If the two names differed, the window tests
// would skip in the rerun as well.
const char* const kComposerWindowChild = "HALVORN_COMPOSER_WINDOW_CHILD";

bool composerWindowOnX() { return onPrivateXServer(kComposerWindowChild); }

// Joins the text fragments in order with no separator. Other kinds add nothing, so a message
// holding just an image gives an empty string.
QString composerWindowText(const Message& m)
{
    QString out;
    for (const Fragment& f : m.fragments)
        if (const auto* t = f.as<TextFragment>()) out += t->text;
    return out;
}

// Counts the media fragments whose kind equals the given word exactly. The tests ask for "image"
// and "file" separately to tell a batch (1 and 1) from a single attachment.
int composerWindowMedia(const Message& m, const QString& kind)
{
    int n = 0;
    for (const Fragment& f : m.fragments)
        if (const auto* media = f.as<MediaFragment>(); media && media->kind == kind) ++n;
    return n;
}

// Names come in staged order, so comparing the result with a QStringList checks number and order
// as well as the names.
QStringList composerWindowStagedNames(DesktopComposer& composer)
{
    QStringList names;
    for (const PickedFile& f : composer.session()->staged()) names << f.name;
    return names;
}

// A folder holding the given files; a negative size makes a sparse file of that many bytes.
QString composerWindowFolder(const QString& parent, const QString& name, const QList<std::pair<QString, qint64>>& files)
{
    const QString folder = QDir(parent).filePath(name);
    QDir().mkpath(folder);
    for (const auto& [file, size] : files) {
        QFile out(QDir(folder).filePath(file));
        // A file that cannot be created ends the helper with an empty path instead of the
        // folder's.
        if (!out.open(QIODevice::WriteOnly)) return {};
        // Resizing a new file sets its length without writing the bytes: -1000 * 1024 * 1024 gives
        // a file of 1,048,576,000 bytes almost at once.
        if (size < 0) out.resize(-size);
        else out.write(QByteArray(size, 'x'));
    }
    return folder;
}

// The launcher. Its filter takes in the window tests but not this one, so the rerun does not start
// yet another run.
TEST(ComposerWindowTest, RunsOnAPrivateXServer)
{
    runOnPrivateXServer(kComposerWindowChild, "ComposerTwoWindowsTest.*");
}

// Holds the two signed-in clients and the id of their direct conversation. meet() fills all three
// and has to run first, because roomWindow and bobFinds use them.
class ComposerTwoWindowsTest : public TwoClientsFixture {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the outer run opens no
        // windows.
        if (!composerWindowOnX()) GTEST_SKIP() << "runs on the private X server only";
    }
    void meet()
    {
        alice = &signIn("+15551230011", "d-alice");
        bob = &signIn("+15551230012", "d-bob");
        // The greeting makes a friend request that Bob accepts below, before the direct
        // conversation is opened.
        runTask(alice->api()->postIdempotent("/friendships", {{"user_id", bob->userId.toStdString()}, {"greeting", "hi"}}));
        const Json incoming = runTask(bob->api()->get("/friendships/requests/incoming"));
        // With exactly one incoming request, taking index 0 below is sure to accept Alice's.
        ASSERT_EQ(incoming["data"]["requests"].size(), 1u);
        runTask(bob->api()->post("/friendships/requests/" +
                                 QString::fromStdString(incoming["data"]["requests"][0]["id"].get<std::string>()) + "/accept"));
        const Json conv = runTask(alice->api()->post("/conversations/direct", Json{{"peer_id", bob->userId.toStdString()}}));
        direct = QString::fromStdString(conv["data"]["conversation"]["id"].get<std::string>());
    }
    // A window with the conversation's transcript over its composer.
    std::unique_ptr<QWidget> roomWindow(Client& c, const QString& peer, const QString& title, QPoint at)
    {
        // The caller owns the window, and the layout, transcript and composer belong to it as Qt
        // children. Pointers found inside it, such as the composer and its field, are good only
        // while the returned window lives.
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(title);
        w->resize(640, 460);
        w->move(at);
        auto* column = new QVBoxLayout(w.get());
        column->setContentsMargins(0, 0, 0, 0);
        // Stretch 1 gives the transcript the spare height; the composer below is added without a
        // stretch.
        column->addWidget(new TranscriptPane(*c.scope, direct, false, peer, w.get()), 1);
        column->addWidget(createDesktopComposer(*c.scope, ComposerTarget{direct, false, peer}, w.get()));
        w->show();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    // Polls Bob's stored messages until one matches, and gives an empty optional when the wait
    // runs out. Earlier messages of the test are searched too, so a match must be narrow enough
    // not to fit one of them. If several fit, the last in the list is returned.
    std::optional<Message> bobFinds(const std::function<bool(const Message&)>& match)
    {
        std::optional<Message> found;
        spinUntil([&] {
            for (const Message& m : bob->stored(direct))
                if (match(m)) found = m;
            return found.has_value();
        }, 60'000);
        return found;
    }
    // What the X server shows where the widget is, popups over it included.
    void saveScreen(QWidget& w, const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        // The condition is never true, so this is a plain pause that keeps events running and lets
        // painting settle before the grab.
        spinUntil([] { return false; }, 300);
        const QPoint at = w.mapToGlobal(QPoint(0, 0));
        // Window id 0 stands for the whole screen, which is why the position was mapped to global
        // coordinates first.
        w.screen()->grabWindow(0, at.x(), at.y(), w.width(), w.height()).save(dir + "/" + name + ".png");
    }
    // Sends the key through the X server from another process, so it takes the same way as a
    // user's key press. Activating with --sync waits for the window to become active; without that
    // the key could land in another window.
    void xKey(QWidget& w, const QString& key)
    {
        QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(w.winId()), "key", "--clearmodifiers", key});
        // execute() blocks this process until xdotool ends, so the key event is handled during
        // this pause.
        spinUntil([] { return false; }, 150);
    }

    // Not owned here, and null until meet() has signed both in.
    Client* alice = nullptr;
    Client* bob = nullptr;
    QString direct;
};

// One composer and one conversation serve all the steps. The checks on the staged count start from
// an empty tray, so each step relies on the send before it having cleared the tray.
TEST_F(ComposerTwoWindowsTest, TextAPastedImageADroppedFileAndABatchReachTheOtherClient)
{
    meet();
    auto aliceWindow = roomWindow(*alice, bob->userId, "Alice", QPoint(0, 0));
    auto bobWindow = roomWindow(*bob, alice->userId, "Bob", QPoint(650, 0));
    auto* composer = aliceWindow->findChild<DesktopComposer*>();
    ASSERT_NE(composer, nullptr);
    ComposerTextField* field = composer->bar()->field();
    aliceWindow->activateWindow();
    field->setFocus();
    saveScreen(*composer, "composer-empty");

    // These key events go straight to the field without passing the X server, unlike the Return
    // sent by xKey below.
    QTest::keyClicks(field, "hello from the composer");
    saveScreen(*composer, "composer-with-text");
    xKey(*aliceWindow, "Return");
    ASSERT_TRUE(bobFinds([](const Message& m) { return composerWindowText(m) == "hello from the composer"; }))
        << "Bob's client received the text";
    EXPECT_EQ(field->toPlainText(), "");

    // A pasted image from the real clipboard is staged, then sent with the typed caption.
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(255, 129, 42));
    QGuiApplication::clipboard()->setImage(image);
    // The paste must wait until the clipboard offers the image, or Ctrl+V could find the earlier
    // contents.
    ASSERT_TRUE(spinUntil([] { return QGuiApplication::clipboard()->mimeData()->hasImage(); }));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // Staging a pasted image may finish after the key press returns, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return composer->session()->staged().size() == 1; }));
    EXPECT_TRUE(composer->session()->staged()[0].name.startsWith("paste-"));
    // The path is kept now because sending empties the staged list, and the check that the file is
    // gone needs it afterwards.
    const QString pasted = composer->session()->staged()[0].path;
    QTest::keyClicks(field, "a picture");
    saveScreen(*composer, "composer-tray");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(bobFinds([](const Message& m) { return composerWindowMedia(m, "image") == 1; })) << "the image arrived";
    // Alice's copy of the picture goes once the service has taken the message.
    EXPECT_TRUE(spinUntil([&] {
        for (const Message& m : alice->stored(direct))
            if (composerWindowMedia(m, "image") == 1) return true;
        return false;
    }, 60'000));
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(pasted); })) << pasted.toStdString();

    // A dropped file, then a batch of an image and a file in one message.
    const QString report = home.file("report.pdf");
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 quarterly");
    // Closing flushes the bytes to disk before the composer is given the path.
    f.close();
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(report)});
    // Calls the drop handling directly, without an X drag. Plain files are staged by the time it
    // returns, so the count is checked without waiting.
    composer->stageDrop(dropped);
    ASSERT_EQ(composer->session()->staged().size(), 1);
    QTest::keyClick(field, Qt::Key_Return);
    // Asking for zero images as well keeps a message that mixes an image with a file from passing
    // for this one.
    ASSERT_TRUE(bobFinds([](const Message& m) { return composerWindowMedia(m, "file") == 1 && composerWindowMedia(m, "image") == 0; }))
        << "the dropped file arrived";

    const QString photo = home.file("photo.png");
    ASSERT_TRUE(image.save(photo));
    QMimeData batch;
    batch.setUrls({QUrl::fromLocalFile(report), QUrl::fromLocalFile(photo)});
    composer->stageDrop(batch);
    ASSERT_EQ(composer->session()->staged().size(), 2);

    // The attach dialog over the staged files.
    auto* dialog = DesktopAttachConfirmDialog::show(composer, composer->session()->staged(), "two files", {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->sendLabel(), "Send 2 files");
    saveScreen(*dialog, "composer-attach-dialog");
    // Closing the dialog sends nothing and leaves both files staged; the Return below sends them.
    dialog->close();

    QTest::keyClick(field, Qt::Key_Return);
    // Both counts are taken from the same message, so an image and a file arriving as two messages
    // would not match.
    ASSERT_TRUE(bobFinds([](const Message& m) { return composerWindowMedia(m, "image") == 1 && composerWindowMedia(m, "file") == 1; }))
        << "the batch arrived as one message";

    // The action menu and the voice row, for the pictures.
    ComposerActionMenu* menu = composer->bar()->showActionMenu(composer->bar()->mapToGlobal(QPoint(composer->bar()->width() - 80, 0)));
    ASSERT_NE(menu, nullptr);
    // Moves the test clock past the fade, so the checks and the picture see the menu fully shown.
    clock.advance(ComposerActionMenu::kFadeMs);
    // The drag is held through the checks and the picture, and is ended before the menu closes.
    menu->card()->beginDrag(ComposerActionId::pickFile);
    EXPECT_EQ(menu->card()->shownRows().size(), 8);
    EXPECT_TRUE(menu->card()->isVisible());
    // The card must lie wholly inside the window's 640 by 460 area. On failure its top and height
    // are printed.
    EXPECT_TRUE(aliceWindow->rect().contains(menu->card()->geometry())) << menu->card()->geometry().y() << " " << menu->card()->geometry().height();
    saveScreen(*aliceWindow, "composer-action-menu");
    menu->card()->endDrag();
    menu->close();
    composer->bar()->toggleMode();
    saveScreen(*composer, "composer-voice");
}

// Bob needs no window here; what he receives is read from his stored messages.
TEST_F(ComposerTwoWindowsTest, DragsFromAnotherWindowInsertTextStageFilesAndSendFoldersAsArchives)
{
    meet();
    auto aliceWindow = roomWindow(*alice, bob->userId, "Alice", QPoint(0, 0));
    auto* composer = aliceWindow->findChild<DesktopComposer*>();
    ASSERT_NE(composer, nullptr);
    ComposerTextField* field = composer->bar()->field();
    // The point (900, 600) lies outside Alice's window, which covers 640 by 460 from the screen's
    // origin, so the drags start outside it.
    XDragSource source(QPoint(900, 600));
    // Drops at the middle of the target and takes over the data, so each drag needs a new
    // QMimeData.
    const auto drag = [&](std::unique_ptr<QMimeData> mime, QWidget* target) {
        return source.dragTo(std::move(mime), target, target->rect().center());
    };

    // Dropped text goes in as it was dragged, whatever the clipboard holds.
    QGuiApplication::clipboard()->setText("from the clipboard");
    ASSERT_TRUE(spinUntil([] { return QGuiApplication::clipboard()->text() == "from the clipboard"; }));
    auto text = std::make_unique<QMimeData>();
    text->setText("dragged words");
    ASSERT_TRUE(drag(std::move(text), field));
    EXPECT_EQ(field->toPlainText(), "dragged words");
    EXPECT_TRUE(composer->session()->staged().isEmpty());
    // The next step expects an empty field, so the dragged words must go first.
    field->clear();

    // A file manager's drag carries the path as text too: the file is staged, no path typed.
    const QString notes = home.file("notes.txt");
    {
        // The end of this block closes and flushes the file before its path is dragged.
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("minutes");
    }
    auto file = std::make_unique<QMimeData>();
    file->setUrls({QUrl::fromLocalFile(notes)});
    file->setText(notes);
    ASSERT_TRUE(drag(std::move(file), field));
    EXPECT_EQ(composerWindowStagedNames(*composer), QStringList({"notes.txt"}));
    EXPECT_EQ(field->toPlainText(), "");
    // Empties the tray, since the next check wants trip.zip to be the one staged name.
    composer->session()->removeStaged(0);

    // A folder is zipped and staged as its archive, which Enter sends.
    const QString trip = composerWindowFolder(home.path(), "trip", {{"day1.txt", 300}, {"day2.txt", 500}});
    auto folder = std::make_unique<QMimeData>();
    folder->setUrls({QUrl::fromLocalFile(trip)});
    ASSERT_TRUE(drag(std::move(folder), field));
    // The archive is made after the drop has returned, so its name has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return composerWindowStagedNames(*composer) == QStringList({"trip.zip"}); }))
        << composerWindowStagedNames(*composer).join(", ").toStdString();
    ASSERT_TRUE(spinUntil([&] { return composer->findChild<QWidget*>("composer-zip-progress") == nullptr; })) << "the ring goes once the batch is done";
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(bobFinds([](const Message& m) {
        for (const Fragment& f : m.fragments)
            if (const auto* media = f.as<MediaFragment>(); media && media->kind == "file" && media->name == "trip.zip") return true;
        return false;
    })) << "Bob received the archive";

    // Three folders: while the first is compressed the attach slot spins and says so; a click
    // there cancels that folder and the batch goes on with the others.
    const QString big = composerWindowFolder(home.path(), "big", {{"disk.img", -1000ll * 1024 * 1024}});
    const QString second = composerWindowFolder(home.path(), "second", {{"a.txt", 10}});
    const QString third = composerWindowFolder(home.path(), "third", {{"b.txt", 10}});
    auto batch = std::make_unique<QMimeData>();
    batch->setUrls({QUrl::fromLocalFile(big), QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)});
    // This drop lands on the composer itself rather than on its text field.
    ASSERT_TRUE(drag(std::move(batch), composer));
    ComposerZipProgressGlyph* ring = nullptr;
    // The ring exists just while a batch runs, so this pointer must not be used after the wait for
    // its removal below.
    ASSERT_TRUE(spinUntil([&] { return (ring = composer->findChild<ComposerZipProgressGlyph*>("composer-zip-progress")); }))
        << "the first folder is still being compressed";
    QWidget* slot = ring->parentWidget();
    ASSERT_TRUE(spinUntil([&] { return ring->isVisible(); }));
    EXPECT_TRUE(ring->spinning());
    EXPECT_EQ(slot->toolTip(), "Compressing “big” (1/3) — click to cancel");
    saveScreen(*composer, "composer-zipping-folder");
    const QPoint at = slot->mapToGlobal(slot->rect().center());
    // A real pointer click takes screen coordinates, hence the mapping above. With --sync the
    // click waits until the pointer has moved.
    QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return composer->findChild<QWidget*>("composer-zip-progress") == nullptr; }, 60'000));
    // The cancelled folder leaves no archive, and the others keep the order in which they were
    // dragged.
    EXPECT_EQ(composerWindowStagedNames(*composer), QStringList({"second.zip", "third.zip"}));
    // The attach icon is looked up afresh by name, and its tooltip must be back to the idle text.
    EXPECT_EQ(composer->bar()->findChild<QWidget*>("composer-icon-attach")->toolTip(), "Attach");
}

} // namespace
