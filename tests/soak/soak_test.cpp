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

// The whole soak's counts, over every test of it; printed once at the end.
struct SoakTally {
    int runs = 0, kills = 0, storms = 0, diskRuns = 0, firstStarts = 0, startsAfterKill = 0, sends = 0;
    int sendsUnderDiskFault = 0; // sent while the database and the preference file refused writes
    int shownFailed = 0, failedButHeld = 0, shownSent = 0, sentNotStored = 0, leftSending = 0, storedTwice = 0;
    int positionOff = 0, unsettled = 0, slowStarts = 0, noStart = 0, backlogMissing = 0;
    qint64 slowestStart = 0;
    QElapsedTimer clock;

    int violations() const
    {
        return failedButHeld + sentNotStored + leftSending + storedTwice + positionOff + unsettled + slowStarts +
               noStart + backlogMissing;
    }
};
SoakTally tally;

class SoakSummary : public ::testing::Environment {
public:
    void SetUp() override { tally.clock.start(); }
    void TearDown() override
    {
        const SoakTally& t = tally;
        std::fprintf(stderr,
                     "[soak] %lld s: %d runs; kills %d, storms %d, disk-fault runs %d, first starts of a new device %d; "
                     "starts after a kill %d (slowest %lld ms, over the bound %d, none %d); own sends %d (%d while the "
                     "disk refused writes): shown failed %d (held by the service %d), shown sent %d (not stored %d), "
                     "left sending %d, stored twice %d; seq position off at %d run ends; runs unsettled %d; backlog "
                     "messages missing %d; violations %d\n",
                     static_cast<long long>(t.clock.elapsed() / 1000), t.runs, t.kills, t.storms, t.diskRuns,
                     t.firstStarts, t.startsAfterKill, static_cast<long long>(t.slowestStart), t.slowStarts, t.noStart,
                     t.sends, t.sendsUnderDiskFault, t.shownFailed, t.failedButHeld, t.shownSent, t.sentNotStored,
                     t.leftSending, t.storedTwice, t.positionOff, t.unsettled, t.backlogMissing, t.violations());
    }
};
[[maybe_unused]] ::testing::Environment* const summary = ::testing::AddGlobalTestEnvironment(new SoakSummary);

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
            else if (line != "ready") log_ += out_.left(end + 1);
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

    // A start that followed a kill: how long it took to be ready, against the bound when one is
    // set (scripts/soak.sh sets 2 s; the test command's short round, on a loaded machine, does not).
    void noteStartAfterKill(const SoakClient& client)
    {
        ++tally.startsAfterKill;
        tally.slowestStart = std::max(tally.slowestStart, client.readyMs());
        if (startBoundMs > 0 && client.readyMs() >= startBoundMs) {
            ++tally.slowStarts;
            ADD_FAILURE() << "a start after a kill took " << client.readyMs() << " ms\n" << client.logTail().toStdString();
        }
    }
    std::unique_ptr<SoakClient> startClient(const QString& dataDir, bool afterKill)
    {
        auto client = std::make_unique<SoakClient>(QStringList{fake.origin(), dataDir, me, token, chat, peer});
        const bool ready = client->waitReady(30'000);
        if (!ready) {
            ++tally.noStart;
            ADD_FAILURE() << "no start\n" << client->logTail().toStdString();
        }
        if (ready && afterKill) noteStartAfterKill(*client);
        return client;
    }
    QString nextText() { return QStringLiteral("soak-%1").arg(++tally.sends); }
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
                client.send(nextText());
            }
        }
    }
    // Waits until every own send the client shows is settled and the service's stream for the
    // device is drained, then stops it and checks the run's invariants against the service.
    void endRun(std::unique_ptr<SoakClient> client, const QString& dataDir, const char* kind)
    {
        const int run = ++tally.runs;
        const QString device = PreferenceStore(dataDir + "/prefs.ini").getString("device_id").value_or(QString());
        const bool settled = spinUntil([&] {
            for (const QString& status : client->shown())
                if (status == "sending") return false;
            return service.offlineCount(me, device) == 0;
        }, 60'000);
        if (!settled) {
            ++tally.unsettled;
            ADD_FAILURE() << kind << " run " << run << " did not settle, " << service.offlineCount(me, device)
                          << " frames past the cursor\n" << client->logTail().toStdString();
        }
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
        QStringList failedHeld, sentNotStored, leftSending, storedTwice;
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            if (it.value() == "failed") {
                ++tally.shownFailed;
                if (held.contains(it.key())) failedHeld << it.key();
            } else if (it.value() == "sending") {
                leftSending << it.key();
            } else {
                ++tally.shownSent;
                if (!stored.contains(it.key())) sentNotStored << it.key();
            }
        }
        for (auto it = stored.begin(); it != stored.end(); ++it)
            if (it.value() > 1) storedTwice << it.key();
        tally.failedButHeld += int(failedHeld.size());
        tally.sentNotStored += int(sentNotStored.size());
        tally.leftSending += int(leftSending.size());
        tally.storedTwice += int(storedTwice.size());
        const auto named = [](const QStringList& texts) { return texts.join(' ').toStdString(); };
        EXPECT_TRUE(failedHeld.isEmpty()) << kind << " run " << run << ": shown failed, held by the service: "
                                          << named(failedHeld) << "\n" << log.toStdString();
        EXPECT_TRUE(sentNotStored.isEmpty()) << kind << " run " << run << ": shown sent, not stored: " << named(sentNotStored)
                                             << "\n" << log.toStdString();
        EXPECT_TRUE(leftSending.isEmpty()) << kind << " run " << run << ": left sending: " << named(leftSending);
        EXPECT_TRUE(storedTwice.isEmpty()) << kind << " run " << run << ": stored more than once: " << named(storedTwice);
        const int64_t position =
            PreferenceStore(dataDir + "/prefs.ini").getInt(V1AckHighWaterStore::keyFor(me, device)).value_or(0);
        const int64_t cursor = service.cursorPosition(me, device);
        if (position != cursor) ++tally.positionOff;
        EXPECT_EQ(position, cursor) << kind << " run " << run << ": the stored seq position against the service's\n"
                                    << log.toStdString();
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
    int peerMessages = 0;
    const int startBoundMs = soakSetting("HALVORN_SOAK_START_BOUND_MS", 0);
};

