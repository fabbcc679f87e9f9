// A sending device killed with SIGKILL in the middle of a burst of encrypts and started again.
// Its steps commit without waiting for the disk and its frames leave after the flush that
// covers them, as in the realtime client: every header index that left stays used, so the
// restarted device never encrypts a second message under a key whose message went out.
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/network/ws/send_fence.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "tests/app/core/crypto/session_db_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <cstdio>
#include <random>
#include <set>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

constexpr const char* kDirEnv = "HALVORN_SEND_KILL_DIR";
constexpr const char* kKeyringEnv = "HALVORN_SEND_KILL_KEYRING";

// The header indices a child printed as "left n", one a line.
std::vector<int64_t> leftIndices(const QByteArray& output)
{
    std::vector<int64_t> out;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("left ")) out.push_back(line.mid(5).toLongLong());
    return out;
}

} // namespace

// The child's part, run by the test below in a process of its own.
TEST(SendKillChild, EncryptsUntilKilled)
{
    const QString dir = QString::fromLocal8Bit(qgetenv(kDirEnv));
    if (dir.isEmpty()) GTEST_SKIP() << "the child of SendKillTest";
    KeychainSecureStore keyring(QString::fromLocal8Bit(qgetenv(kKeyringEnv)));
    SecureStoreE2EESecureStorage storage(keyring);
    std::unique_ptr<Database> db = openSessionDatabase(dir + "/alice");
    auto manager = std::make_unique<SessionManager>(*db, storage);
    // The peer's bundle counts only for the first session; later rounds go on from the saved one.
    TestDevice bob("u-bob", "d-bob", dir + "/bob-" + QString::number(QCoreApplication::applicationPid()));
    const PrekeyBundle bundle = bob.publish();
    HeldSends wire([](const QString& text) {
        std::printf("left %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    for (;;) {
        const CiphertextFragment f = runTask(manager->encryptFor("burst", bundle, bob.deviceId, bob.userId));
        wire.send(QString::number(f.header.n), SendFences::pending());
    }
}

TEST(SendKillTest, NoHeaderIndexLeavesTwiceAfterKillsMidBurst)
{
    testsupport::TempDir home;
    const QString keyring = "halvorn-send-kill-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::mt19937 rng(3);
    std::set<int64_t> left;
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kDirEnv, home.file("data"));
        env.insert(kKeyringEnv, keyring);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SendKillChild.EncryptsUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        const size_t killAfter = 3 + rng() % 40;
        ASSERT_TRUE(spinUntil(
            [&] {
                output += child.readAllStandardOutput();
                return leftIndices(output).size() >= killAfter;
            },
            60'000))
            << "round " << round << ": " << leftIndices(output).size() << " frames left";
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        output += child.readAllStandardOutput();
        for (int64_t n : leftIndices(output)) EXPECT_TRUE(left.insert(n).second) << "index " << n << " left twice";
    }
    EXPECT_GE(left.size(), size_t(kRounds * 3));
}
