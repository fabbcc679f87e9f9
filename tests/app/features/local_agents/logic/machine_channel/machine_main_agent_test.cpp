// Main agents and declared services: which service id a declaration keeps (a native fallback
// included), undeclared attach ids, moving the "halvorn" folder once; over a real agent store,
// declarations file and transcripts: creating the main agent, syncing a declaration with its
// model-service config, moving the agent onto the declared service, recording sessions' texts.
#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"

#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

MachineServiceDeclaration mainAgentDeclared(const QString& scope, const QString& serviceId, const QString& native = {})
{
    MachineServiceDeclaration d;
    d.scope = scope;
    d.serviceId = serviceId;
    d.nativeServiceId = native;
    d.workdir = "/work/" + scope;
    d.conversationId = "cnv_" + scope;
    return d;
}

TEST(MachineMainAgentRules, TheServiceIdOfADeclaration)
{
    const MachineDeclarationList none;
    // The first declaration reuses the main agent's undeclared attach id.
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "machine-channel", {}, none), "machine-channel");
    // Taken by an added service or another scope's declaration: a fresh instance id.
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "machine-channel", {"machine-channel"}, none), "machine-channel#2");
    const MachineDeclarationList other{{"b", mainAgentDeclared("b", "machine-channel")}};
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "machine-channel", {}, other), "machine-channel#2");
    // A main agent on a native host is never reused.
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "claudecode", {}, none), "machine-channel");
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "", {"machine-channel"}, none), "machine-channel#2");
    // An earlier declaration keeps its id; a native host keeps the previous one (or none).
    EXPECT_EQ(declaredServiceIdFor(mainAgentDeclared("a", "machine-channel#3"), false, "machine-channel", {}, none), "machine-channel#3");
    EXPECT_EQ(declaredServiceIdFor(mainAgentDeclared("a", "machine-channel#3"), true, "", {}, none), "machine-channel#3");
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, true, "machine-channel", {}, none), "");
    // A scope that ran natively (empty id) and now falls back to its run command gets a new id.
    const MachineDeclarationList native{{"a", mainAgentDeclared("a", "", "claudecode")}, {"b", mainAgentDeclared("b", "machine-channel")}};
    EXPECT_EQ(declaredServiceIdFor(mainAgentDeclared("a", "", "claudecode"), false, "claudecode", {"claudecode"}, native),
              "machine-channel#2");
}

TEST(MachineMainAgentRules, UndeclaredAttachInstancesAndVocabularies)
{
    const MachineDeclarationList list{{"a", mainAgentDeclared("a", "machine-channel")}, {"b", mainAgentDeclared("b", "", "machine-channel#4")}};
    EXPECT_FALSE(isUndeclaredAttachInstance("machine-channel", list));
    EXPECT_FALSE(isUndeclaredAttachInstance("machine-channel#4", list));
    EXPECT_TRUE(isUndeclaredAttachInstance("machine-channel#2", list));
    EXPECT_FALSE(isUndeclaredAttachInstance("claudecode", list));
    EXPECT_TRUE(sameVocabulary({"a", "b"}, {"a", "b"}));
    EXPECT_FALSE(sameVocabulary({"a", "b"}, {"b", "a"}));
    EXPECT_FALSE(sameVocabulary({"a"}, {"a", "b"}));
}

TEST(MachineMainAgentRules, TheAgentFolderMovesOnce)
{
    testsupport::TempDir dir;
    const QString serve = dir.file("project");
    const QString workspace = dir.file("support/machine_channel/workspaces/agt_1");
    EXPECT_TRUE(migrateMainAgentWorkspace("", workspace));
    EXPECT_TRUE(migrateMainAgentWorkspace(serve, workspace)); // nothing to move
    EXPECT_FALSE(QDir(workspace).exists());

    QDir().mkpath(serve + "/halvorn");
    QFile memory(serve + "/halvorn/memory.md");
    ASSERT_TRUE(memory.open(QIODevice::WriteOnly));
    memory.write("remember this");
    memory.close();
    EXPECT_TRUE(migrateMainAgentWorkspace(serve, workspace));
    EXPECT_TRUE(QFile::exists(workspace + "/halvorn/memory.md"));
    EXPECT_FALSE(QDir(serve + "/halvorn").exists());

    // A workspace that has its folder already keeps it; the project's stays where it is.
    QDir().mkpath(serve + "/halvorn");
    EXPECT_TRUE(migrateMainAgentWorkspace(serve, workspace));
    EXPECT_TRUE(QDir(serve + "/halvorn").exists());
    EXPECT_TRUE(QFile::exists(workspace + "/halvorn/memory.md"));
}

// A built-in coding tool whose readiness the test decides.
class MainAgentNativeHost : public LocalAgentHost {
public:
    explicit MainAgentNativeHost(HostProbeState state, std::optional<QString> detail = std::nullopt)
        : answer_{state, std::nullopt, std::move(detail)}
    {
    }
    QString id() const override { return QStringLiteral("claudecode"); }
    QString displayName() const override { return QStringLiteral("Claude Code"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::proprietaryCli; }
    QCoro::Task<HostProbe> probe() const override { co_return answer_; }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }

private:
    HostProbe answer_;
};