// Runs of five kills each, at random moments of a start (before it is ready too), with own sends
// and the peer's messages throughout, one of them leaving an empty preference lock as a kill in
// a write does; then a start that settles and is checked.
TEST_F(SoakTest, KillsLoseNoSendAndKeepTheSeqPosition)
{
    const int total = soakSetting("HALVORN_SOAK_KILLS", 10);
    const QString dataDir = home.file("kills");
    for (int done = 0; done < total;) {
        for (int k = 0; k < 5 && done < total; ++k, ++done) {
            SoakClient client({fake.origin(), dataDir, me, token, chat, peer});
            traffic(client, int(rng() % 1'500));
            if (done > 0 && client.ready()) noteStartAfterKill(client);
            client.kill();
            ++tally.kills;
            // Now and then the kill is taken to have come in a preference write: its lock is left.
            if (k == 2) {
                QFile lock(dataDir + "/prefs.ini.lock");
                EXPECT_TRUE(lock.open(QIODevice::WriteOnly));
            }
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
        ++tally.storms;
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
            const int sendsBefore = tally.sends;
            traffic(*client, 1'000 + int(rng() % 3'000));
            tally.sendsUnderDiskFault += tally.sends - sendsBefore;
            if (r % 2 == 1) {
                client->kill();
                ++tally.kills;
            }
            refuseWrites(db, dataDir, false);
        }
        ++tally.diskRuns;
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
        ++tally.firstStarts;
        endRun(std::move(client), dataDir, "new-device");
        if (HasFatalFailure()) return;
        ClientDatabase db(dataDir);
        const QSet<QString> stored = db.storedIds();
        int missing = 0;
        for (const QString& id : backlog) missing += stored.contains(id) ? 0 : 1;
        tally.backlogMissing += missing;
        EXPECT_EQ(missing, 0) << "of the backlog of " << backlog.size() << " not stored in the first session";
    }
}

} // namespace
