// A receiving client killed with SIGKILL at random points and started again, against a service
// that delivers again whatever was not acknowledged: every message ends stored exactly once,
// and nothing acknowledged is ever missing. HALVORN_KILL_MESSAGES and HALVORN_KILL_ROUNDS make
// the run larger (scripts/kill-test.sh).
#include "app/core/db/app_database_provider.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <cstdlib>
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
        const size_t inBatch = std::min<size_t>(pending.size(), 40);
        Json items = Json::array();
        for (size_t i = 0; i < inBatch; ++i) {
            Json item = numberedMessage(pending[i]);
            if (!dseq) item["seq"] = pending[i];
            items.push_back(item);
            d.batches[batchId].push_back(pending[i]);
        }
        if (inBatch > 0) conn.send(frames::envelope("offline.batch", {{"batch_id", batchId}, {"items", items}}));
        conn.send(frames::envelope("offline.done"));
        for (size_t i = inBatch; i < pending.size(); ++i) {
            Json frame = numberedMessage(pending[i]);
            if (dseq) {
                d.byDseq[conn.sendNumbered(frame)["dseq"].get<int64_t>()] = pending[i];
            } else {
                frame["seq"] = pending[i];
                conn.send(frame);
            }
        }
        return d;
    }

    void runKills(bool dseq)
    {
        const int total = killTestSetting("HALVORN_KILL_MESSAGES", 120);
        const int rounds = killTestSetting("HALVORN_KILL_ROUNDS", 6);
        std::mt19937 rng(dseq ? 7 : 11);
        const QString dataDir = home.file("data");
        std::set<int> acked;
        for (int round = 0; round <= rounds; ++round) {
            const bool last = round == rounds;
            if (dseq) fake.handshake().helloOkPayload = Json{{"ack_mode", "dseq"}, {"ack_epoch", "e" + std::to_string(round)}};
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // The same application name: the database lies where this process will look for it.
            child.start(QStringLiteral(HALVORN_DURABLE_CHILD),
                        {fake.wsUrl(), dataDir, QCoreApplication::organizationName(), QCoreApplication::applicationName()});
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
                const size_t killAfter = 1 + rng() % (2 * pending + 4);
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

    void checkStored(const QString& dataDir, const std::set<int>& acked, int total)
    {
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataDir.toUtf8());
        {
            ProviderContainer scope({appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("u1"))});
            auto keep = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
            std::shared_ptr<AppDatabase> db;
            ASSERT_TRUE(spinUntil([&] {
                const auto value = scope.read(appDatabaseProvider);
                const auto* open = value.isLoading() ? nullptr : value.valueOrNull();
                if (open) db = *open;
                return db != nullptr;
            }));
            const auto rows = testsupport::runTask(db->messages().select());
            std::map<QString, int> copies;
            for (const auto& row : rows) ++copies[row.id];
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
        }
        testsupport::processEvents();
        qputenv("XDG_DATA_HOME", previous);
    }

    testsupport::TempDir home;
    testsupport::FakeChatService fake;
};

TEST_F(DurableKillTest, SeqSchemeLosesAndDuplicatesNothingAcrossKills) { runKills(false); }

TEST_F(DurableKillTest, DseqSchemeLosesAndDuplicatesNothingAcrossKills) { runKills(true); }

} // namespace