// Real files: the agent store, the declarations file and the transcripts under one folder.
class MainAgentFlowTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::runTask(agents->load()); }

    MachineChannelCreds credsOf(const QString& n) const
    {
        return {"agt_" + n, "usr_" + n, "usr_owner", "cnv_" + n, "Laptop " + n, "access-" + n, "refresh-" + n};
    }
    DeclaredServiceSpec spec(QStringList models = {"m1", "m2"}, QString native = {}) const
    {
        return {dir.file("serve"), "run-turn --once", models, {"low", "high"}, native};
    }
    DeclaredServiceOutcome declare(const QString& scope, const DeclaredServiceSpec& s,
                                   std::shared_ptr<const LocalAgentHost> native = nullptr)
    {
        DeclaredServiceSync sync;
        sync.supportDir = dir.path();
        sync.addedServiceIds = added;
        sync.addService = [this](QString id) -> Task<void> {
            added.append(id);
            co_return;
        };
        sync.configs = configs;
        sync.saveConfig = [this](QString id, ApiServiceConfig c) -> Task<void> {
            ++configSaves;
            configs.put(id, c);
            co_return;
        };
        sync.resolveNativeHost = [native](QString name) {
            return LocalAgentHosts::nativeKey(name) == "claudecode" ? native : nullptr;
        };
        sync.creds = credsOf(scope);
        const std::optional<LocalAgentBinding> main = mainAgentBindingOf(agents->bindings(), sync.creds.conversationId);
        sync.mainAgentHostId = main ? main->hostId : QString();
        sync.scope = scope;
        sync.spec = s;
        return testsupport::runTask(syncDeclaredService(std::move(sync)));
    }
    MachineDeclarationList declarations() { return testsupport::runTask(MachineServiceDeclarationStore(dir.path()).loadAll()); }
    void ensure(const QString& scope)
    {
        QSet<QString> taken(added.begin(), added.end());
        for (const auto& [s, d] : declarations()) taken.insert(d.serviceId);
        for (const LocalAgentBinding& b : agents->bindings()) taken.insert(b.hostId);
        testsupport::runTask(ensureMainAgentBinding(agents, agents->bindings(), credsOf(scope), "2026-12-16T10:00:00",
                                                    taken, machineMainAgentWorkspace(dir.path(), "agt_" + scope)));
    }
    void upgrade(const QString& scope, const QString& serviceId)
    {
        testsupport::runTask(upgradeMainAgentService(agents, agents->bindings(), credsOf(scope), declarations(), serviceId,
                                                     dir.file("serve"), machineMainAgentWorkspace(dir.path(), "agt_" + scope)));
    }
    LocalAgentBinding bindingOf(const QString& scope) const
    {
        return mainAgentBindingOf(agents->bindings(), "cnv_" + scope).value_or(LocalAgentBinding{});
    }

    testsupport::TempDir dir;
    std::shared_ptr<LocalAgentStore> store =
        std::make_shared<LocalAgentStore>(std::make_shared<MemorySecureStore>(), [this] { return dir.path(); });
    std::shared_ptr<LocalAgentsNotifier> agents = std::make_shared<LocalAgentsNotifier>(store, true);
    QStringList added;
    InsertionMap<ApiServiceConfig> configs;
    int configSaves = 0;
};

TEST_F(MainAgentFlowTest, TheSkillCreatesOneMainAgentPerConversation)
{
    ensure("a");
    const LocalAgentBinding first = bindingOf("a");
    EXPECT_EQ(first.hostId, "machine-channel");
    EXPECT_EQ(first.agentId, "agt_a");
    EXPECT_EQ(first.ownerId, "usr_owner");
    EXPECT_EQ(first.nickname, "Laptop a");
    EXPECT_EQ(first.accessToken, "access-a");
    EXPECT_EQ(first.workdir, machineMainAgentWorkspace(dir.path(), "agt_a"));
    EXPECT_EQ(first.workspaceRoot, first.workdir);
    // Again for the same conversation: nothing new. A second scope takes the next id.
    ensure("a");
    ensure("b");
    ASSERT_EQ(agents->bindings().size(), 2);
    EXPECT_EQ(bindingOf("b").hostId, "machine-channel#2");
    // Stored for the next run.
    const QList<LocalAgentBinding> stored = testsupport::runTask(store->load());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].hostId, "machine-channel#2");
}

