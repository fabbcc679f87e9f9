// The composer's and the clipboard's files in the temporary folder across a process's end: a
// child pastes a picture and copies a file to the clipboard through the real paths, then ends
// through the exit request or is killed; a clean end leaves nothing, and a killed one's files
// go at the next start (with what earlier versions left) while a running one's stay.
#include "app/core/platform_channels/exit_request.h"
#include "app/core/utils/legacy_temp_sweep.h"
#include "app/features/chat/logic/attachments/attachment_clipboard.h"
#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/features/chat/logic/attachments/media_providers.h"
#include "app/features/chat/logic/composer/composer_session.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/support/png_bytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <iostream>
#include <string>

#include <signal.h>

namespace messagestest {
namespace {

using testsupport::spinUntil;

const char* const kChildMode = "HALVORN_COMPOSER_TEMP_CHILD";

QString folderOf(const QString& temp, const char* kind, qint64 pid)
{
    return QDir(QDir(temp).filePath(kind)).filePath(QString::number(pid));
}

// Run by the test below as its own child, in the temporary folder it is given.
class ComposerTempChild : public MessageNotifierFixture {};

TEST_F(ComposerTempChild, PastesCopiesThenEnds)
{
    const QByteArray mode = qgetenv(kChildMode);
    if (mode.isEmpty()) GTEST_SKIP() << "run as a child only";
    const QString temp = QDir::tempPath();
    installAttachmentTempCleanup(temp); // as the application's start does
    start();
    waitSeeded();
    ComposerSession session(*scope, ComposerTarget{kChat, false, kPeer});
    const std::pair<QByteArray, QString> image{testsupport::solidPng(4, 3, Qt::blue), "png"};
    ASSERT_TRUE(testsupport::runTask(session.pasteFrom({}, image)));
    const QString source = home.file("report.txt");
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write("r") == 1);
    out.close();
    AttachmentClipboard clipboard(nullptr, temp, writeAttachmentFileList);
    ASSERT_TRUE(testsupport::runTask(clipboard.copy({.fileName = QString("copy.txt"), .localPath = source})));
    ASSERT_TRUE(QFile::exists(session.staged().value(0).path));
    ASSERT_FALSE(QDir(folderOf(temp, "clipboard_files", QCoreApplication::applicationPid())).isEmpty());
    std::cout << "ready" << std::endl;
    if (mode == "exit") {
        bool done = false;
        runExitRequest([&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        std::cout << "ended" << std::endl;
        return;
    }
    // Held with its draft staged until the test kills it.
    std::string line;
    std::getline(std::cin, line);
}

class ComposerTempFiles : public ::testing::Test {
protected:
    // A child in mode ("exit" or "hold") that has pasted and copied; its pid. What it printed
    // goes to output.
    qint64 startChild(QProcess& child, const char* mode, QByteArray& output)
    {
        output.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", temp.path());
        env.insert(kChildMode, mode);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ComposerTempChild.*"});
        EXPECT_TRUE(child.waitForStarted());
        EXPECT_TRUE(spinUntil([&] {
            output += child.readAllStandardOutput();
            return output.contains("ready\n") || child.state() == QProcess::NotRunning;
        }, 60'000));
        EXPECT_TRUE(output.contains("ready\n")) << output.toStdString() << child.readAllStandardError().toStdString();
        return child.processId();
    }
    bool leftBy(qint64 pid) const
    {
        return QFileInfo::exists(folderOf(temp.path(), "clipboard_files", pid)) ||
               QFileInfo::exists(folderOf(temp.path(), "pasted_files", pid));
    }
    testsupport::TempDir temp;
};

TEST_F(ComposerTempFiles, ACleanExitLeavesNothingAndAKilledProcesssFilesGoAtTheNextStart)
{
    QProcess ending;
    QByteArray said;
    const qint64 endingPid = startChild(ending, "exit", said);
    ASSERT_TRUE(ending.waitForFinished(60'000));
    EXPECT_EQ(ending.exitCode(), 0) << ending.readAllStandardError().toStdString();
    EXPECT_TRUE((said + ending.readAllStandardOutput()).contains("ended\n"));
    EXPECT_FALSE(leftBy(endingPid)) << "its draft and its clipboard end with it";

    QProcess killed;
    const qint64 killedPid = startChild(killed, "hold", said);
    ::kill(pid_t(killedPid), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(60'000));
    ASSERT_TRUE(QFileInfo::exists(folderOf(temp.path(), "clipboard_files", killedPid)));
    ASSERT_TRUE(QFileInfo::exists(folderOf(temp.path(), "pasted_files", killedPid)));

    QProcess running;
    const qint64 runningPid = startChild(running, "hold", said);
    ASSERT_TRUE(QDir().mkpath(QDir(temp.path()).filePath("pasted_files/notes")));
    const QString legacy = temp.file("paste-1700000000000.png"), other = temp.file("paste-notes.txt");
    for (const QString& path : {legacy, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    installAttachmentTempCleanup(temp.path()); // the next start
    sweepLegacyPastedPicturesAt(temp.path());
    EXPECT_FALSE(leftBy(killedPid)) << "its process is gone";
    EXPECT_TRUE(QFileInfo::exists(folderOf(temp.path(), "clipboard_files", runningPid))) << "another copy still runs";
    EXPECT_TRUE(QFileInfo::exists(folderOf(temp.path(), "pasted_files", runningPid)));
    EXPECT_TRUE(QFileInfo::exists(QDir(temp.path()).filePath("pasted_files/notes"))) << "not a process's folder";
    EXPECT_FALSE(QFileInfo::exists(legacy)) << "an earlier version's pasted picture";
    EXPECT_TRUE(QFileInfo::exists(other));
    running.closeWriteChannel();
    ASSERT_TRUE(running.waitForFinished(60'000));
}

} // namespace
} // namespace messagestest
