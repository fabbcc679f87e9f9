// The soak: a headless client of the application (tests/soak/soak_client) against the local
// service in the seq scheme, sending its own messages all along while it is killed with SIGKILL
// at random moments, its connections are cut in storms, its database refuses writes as a full
// disk would, and new devices start with a backlog. At the end of every run: no send shown
// failed that the service holds, no send shown sent that the client has not stored, the
// client's stored seq position equal to the service's cursor, and no start after a kill slower
// than 2 s. HALVORN_SOAK_KILLS, _STORMS, _DISK_RUNS and _NEW_DEVICES set the counts
// (scripts/soak.sh runs the reviewers' scale).
#include "app/core/network/hub/v1_ack_high_water_store.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_ws_connection.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <signal.h>
#include <cstdio>
#include <memory>
#include <random>

using testsupport::spinUntil;

namespace {

int soakSetting(const char* name, int fallback)
{
    bool ok = false;
    const int n = qgetenv(name).toInt(&ok);
    return ok && n >= 0 ? n : fallback;
}

// One start of the client: what it last showed of each own message, and when it was ready.
class SoakClient {
public:
    SoakClient(const QStringList& args)
    {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        QObject::connect(&process_, &QProcess::readyReadStandardError, [this] {
            log_ += process_.readAllStandardError();
            if (log_.size() > 200'000) log_.remove(0, log_.size() - 100'000);
        });
        started_.start();
        process_.start(QStringLiteral(HALVORN_SOAK_CLIENT), args);
        process_.waitForStarted();
    }
    ~SoakClient() { kill(); }