TEST_F(MainAgentFlowTest, AFirstDeclarationRunsOnTheUndeclaredAttachIdAndARepeatWritesNothing)
{
    ensure("a");
    const DeclaredServiceOutcome outcome = declare("a", spec());
    EXPECT_EQ(outcome, (DeclaredServiceOutcome{"machine-channel", std::nullopt}));
    EXPECT_EQ(added, QStringList{"machine-channel"});
    ASSERT_EQ(configSaves, 1);
    const ApiServiceConfig* config = configs.find("machine-channel");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->displayName, "Laptop a");
    EXPECT_EQ(config->knownModels, (QStringList{"m1", "m2"}));
    EXPECT_EQ(config->dailyTokenCap, 500000);
    const MachineDeclarationList list = declarations();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].second.serviceId, "machine-channel");
    EXPECT_EQ(list[0].second.runCommand, "run-turn --once");
    EXPECT_EQ(list[0].second.conversationId, "cnv_a");

    // The same declaration again: the file is not written and no config is saved.
    const QString file = MachineServiceDeclarationStore(dir.path()).filePath();
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(declare("a", spec()).serviceId, "machine-channel");
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    EXPECT_EQ(configSaves, 1);
    EXPECT_EQ(added.size(), 1);

    // Models in another order count as a change.
    declare("a", spec({"m2", "m1"}));
    EXPECT_EQ(declarations()[0].second.models, (QStringList{"m2", "m1"}));
    EXPECT_EQ(configSaves, 2);

    // The main agent is already on that id: only folder and workspace move.
    upgrade("a", "machine-channel");
    EXPECT_EQ(bindingOf("a").hostId, "machine-channel");
    EXPECT_EQ(bindingOf("a").workdir, dir.file("serve"));
    EXPECT_EQ(bindingOf("a").workspaceRoot, machineMainAgentWorkspace(dir.path(), "agt_a"));
}

TEST_F(MainAgentFlowTest, AReadyNativeToolCarriesTheMainAgentAndAnUnreadyOneFallsBackOnAKeptId)
{
    ensure("a");
    QDir().mkpath(dir.file("serve/halvorn"));
    auto ready = std::make_shared<MainAgentNativeHost>(HostProbeState::ready);
    const DeclaredServiceOutcome native = declare("a", spec({"m1"}, " Claude-Code "), ready);
    EXPECT_EQ(native, (DeclaredServiceOutcome{"claudecode", std::nullopt}));
    EXPECT_EQ(declarations()[0].second.serviceId, "");
    EXPECT_EQ(declarations()[0].second.nativeServiceId, "claudecode");
    EXPECT_EQ(configSaves, 0);
    upgrade("a", native.serviceId);
    EXPECT_EQ(bindingOf("a").hostId, "claudecode");
    // The agent folder moved from the project into the main agent's workspace.
    EXPECT_TRUE(QDir(machineMainAgentWorkspace(dir.path(), "agt_a") + "/halvorn").exists());
    EXPECT_FALSE(QDir(dir.file("serve/halvorn")).exists());

    // The tool is named differently and is not ready now: the run command takes over on a new
    // instance id (the main agent's first one is free again), which the declaration keeps; it
    // would be dropped at the next read without one.
    auto unready = std::make_shared<MainAgentNativeHost>(HostProbeState::needsLogin, "run claude login");
    const DeclaredServiceOutcome fallback = declare("a", spec({"m1"}, "claude code"), unready);
    EXPECT_EQ(fallback.serviceId, "machine-channel");
    EXPECT_EQ(fallback.note, QString("Halvorn knows \"claude code\" but could not use it on this machine (needsLogin: run "
                                     "claude login) — falling back to your declared --run."));
    ASSERT_EQ(declarations().size(), 1u);
    EXPECT_EQ(declarations()[0].second.serviceId, "machine-channel");
    EXPECT_EQ(declarations()[0].second.nativeServiceId, "");
    EXPECT_TRUE(configs.find("machine-channel"));
    EXPECT_EQ(declare("a", spec({"m1"}, "claude code"), unready).serviceId, "machine-channel");
    // A binding on a native host stays there.
    upgrade("a", fallback.serviceId);
    EXPECT_EQ(bindingOf("a").hostId, "claudecode");
    // A tool name no host knows is ignored without a note.
    EXPECT_EQ(declare("b", spec({"m1"}, "vim")).note, std::nullopt);
}

TEST_F(MainAgentFlowTest, OnlyAttachHostMainAgentsRecordWhatSessionsSend)
{
    ensure("a");
    ensure("b");
    LocalAgentBinding native = bindingOf("b");
    native.hostId = "claudecode";
    testsupport::runTask(agents->replace(native));
    testsupport::runTask(recordChannelAgentOutbound(agents->bindings(), "cnv_a", "build is green"));
    testsupport::runTask(recordChannelAgentOutbound(agents->bindings(), "cnv_b", "not recorded"));
    testsupport::runTask(recordChannelAgentOutbound(agents->bindings(), "", "nowhere"));

    TranscriptStore a(bindingOf("a").workspaceRoot);
    const QList<TranscriptEntry> entries = testsupport::runTask(a.recent("cnv_a"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].text, "build is green");
    EXPECT_EQ(entries[0].role, TranscriptRole::self);
    EXPECT_EQ(entries[0].from, "usr_a");
    EXPECT_EQ(entries[0].name, "Laptop a");
    EXPECT_TRUE(entries[0].id.startsWith("out-"));
    TranscriptStore b(bindingOf("b").workspaceRoot);
    EXPECT_TRUE(testsupport::runTask(b.recent("cnv_b")).isEmpty());
}

} // namespace
