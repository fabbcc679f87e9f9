// A receiving client killed with SIGKILL at random points and started again, against a service
// that delivers again whatever was not acknowledged: every message ends stored exactly once,
// and nothing acknowledged is ever missing. HALVORN_KILL_MESSAGES and HALVORN_KILL_ROUNDS make
// the run larger (scripts/kill-test.sh). The encrypted run also checks that every stored
// message holds its opened text: a copy delivered again after its step was saved cannot be
// opened a second time and must not replace it.
#include "app/core/crypto/envelope/wire_fragments.h"
#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/keys/one_time_prekey.h"
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "app/core/db/app_database_provider.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "tests/app/core/crypto/session_db_fixture.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace frames = testsupport::frames;
using testsupport::spinUntil;

namespace {

int killTestSetting(const char* name, int fallback)
{
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

Json numberedMessage(int n)
{
    const std::string id = "m" + std::to_string(n);
    Json payload{{"message_id", id},
                 {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "n" + id}}})}}}}}};
    return frames::withFields(frames::envelope("message.send", payload), {{"trace_id", "t-" + id},
                                                                          {"chat_id", "c1"},
                                                                          {"to", {{"id", "c1"}, {"type", "direct"}}},
                                                                          {"sender", {{"id", "peer"}}}});
}

// What the service knows of one connection: what it delivered and what came back acknowledged.
struct Delivery {
    bool dseq = false;
    std::map<int64_t, int> byDseq;           // live frames of the dseq scheme
    std::map<int64_t, std::vector<int>> batches;

    void collect(const testsupport::FakeWsConnection& conn, std::set<int>& acked) const
    {
        for (const Json& f : conn.clientFrames()) {
            const std::string event = frames::eventOf(f);
            if (!dseq && event == "message.cursor_ack") {
                for (int n = 1; n <= f["payload"]["seq"].get<int>(); ++n) acked.insert(n);
            } else if (dseq && event == "message.sync_ack") {
                for (const auto& [d, n] : byDseq)
                    if (d <= f["payload"]["dseq"].get<int64_t>()) acked.insert(n);
            } else if (dseq && event == "offline.ack") {
                const auto batch = batches.find(f["payload"]["batch_id"].get<int64_t>());
                if (batch != batches.end()) acked.insert(batch->second.begin(), batch->second.end());
            }
        }
    }
};

class DurableKillTest : public ::testing::Test {
protected:
    // Delivers everything not yet acknowledged: the oldest in one offline batch, the rest live.
    Delivery deliver(testsupport::FakeWsConnection& conn, const std::set<int>& acked, int total, int64_t batchId,
                     bool dseq)
    {
        Delivery d{dseq, {}, {}};
        std::vector<int> pending;
        for (int n = 1; n <= total; ++n)
            if (!acked.contains(n)) pending.push_back(n);
        const size_t inBatch = std::min<size_t>(pending.size(), batchCap);
        Json items = Json::array();
        for (size_t i = 0; i < inBatch; ++i) {
            Json item = messageFor(pending[i]);
            if (!dseq) item["seq"] = pending[i];
            items.push_back(item);
            d.batches[batchId].push_back(pending[i]);
        }
        if (inBatch > 0) conn.send(frames::envelope("offline.batch", {{"batch_id", batchId}, {"items", items}}));
        conn.send(frames::envelope("offline.done"));
        for (size_t i = inBatch; i < pending.size(); ++i) {
            Json frame = messageFor(pending[i]);
            if (dseq) {
                d.byDseq[conn.sendNumbered(frame)["dseq"].get<int64_t>()] = pending[i];
            } else {
                frame["seq"] = pending[i];
                conn.send(frame);
            }
        }
        return d;
    }