    void send(const QString& text) { process_.write(("send " + text + "\n").toUtf8()); }
    void kill()
    {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished();
    }
    bool waitReady(int guardMs) { return spinUntil([&] { return readyMs_ >= 0; }, guardMs); }
    bool ready() const { return readyMs_ >= 0; }
    qint64 readyMs() const { return readyMs_; }
    const QHash<QString, QString>& shown() const { return shown_; }
    QByteArray logTail() const { return log_.right(4'000); }

private:
    void read()
    {
        out_ += process_.readAllStandardOutput();
        for (qsizetype end; (end = out_.indexOf('\n')) >= 0; out_.remove(0, end + 1)) {
            const QString line = QString::fromUtf8(out_.left(end));
            if (line == "ready") readyMs_ = started_.elapsed();
            if (line.startsWith("shown ")) shown_[line.section(' ', 2)] = line.section(' ', 1, 1);
        }
    }

    QProcess process_;
    QElapsedTimer started_;
    QByteArray out_;
    QByteArray log_;
    QHash<QString, QString> shown_;
    qint64 readyMs_ = -1;
};

// The client's database file, opened beside it (WAL: readers and a trigger's writer both fit).
class ClientDatabase {
public:
    explicit ClientDatabase(const QString& dataDir)
    {
        QDirIterator it(dataDir, {"messages.sqlite"}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext() || sqlite3_open(it.next().toUtf8().constData(), &db_) != SQLITE_OK) return;
        sqlite3_busy_timeout(db_, 10'000);
    }
    ~ClientDatabase() { sqlite3_close(db_); }
    bool isOpen() const { return db_ != nullptr; }
    bool execute(const QString& sql)
    {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) ADD_FAILURE() << sql.toStdString() << ": " << (error ? error : "?");
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }
    QSet<QString> storedIds()
    {
        QSet<QString> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT id FROM messages", -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW)
            out.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        sqlite3_finalize(st);
        return out;
    }
    // The plain texts of the stored messages, each with its count.
    QHash<QString, int> storedTexts()
    {
        QHash<QString, int> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT body_json FROM messages", -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QByteArray body(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            for (qsizetype at = 0; (at = body.indexOf("soak-", at)) >= 0; ++at) {
                const qsizetype end = body.indexOf('"', at);
                ++out[QString::fromUtf8(body.mid(at, end - at))];
                at = end;
            }
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

class SoakTest : public ::testing::Test {
protected:
    SoakTest()
    {
        fake.setRecording(false);
        const auto account = service.addSignedInAccount("+15550100071", "Me");
        me = account.first;
        token = account.second;
        peer = service.addSignedInAccount("+15550100072", "Peer").first;
        chat = service.directChat(peer, me);
    }
    ~SoakTest() override
    {
        std::fprintf(stderr, "[soak] runs %d, kills %d, storms %d, disk-fault runs %d, new devices %d, starts after a kill %d "
                             "(slowest %lld ms); own sends %d: shown failed %d (held by the service %d), shown sent %d (not stored %d), "
                             "left sending %d; seq position off at %d run ends\n",
                     runs, kills, storms, diskRuns, newDevices, startsAfterKill, static_cast<long long>(slowestStart), sends,
                     shownFailed, failedButHeld, shownSent, sentNotStored, leftSending, positionOff);
    }

    std::unique_ptr<SoakClient> startClient(const QString& dataDir, bool afterKill)
    {
        auto client = std::make_unique<SoakClient>(QStringList{fake.origin(), dataDir, me, token, chat, peer});
        const bool ready = client->waitReady(30'000);
        EXPECT_TRUE(ready) << "no start\n" << client->logTail().toStdString();
        if (ready && afterKill) {
            ++startsAfterKill;
            slowestStart = std::max(slowestStart, client->readyMs());
            EXPECT_LT(client->readyMs(), 2'000) << "a start after a kill";
        }
        return client;
    }
    QString nextText() { return QStringLiteral("soak-%1").arg(++sends); }
    // Sends and the peer's messages for the given time, spread at random.
    void traffic(SoakClient& client, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const int step = int(rng() % 120);
            spinUntil([] { return false; }, std::min<int>(step, std::max<int>(1, ms - int(t.elapsed()))));
            if (rng() % 3 == 0 || !client.ready()) {
                service.postText(peer, chat, QStringLiteral("peer %1").arg(++peerMessages));
            } else {
                const QString text = nextText();
                runTexts.insert(text);
                client.send(text);
            }
        }
    }
    // Waits until every own send the client shows is settled and the service's stream for the
    // device is drained, then stops it and checks the run's invariants.
    void endRun(std::unique_ptr<SoakClient> client, const QString& dataDir, const char* kind)
    {
        ++runs;
        const QString device = PreferenceStore(dataDir + "/prefs.ini").getString("device_id").value_or(QString());
        const bool settled = spinUntil([&] {
            for (const QString& status : client->shown())
                if (status == "sending") return false;
            return service.offlineCount(me, device) == 0;
        }, 60'000);
        EXPECT_TRUE(settled) << kind << " run " << runs << " did not settle, " << service.offlineCount(me, device)
                             << " frames past the cursor";
        const QHash<QString, QString> shown = client->shown();
        const QByteArray log = client->logTail();
        client->kill();
        QSet<QString> held;
        for (const Json& frame : service.storedFrames(chat)) {
            const std::string dump = frame["payload"].dump();
            const auto at = dump.find("soak-");
            if (at != std::string::npos) held.insert(QString::fromStdString(dump.substr(at, dump.find('"', at) - at)));
        }
        ClientDatabase db(dataDir);
        ASSERT_TRUE(db.isOpen());
        const QHash<QString, int> stored = db.storedTexts();
        int failedHeldHere = 0;
        int sentNotStoredHere = 0;
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            if (it.value() == "failed") {
                ++shownFailed;
                if (held.contains(it.key())) ++failedHeldHere;
            } else if (it.value() == "sending") {
                ++leftSending;
            } else {
                ++shownSent;
                if (!stored.contains(it.key())) ++sentNotStoredHere;
            }
        }
        for (auto it = stored.begin(); it != stored.end(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " stored more than once";
        failedButHeld += failedHeldHere;
        sentNotStored += sentNotStoredHere;
        EXPECT_EQ(failedHeldHere, 0) << kind << " run " << runs << ": sends shown failed that the service holds\n" << log.toStdString();
        EXPECT_EQ(sentNotStoredHere, 0) << kind << " run " << runs << ": sends shown sent that are not stored";
        const int64_t position =
            PreferenceStore(dataDir + "/prefs.ini").getInt(V1AckHighWaterStore::keyFor(me, device)).value_or(0);
        const int64_t cursor = service.cursorPosition(me, device);
        if (position != cursor) ++positionOff;
        EXPECT_EQ(position, cursor) << kind << " run " << runs << ": the stored seq position against the service's";
        runTexts.clear();
    }
    // Refuses writes as a full disk does: every insert of the stored tables, and the preference
    // file (a folder stands in its place, the file kept aside as the disk holds it).
    static void refuseWrites(ClientDatabase& db, const QString& dataDir, bool refuse)
    {
        for (const char* table : {"messages", "quarantined_frames", "optimistic_sends"}) {
            db.execute(refuse ? QStringLiteral("CREATE TRIGGER IF NOT EXISTS soak_full_%1 BEFORE INSERT ON %1 BEGIN "
                                               "SELECT RAISE(ABORT, 'database or disk is full'); END")
                                    .arg(table)
                              : QStringLiteral("DROP TRIGGER IF EXISTS soak_full_%1").arg(table));
        }
        const QString prefs = dataDir + "/prefs.ini";
        if (refuse) {
            EXPECT_TRUE(QFile::rename(prefs, prefs + ".away"));
            EXPECT_TRUE(QDir().mkdir(prefs));
        } else {
            EXPECT_TRUE(QDir().rmdir(prefs));
            EXPECT_TRUE(QFile::rename(prefs + ".away", prefs));
        }
    }

    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake, {.offlineBatchSize = 20, .cursorAcks = true}};
    testsupport::TempDir home;
    QString me, token, peer, chat;
    std::mt19937 rng{107};
    QSet<QString> runTexts;
    int runs = 0, kills = 0, storms = 0, diskRuns = 0, newDevices = 0, startsAfterKill = 0, sends = 0, peerMessages = 0;
    int shownFailed = 0, failedButHeld = 0, shownSent = 0, sentNotStored = 0, leftSending = 0, positionOff = 0;
    qint64 slowestStart = 0;
};

// Runs of five kills each, at random moments of a start (before it is ready too), with own sends
// and the peer's messages throughout; then a start that settles and is checked.
TEST_F(SoakTest, KillsLoseNoSendAndKeepTheSeqPosition)
{
    const int total = soakSetting("HALVORN_SOAK_KILLS", 10);
    const QString dataDir = home.file("kills");
    for (int done = 0; done < total;) {
        for (int k = 0; k < 5 && done < total; ++k, ++done) {
            SoakClient client({fake.origin(), dataDir, me, token, chat, peer});
            const bool afterKill = done > 0;
            traffic(client, int(rng() % 1'500));
            if (afterKill && client.readyMs() >= 0) {
                ++startsAfterKill;
                slowestStart = std::max(slowestStart, client.readyMs());
                EXPECT_LT(client.readyMs(), 2'000) << "a start after a kill";
            }
            client.kill();
            ++kills;
        }
        auto client = startClient(dataDir, true);
        traffic(*client, 300);
        endRun(std::move(client), dataDir, "kill");
        if (HasFatalFailure()) return;
    }
}

// Storms: the service cuts the client's link every few hundred milliseconds for seconds on end
// while it sends; then the link stays and the run is checked.
TEST_F(SoakTest, ReconnectStormsLoseNoSendAndKeepTheSeqPosition)
{
    const int total = soakSetting("HALVORN_SOAK_STORMS", 1);
    const QString dataDir = home.file("storms");
    for (int s = 0; s < total; ++s) {
        auto client = startClient(dataDir, false);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 8'000) {
            traffic(*client, 100 + int(rng() % 300));
            const auto& links = fake.wsConnections();
            if (!links.empty() && links.back()->isOpen()) {
                if (rng() % 2) links.back()->abort();
                else links.back()->close(1012, QStringLiteral("service restart"));
            }
        }
        ++storms;
        traffic(*client, 300);
        endRun(std::move(client), dataDir, "storm");
        if (HasFatalFailure()) return;
    }
}

// The disk refuses writes for a while under sends and incoming messages; every other run the
// client is killed while it does, and started again once the disk is writable.
TEST_F(SoakTest, DiskFaultsLoseNoSendAndKeepTheSeqPosition)
{
    const int total = soakSetting("HALVORN_SOAK_DISK_RUNS", 2);
    const QString dataDir = home.file("disk");
    for (int r = 0; r < total; ++r) {
        auto client = startClient(dataDir, r > 0);
        traffic(*client, 300);
        {
            ClientDatabase db(dataDir);
            ASSERT_TRUE(db.isOpen());
            refuseWrites(db, dataDir, true);
            traffic(*client, 1'000 + int(rng() % 3'000));
            if (r % 2 == 1) {
                client->kill();
                ++kills;
            }
            refuseWrites(db, dataDir, false);
        }
        ++diskRuns;
        if (r % 2 == 1) client = startClient(dataDir, true);
        traffic(*client, 500);
        endRun(std::move(client), dataDir, "disk-fault");
        if (HasFatalFailure()) return;
    }
}

// A new device of the account starts with the conversation's backlog waiting and sends at once;
// its first session stores the whole backlog the service kept for it.
TEST_F(SoakTest, FirstStartsOfANewDeviceStoreTheirBacklog)
{
    const int total = soakSetting("HALVORN_SOAK_NEW_DEVICES", 1);
    for (int d = 0; d < total; ++d) {
        for (int i = 0; i < 30; ++i) service.postText(peer, chat, QStringLiteral("peer %1").arg(++peerMessages));
        // The newest fifty of the conversation are what a new device is given.
        QStringList backlog;
        for (const Json& frame : service.storedFrames(chat))
            backlog.push_back(QString::fromStdString(frame["payload"].value("message_id", std::string())));
        backlog = backlog.mid(std::max<qsizetype>(0, backlog.size() - 50));
        const QString dataDir = home.file(QStringLiteral("device-%1").arg(d));
        auto client = startClient(dataDir, false);
        traffic(*client, 1'000);
        ++newDevices;
        endRun(std::move(client), dataDir, "new-device");
        if (HasFatalFailure()) return;
        ClientDatabase db(dataDir);
        const QSet<QString> stored = db.storedIds();
        int missing = 0;
        for (const QString& id : backlog) missing += stored.contains(id) ? 0 : 1;
        EXPECT_EQ(missing, 0) << "of the backlog of " << backlog.size() << " not stored in the first session";
    }
}

} // namespace
