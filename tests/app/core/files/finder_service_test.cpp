// "Show in the file manager" against a file manager on a private session bus: the request never
// waits for it; an answer in time opens nothing else; a refusal, no file manager at all, or no
// answer within 2 s on the program's clock opens the containing folder, once, also when the
// answer comes later.
#include "app/core/files/finder_service.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

using namespace testsupport;

namespace {

// The desktop's file manager: answers at once, refuses, or holds the answer until told.
class FileManagerStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    enum class Mode { answer, refuse, hold };
    Mode mode = Mode::answer;
    QList<QStringList> shown;
    std::optional<QDBusMessage> held;

    // From the connection it serves on (the call's own context has ended by then).
    void answerHeld(QDBusConnection on)
    {
        on.send(held->createReply());
        held.reset();
    }

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
        if (mode == Mode::refuse) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show that"));
        } else if (mode == Mode::hold) {
            setDelayedReply(true);
            held = message();
        }
    }
    // Answered after every earlier answer: once its reply is in, so are theirs.
    void Barrier() {}
};

// Where the desktop was asked to open a local folder.
class OpenedFolders : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class FinderServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.running()) GTEST_SKIP() << "no dbus-daemon";
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void serve()
    {
        ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        ASSERT_TRUE(manager.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn, QDBusConnection::ExportAllSlots));
    }
    // Until every answer the stand-in sent so far has reached the program.
    void drainAnswers()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("Barrier"));
        QDBusPendingCallWatcher barrier(client.asyncCall(call));
        bool done = false;
        QObject::connect(&barrier, &QDBusPendingCallWatcher::finished, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    bool reveal() { return FinderService::revealInFinder(file, client); }

    VirtualClock clock;
    ScopedClock useClock{clock};
    TempDir dir;
    const QString file = dir.file("Quarterly notes.pdf");
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    PrivateSessionBus bus;
    QDBusConnection manager = bus.connect(QStringLiteral("file-manager"));
    QDBusConnection client = bus.connect(QStringLiteral("program"));
    FileManagerStandIn standIn;
    OpenedFolders opened;
};

TEST_F(FinderServiceTest, AnAnswerInTimeSelectsTheFileAndOpensNothingElse)
{
    serve();
    EXPECT_FALSE(FinderService::revealInFinder(QString(), client));
    ASSERT_TRUE(reveal());
    EXPECT_TRUE(standIn.shown.isEmpty()) << "the request waited for the file manager";
    ASSERT_TRUE(spinUntil([&] { return standIn.shown.size() == 1; }));
    EXPECT_EQ(standIn.shown[0], QStringList{QUrl::fromLocalFile(file).toString()});
    drainAnswers();
    clock.advance(FinderService::kAnswerWaitMs);
    processEvents();
    EXPECT_TRUE(opened.urls.isEmpty());

    // Held for a while, answered inside the wait.
    standIn.mode = FileManagerStandIn::Mode::hold;
    ASSERT_TRUE(reveal());
    ASSERT_TRUE(spinUntil([&] { return standIn.held.has_value(); }));
    clock.advance(FinderService::kAnswerWaitMs - 1);
    standIn.answerHeld(manager);
    drainAnswers();
    clock.advance(10);
    processEvents();
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST_F(FinderServiceTest, ARefusalOrNoFileManagerOpensTheFolder)
{
    ASSERT_TRUE(reveal()) << "nobody serves the name";
    ASSERT_TRUE(spinUntil([&] { return opened.urls.size() == 1; }));
    EXPECT_EQ(opened.urls[0], folder);

    serve();
    standIn.mode = FileManagerStandIn::Mode::refuse;
    ASSERT_TRUE(reveal());
    ASSERT_TRUE(spinUntil([&] { return opened.urls.size() == 2; }));
    EXPECT_EQ(opened.urls[1], folder);
    clock.advance(FinderService::kAnswerWaitMs);
    processEvents();
    EXPECT_EQ(opened.urls.size(), 2) << "once per request";
}

TEST_F(FinderServiceTest, NoAnswerWithinTheWaitOpensTheFolderOnceAndALateAnswerChangesNothing)
{
    serve();
    standIn.mode = FileManagerStandIn::Mode::hold;
    ASSERT_TRUE(reveal());
    ASSERT_TRUE(spinUntil([&] { return standIn.held.has_value(); }));
    clock.advance(FinderService::kAnswerWaitMs - 1);
    processEvents();
    EXPECT_TRUE(opened.urls.isEmpty());
    clock.advance(1);
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], folder);
    standIn.answerHeld(manager);
    drainAnswers();
    EXPECT_EQ(opened.urls.size(), 1);
}

} // namespace

#include "finder_service_test.moc"