    // keyringService: the child is an encrypting device whose keys live there.
    void runKills(bool dseq, const QString& keyringService = {}, int defaultTotal = 120, int defaultRounds = 6)
    {
        const int total = killTestSetting("HALVORN_KILL_MESSAGES", defaultTotal);
        const int rounds = killTestSetting("HALVORN_KILL_ROUNDS", defaultRounds);
        std::mt19937 rng(dseq ? 7 : 11);
        const QString dataDir = home.file("data");
        std::set<int> acked;
        for (int round = 0; round <= rounds; ++round) {
            const bool last = round == rounds;
            if (dseq) fake.handshake().helloOkPayload = Json{{"ack_mode", "dseq"}, {"ack_epoch", "e" + std::to_string(round)}};
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (childDbHoldMs > 0) {
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("HALVORN_DB_OPEN_HOLD_MS", QString::number(childDbHoldMs));
                child.setProcessEnvironment(env);
            }
            // The same application name: the database lies where this process will look for it.
            QStringList args{fake.wsUrl(), dataDir, QCoreApplication::organizationName(),
                             QCoreApplication::applicationName()};
            if (!keyringService.isEmpty()) args << keyringService;
            child.start(QStringLiteral(HALVORN_DURABLE_CHILD), args);
            ASSERT_TRUE(child.waitForStarted());
            testsupport::FakeWsConnection* conn = fake.waitForWsConnection(size_t(round) + 1);
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn->waitForClientFrame("connect"));
            const Delivery d = deliver(*conn, acked, total, round + 1, dseq);
            if (last) {
                EXPECT_TRUE(spinUntil([&] {
                    d.collect(*conn, acked);
                    return int(acked.size()) == total;
                }, 60'000)) << acked.size() << " of " << total << " acknowledged";
            } else {
                // Killed after a random number of the client's frames (receipts and acknowledgements):
                // at the handshake, inside the batch or between live frames.
                const size_t pending = size_t(total) - acked.size();
                const size_t killAfter = size_t(round) < killPoints.size() ? killPoints[size_t(round)]
                                                                           : 1 + rng() % (2 * pending + 4);
                spinUntil([&] {
                    d.collect(*conn, acked);
                    return conn->clientFrames().size() >= killAfter || int(acked.size()) == total;
                }, 10'000);
            }
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished();
            d.collect(*conn, acked);
        }
        checkStored(dataDir, acked, total);
    }

    // The child's database as this process opens it, for fn.
    void withChildDatabase(const QString& dataDir, const QString& userId, const std::function<void(AppDatabase&)>& fn)
    {
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataDir.toUtf8());
        {
            ProviderContainer scope({appDatabaseUserIdProvider.overrideWithValue(userId)});
            auto keep = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
            std::shared_ptr<AppDatabase> db;
            EXPECT_TRUE(spinUntil([&] {
                const auto value = scope.read(appDatabaseProvider);
                const auto* open = value.isLoading() ? nullptr : value.valueOrNull();
                if (open) db = *open;
                return db != nullptr;
            }));
            if (db) fn(*db);
        }
        testsupport::processEvents();
        qputenv("XDG_DATA_HOME", previous);
    }

    void checkStored(const QString& dataDir, const std::set<int>& acked, int total)
    {
        withChildDatabase(dataDir, QStringLiteral("u1"), [&](AppDatabase& database) {
            AppDatabase* db = &database;
            const auto rows = testsupport::runTask(db->messages().select());
            std::map<QString, int> copies;
            int unopened = 0;
            QString firstUnopened;
            for (const auto& row : rows) {
                ++copies[row.id];
                if (row.bodyJson.contains("\"n" + row.id + "\"")) continue;
                if (unopened++ == 0) firstUnopened = row.id + ": " + row.bodyJson;
            }
            EXPECT_EQ(unopened, 0) << "stored messages without their text, first " << firstUnopened.toStdString();
            int lost = 0;
            for (int n : acked)
                if (!copies.contains("m" + QString::number(n))) ++lost;
            int duplicated = 0;
            for (const auto& [id, count] : copies) duplicated += count - 1;
            EXPECT_EQ(lost, 0);
            EXPECT_EQ(duplicated, 0);
            EXPECT_EQ(int(copies.size()), total);
            const auto check = testsupport::runTask(db->select(QStringLiteral("PRAGMA integrity_check")));
            ASSERT_EQ(check.size(), 1u);
            EXPECT_EQ(check[0].read<QString>("integrity_check"), "ok");
        });
    }

    // A start of the child as that account; killed with SIGKILL when it goes.
    struct Child {
        QProcess process;
        ~Child()
        {
            if (process.state() == QProcess::NotRunning) return;
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished();
        }
    };
    // diskAfterHeld > 0: the child stores nothing until it is connected and holds that many frames.
    // readTogether > 0: its client is handed that many frames after the first challenge at once.
    void startChild(Child& child, const QString& dataDir, const QString& userId, const QString& token,
                    int diskAfterHeld = 0, int readTogether = 0)
    {
        child.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DURABLE_CHILD_USER", userId);
        env.insert("DURABLE_CHILD_TOKEN", token);
        if (diskAfterHeld > 0) env.insert("DURABLE_CHILD_DISK_AFTER_HELD", QString::number(diskAfterHeld));
        if (readTogether > 0) env.insert("DURABLE_CHILD_READ_TOGETHER", QString::number(readTogether));
        child.process.setProcessEnvironment(env);
        child.process.start(QStringLiteral(HALVORN_DURABLE_CHILD), {fake.wsUrl(), dataDir, QCoreApplication::organizationName(),
                                                                     QCoreApplication::applicationName()});
        ASSERT_TRUE(child.process.waitForStarted());
    }

    std::function<Json(int)> messageFor = numberedMessage;
    // Items of the offline batch at most; the rest is delivered live.
    size_t batchCap = 40;
    // The client's frames after which each round is killed; random where none is given.
    std::vector<size_t> killPoints;
    // How long each start of the child holds its database closed.
    int childDbHoldMs = 0;
    testsupport::TempDir home;
    testsupport::FakeChatService fake;
};

TEST_F(DurableKillTest, SeqSchemeLosesAndDuplicatesNothingAcrossKills) { runKills(false); }

TEST_F(DurableKillTest, DseqSchemeLosesAndDuplicatesNothingAcrossKills) { runKills(true); }

// Every start, the first among them, with a database that opens late: what arrives before it
// waits in memory, and a kill while it waits (right after the handshake) loses nothing.
TEST_F(DurableKillTest, StartsWhoseDatabaseOpensLateLoseAndDuplicateNothingAcrossKills)
{
    childDbHoldMs = 400;
    killPoints = {1, 1};
    runKills(false);
}

// A batch large enough to be written in several groups while it is handled: a kill between two
// groups leaves the first stored and the batch unacknowledged; its redelivery stores the rest.
TEST_F(DurableKillTest, ABatchWrittenInGroupsLosesAndDuplicatesNothingAcrossKills)
{
    batchCap = 2'100;
    // Each round's batch holds what is left; its receipts are most of the client's frames, so a
    // kill at these mostly lands inside the batch, after its first group of a thousand began.
    killPoints = {1'300, 1'600};
    runKills(true, {}, 2'200, 2);
}

// The child's device keys live in the real Secret Service (scripts/with-keyring.sh), so they
// survive its restarts; the peer seals each message once, and a redelivery carries the same
// ciphertext, as the service's would.
TEST_F(DurableKillTest, EncryptedMessagesAreStoredOnceWithTheirTextAcrossKills)
{
    const QString service = "Halvorn.killtest." + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecureStore keyring(service);
    try {
        testsupport::runTask(keyring.write(QStringLiteral("probe"), QStringLiteral("1")));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no Secret Service (run under scripts/with-keyring.sh): " << e.what();
    }
    SecureStoreE2EESecureStorage childKeys(keyring);
    IdentityKey identity(childKeys);
    SignedPrekey signedPrekey(childKeys, identity);
    PrekeyBundle bundle;
    bundle.deviceId = QStringLiteral("dev-1");
    bundle.identityKey = testsupport::runTask(identity.getOrGenerate()).publicKey;
    const SignedPrekeyRecord spk = testsupport::runTask(signedPrekey.generate());
    bundle.signedPrekeyId = spk.keyId;
    bundle.signedPrekeyPublicKey = spk.publicKey;
    bundle.signedPrekeySignature = spk.signature;
    bundle.signingKey = testsupport::runTask(signedPrekey.signingPublicKey());
    OneTimePrekey pool(childKeys);
    const OneTimePrekeyRecord opk = testsupport::runTask(pool.generateBatch(1)).front();
    bundle.oneTimePrekey = OneTimePrekeyView{opk.keyId, opk.publicKey};

    TestDevice peer{"peer", "d-peer", home.file("peer-crypto")};
    std::map<int, Json> sealed;
    messageFor = [&](int n) {
        if (const auto it = sealed.find(n); it != sealed.end()) return it->second;
        const std::string id = "m" + std::to_string(n);
        const Json inner{{"message_id", id},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "n" + id}}})}}}}}};
        const CiphertextFragment fragment = testsupport::runTask(peer.manager->encryptFor(
            QByteArray::fromStdString(inner.dump()), bundle, QStringLiteral("dev-1"), QStringLiteral("u1")));
        Json frame = numberedMessage(n);
        frame["origin_device_id"] = "d-peer";
        frame["payload"] = Json{{"message_id", id}, {"kind", "text"}, {"body", "🔒"}};
        frame["ciphertext_fragments"] = Json::array({toWireFragment(fragment).toJson()});
        return sealed[n] = frame;
    };
    runKills(true, service);
}

