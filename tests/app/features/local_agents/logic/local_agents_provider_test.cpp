/*
 * Checks that LocalAgentsNotifier keeps its list of bindings in step with the LocalAgentStore
 * below it, through queued changes, failed saves and disposal. The fixture gives each test a
 * temporary folder and an in-memory secure store, and its notifiers are loaded before use. Several
 * changes may be started before the first is awaited, since the notifier chains them in call
 * order. For disposal, a secure store with a gate holds one write open while the provider scope is
 * destroyed. The last test covers which name an agent is shown under.
 */
#include "app/features/local_agents/logic/local_agents_provider.h"

#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "platform/async/completer.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// The fields follow from the id: "agt_1" gives the folder "/w/agt_1", the nickname "Nagt_1" and
// the token "at-agt_1". Tests below rely on these forms.
LocalAgentBinding boundAgent(const QString& id, const QString& workdir = {})
{
    LocalAgentBinding b;
    b.agentId = id;
    b.userId = "u-" + id;
    b.workdir = workdir.isEmpty() ? "/w/" + id : workdir;
    b.nickname = "N" + id;
    b.accessToken = "at-" + id;
    return b;
}

// Order and duplicates are kept, so comparing the result also catches a wrong order or a binding
// listed twice.
QStringList idsOf(const LocalAgentList& list)
{
    QStringList out;
    for (const LocalAgentBinding& b : list) out << b.agentId;
    return out;
}

// Holds every write until the test opens the gate, so an operation is caught mid-way.
class GatedSecureStore final : public SecureStore {
public:
    Task<std::optional<QString>> read(QString key) override { co_return inner.entries().value(key); }
    Task<void> write(QString key, QString value) override
    {
        // The local copy lives in the coroutine frame while the write waits; completing the member
        // gate releases it as well.
        Completer<> wait = gate;
        co_await wait.future();
        co_await inner.write(key, value);
    }
    Task<void> remove(QString key) override { co_await inner.remove(key); }

    MemorySecureStore inner;
    Completer<> gate;
};

class LocalAgentsNotifierTest : public ::testing::Test {
protected:
    // Each call makes a new notifier over the same store and runs its load to the end, so a later
    // call sees what an earlier notifier saved.
    std::shared_ptr<LocalAgentsNotifier> notifier(bool enabled = true)
    {
        auto n = std::make_shared<LocalAgentsNotifier>(store, enabled);
        runTask(n->load());
        return n;
    }
    QString file() const { return dir.file("local_agents.json"); }

    testsupport::TempDir dir;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<LocalAgentStore> store =
        std::make_shared<LocalAgentStore>(secure, [this] { return dir.path(); });
};

} // namespace

TEST_F(LocalAgentsNotifierTest, OperationsRunOneAtATimeInCallOrder)
{
    auto n = notifier();
    Task<void> a = n->add(boundAgent("agt_1"));
    Task<void> b = n->replace(boundAgent("agt_1").copyWith({.nickname = "Renamed"}));
    Task<void> c = n->add(boundAgent("agt_2"));
    Task<void> d = n->remove("agt_1");
    // The last task is awaited first to show that the order comes from the calls and not from the
    // awaits: add agt_1, rename it, add agt_2, remove agt_1, which leaves agt_2.
    runTask(std::move(d));
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    EXPECT_EQ(idsOf(n->bindings()), QStringList{"agt_2"});
    EXPECT_EQ(idsOf(runTask(store->load())), QStringList{"agt_2"});

    // Replacing an id that is not in the list changes nothing; it does not add the binding.
    runTask(n->replace(boundAgent("agt_9")));
    EXPECT_EQ(idsOf(n->bindings()), QStringList{"agt_2"});
}