// A new device of the seq scheme (no stored position) against a service that keeps its stream
// until the cursor passes and delivers again from there. Its database opens late: the backlog
// (two batches and their end, read with the handshake's answer, ahead of the connected status)
// waits for it, and so does a live message that comes once the status was taken. The disk then
// refuses the backlog's first item, and the device is killed once the rest is handled. The
// cursor never passed the refused item (nor the held backlog), so the next start stores all.
TEST_F(DurableKillTest, ANewDevicesCursorNeverPassesABacklogItemNotStored)
{
    testsupport::LocalChatService service(fake, {.offlineBatchSize = 3, .cursorAcks = true});
    const QString peer = service.addSignedInAccount("+15550100091", "Peer").first;
    const auto account = service.addSignedInAccount("+15550100092", "Me");
    const QString me = account.first;
    const QString token = account.second;
    const QString chat = service.directChat(peer, me);
    std::vector<QString> ids;
    for (int i = 1; i <= 5; ++i) ids.push_back(service.postText(peer, chat, "backlog " + QString::number(i)));
    const QString dataDir = home.file("data");
    // The first item can be stored nowhere, not even among the frames kept for a later try.
    withChildDatabase(dataDir, me, [&](AppDatabase& db) {
        testsupport::runTask(db.execute(QString("CREATE TRIGGER refuse_first BEFORE INSERT ON messages WHEN NEW.id = '%1' "
                                                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                            .arg(ids.front())));
        testsupport::runTask(db.execute("CREATE TRIGGER refuse_quarantine BEFORE INSERT ON quarantined_frames "
                                        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    });
    {
        Child child;
        // Two batches, their end and the live message; the batches and their end come in one
        // read with the handshake's answer.
        startChild(child, dataDir, me, token, 4, 4);
        QByteArray said;
        ASSERT_TRUE(spinUntil([&] {
            said += child.process.readAllStandardOutput();
            return said.contains("connected");
        }, 20'000));
        ids.push_back(service.postText(peer, chat, "live"));
        // The batch left unanswered brings a connection of its own for the redelivery: by then
        // the first one handled everything it could.
        ASSERT_TRUE(spinUntil([&] { return fake.wsConnections().size() >= 2; }, 30'000));
        EXPECT_EQ(service.cursorPosition(me, QStringLiteral("dev-1")), 0) << "acknowledged past the item not stored";
    }
    withChildDatabase(dataDir, me, [](AppDatabase& db) {
        testsupport::runTask(db.execute("DROP TRIGGER refuse_first"));
        testsupport::runTask(db.execute("DROP TRIGGER refuse_quarantine"));
    });
    {
        Child child;
        startChild(child, dataDir, me, token);
        EXPECT_TRUE(spinUntil([&] { return service.offlineCount(me, QStringLiteral("dev-1")) == 0; }, 30'000))
            << service.offlineCount(me, QStringLiteral("dev-1")) << " frames still past the cursor";
    }
    withChildDatabase(dataDir, me, [&](AppDatabase& db) {
        std::map<QString, int> copies;
        for (const auto& row : testsupport::runTask(db.messages().select())) ++copies[row.id];
        for (const QString& id : ids) EXPECT_EQ(copies[id], 1) << id.toStdString();
    });
}

} // namespace