TEST_F(LocalAgentsNotifierTest, RemovingTheLastBindingDeletesTheFile)
{
    auto n = notifier();
    runTask(n->add(boundAgent("agt_1")));
    ASSERT_TRUE(QFile::exists(file()));
    runTask(n->remove("agt_1"));
    EXPECT_FALSE(QFile::exists(file()));
    // An empty list is still a loaded value, and the token entry goes together with the file.
    EXPECT_TRUE(n->state().hasValue());
    EXPECT_TRUE(n->bindings().isEmpty());
    EXPECT_TRUE(secure->entries().isEmpty());
}

TEST_F(LocalAgentsNotifierTest, AFailedSaveFailsOnlyItsCaller)
{
    auto n = notifier();
    // The key ends with the agent id, so only writes for agt_bad fail; std::nullopt lets an
    // operation go on.
    secure->setFailureHook([](SecureStoreOp op, const QString& key) -> std::optional<QString> {
        if (op == SecureStoreOp::write && key.endsWith("agt_bad")) return "locked";
        return std::nullopt;
    });
    Task<void> bad = n->add(boundAgent("agt_bad"));
    Task<void> good = n->add(boundAgent("agt_1"));
    EXPECT_THROW(runTask(std::move(bad)), SecureStoreError);
    // This add was queued behind the failing one and must still run, and the failed binding must
    // not stay in the list.
    runTask(std::move(good));
    EXPECT_EQ(idsOf(n->bindings()), QStringList{"agt_1"});
}

TEST_F(LocalAgentsNotifierTest, ADisabledNotifierNeverReadsTheFile)
{
    // Saving through the store directly puts a list on disk, so the empty result of the disabled
    // notifier is not due to a missing file. The enabled notifier below finds the binding.
    runTask(store->save({boundAgent("agt_1")}));
    auto off = notifier(false);
    EXPECT_TRUE(off->state().hasValue());
    EXPECT_TRUE(off->bindings().isEmpty());
    EXPECT_TRUE(notifier(true)->bindingForWorkdir("/w/agt_1"));
    EXPECT_EQ(notifier(true)->bindingForWorkdir("/W/agt_1"), std::nullopt) << "the folder must match exactly";
}

TEST_F(LocalAgentsNotifierTest, ADisposedNotifierWritesNothingMore)
{
    auto gated = std::make_shared<GatedSecureStore>();
    auto gatedStore = std::make_shared<LocalAgentStore>(gated, [this] { return dir.path(); });
    // The tasks are declared outside the block so that they outlive the scope and can be finished
    // after it is gone.
    Task<void> pending, queued;
    {
        auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
        ProviderContainer scope({localAgentStoreProvider.overrideWithValue(gatedStore),
                                 localAgentsEnabledProvider.overrideWith([prefs](Ref&) {
                                     return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true);
                                 })});
        std::shared_ptr<LocalAgentsNotifier> n = scope.read(localAgentsProvider.notifier);
        testsupport::spinUntil([&] { return n->state().hasValue(); });
        pending = n->add(boundAgent("agt_1"));   // waits inside the store for the gate
        queued = n->add(boundAgent("agt_2"));    // waits on the notifier's chain
    }
    // The gate opens only after the scope is destroyed. The write already under way completes, so
    // agt_1 is saved; agt_2 gets its turn after disposal and is dropped, yet its task ends without
    // an error.
    gated->gate.complete();
    runTask(std::move(pending));
    runTask(std::move(queued));
    EXPECT_EQ(idsOf(runTask(store->load())), QStringList{"agt_1"});
}

TEST(LocalAgentIdentityTest, TheLiveNameWinsOverTheStoredOne)
{
    const LocalAgentBinding b = boundAgent("agt_1");
    EXPECT_EQ(localAgentDisplayName(SessionPeer{"u", "Live", "", "agent"}, b), "Live");
    // An empty live name counts as none, so the stored nickname is used, just as when there is no
    // peer.
    EXPECT_EQ(localAgentDisplayName(SessionPeer{"u", "", "", "agent"}, b), "Nagt_1");
    EXPECT_EQ(localAgentDisplayName(std::nullopt, b), "Nagt_1");
}
