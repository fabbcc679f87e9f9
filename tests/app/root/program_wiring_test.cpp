// The program's own wiring: the root scope and the root widget built exactly as the app
// library's entry builds them leave at its default only what waiting_ports.txt lists, each with
// the page it waits for and the issue that builds it; a listed port that is bound now fails too,
// so the list stays honest. The waiting list is printed with every run. Besides the declared
// ports it reads the hooks the root installs (against the stand-ins they start with) and the
// callbacks of the dependency structs the program builds for a local agent's connection and the
// machine channel.
#include "app/core/shell/tolvek_app.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/local_agents/logic/connection/local_agent_connection.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "app/root/app_root.h"
#include "platform/state/ports.h"
#include "platform/log/logger.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <iostream>
#include <set>
#include <map>
#include <memory>

using testsupport::runTask;

namespace {

// The list beside this test: "<port>[.<member>]  <the page it waits for> (<issue tag> …)".
std::map<std::string, QString> waitingList(QStringList* malformed)
{
    std::map<std::string, QString> out;
    QFile file(QStringLiteral(HALVORN_WAITING_PORTS));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    static const QRegularExpression tag(QStringLiteral("\\bW\\d+-\\d+[a-z]?\\b"));
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype gap = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString note = gap < 0 ? QString() : line.mid(gap).trimmed();
        if (note.isEmpty() || !tag.match(note).hasMatch()) malformed->append(line);
        out[line.left(gap < 0 ? line.size() : gap).toStdString()] = note;
    }
    return out;
}

// What the root widget and the process install besides the providers: a link port is the
// root's own, not the fallback every widget outside the root gets; the audio probe is no longer
// the stand-in it starts as.
std::vector<std::string> unboundHooks(QWidget* root)
{
    std::vector<std::string> out;
    const LinkLauncherPorts links = linkLauncherPortsFor(root);
    QWidget outside;
    const LinkLauncherPorts fallback = linkLauncherPortsFor(&outside);
    if (!links.urls || links.urls == fallback.urls) out.push_back("linkLauncherPorts.urls");
    if (!links.zandelWindows || links.zandelWindows == fallback.zandelWindows)
        out.push_back("linkLauncherPorts.zandelWindows");
    if (!links.zandelEntries) out.push_back("linkLauncherPorts.zandelEntries");
    using Probe = Task<std::optional<int64_t>> (*)(QString);
    const Probe* probe = MessageNotifier::audioDurationProbe.target<Probe>();
    if (!MessageNotifier::audioDurationProbe || (probe && *probe == &MessageNotifier::unknownAudioDuration))
        out.push_back("messageNotifier.audioDurationProbe");
    if (!audioCacheResolve()) out.push_back("voicePlayback.audioCacheResolve");
    return out;
}

// The members of a dependency struct left empty, as "<owner>.<member>"; every field is listed,
// so a field added later cannot go unchecked (PORT_DATA for the plain values).
template <typename T, typename... M>
void addEmptyMembers(std::vector<std::string>& out, const std::string& owner, const T& value, M... members)
{
    static_assert(state_detail::aggregateFieldCount<T>() == sizeof...(M), "list every field of the struct");
    for (const PortMember<T>& m : {PortMember<T>(members)...})
        if (m.empty && m.empty(value)) out.push_back(owner + "." + m.name);
}

// The deps the program hands a new local agent connection: the runtime's, completed by the
// connection factory the root binds.
std::vector<std::string> emptyConnectionDeps(ProviderContainer& scope)
{
    const LocalAgentConnectionFactory factory = scope.read(localAgentConnectionFactoryProvider);
    const std::shared_ptr<const LocalAgentHosts> hosts = scope.read(localAgentHostsProvider);
    if (!factory || hosts->builtIns().isEmpty()) return {"localAgentConnectionDeps (no factory or no host)"};
    LocalAgentBinding binding;
    binding.agentId = binding.hostId = hosts->builtIns().front()->id();
    const LocalAgentConnectionPtr made =
        factory(scope.read(localAgentRuntimeProvider)->depsFor(binding, hosts->builtIns().front()));
    const auto* connection = dynamic_cast<const LocalAgentConnection*>(made.get());
    if (!connection) return {"localAgentConnectionDeps (the factory makes no LocalAgentConnection)"};
    using D = LocalAgentConnectionDeps;
    std::vector<std::string> out;
    addEmptyMembers(out, "localAgentConnectionDeps", connection->deps(), PORT_MEMBER(D, host), PORT_MEMBER(D, api),
                    PORT_DATA(D, binding), PORT_MEMBER(D, onBindingChanged), PORT_MEMBER(D, ownerCapabilitiesAllowed),
                    PORT_MEMBER(D, activityLog), PORT_MEMBER(D, isLocalAgentUserId), PORT_MEMBER(D, onInboundRecorded),
                    PORT_MEMBER(D, routeOwnerMessage), PORT_MEMBER(D, declaredRunCommand), PORT_MEMBER(D, effortLevels),
                    PORT_MEMBER(D, sessionChains), PORT_MEMBER(D, startMcpServer), PORT_MEMBER(D, prefs),
                    PORT_MEMBER(D, zandel));
    return out;
}

// The machine channel's deps; the optional ones (a host name, the wake service's programs, an
// origin and a home of their own) fall back to the real defaults.
std::vector<std::string> emptyMachineChannelDeps(ProviderContainer& scope)
{
    const MachineChannelRuntimeDeps& deps = scope.read(machineChannelRuntimeProvider)->deps();
    using D = MachineChannelRuntimeDeps;
    using A = MachineOwnerAssetsBridge;
    std::vector<std::string> out;
    addEmptyMembers(out, "machineChannelRuntimeDeps", deps, PORT_DATA(D, supportDir), PORT_MEMBER(D, secure),
                    PORT_MEMBER(D, api), PORT_MEMBER(D, mintConnectCode), PORT_DATA(D, defaultName),
                    PORT_MEMBER(D, isRunning), PORT_DATA(D, apiOrigin), PORT_DATA(D, home), PORT_MEMBER(D, friendRemarkOf),
                    PORT_MEMBER(D, setFriendRemark), PORT_DATA(D, wake), PORT_DATA(D, ownerAssets), PORT_MEMBER(D, prefs),
                    PORT_MEMBER(D, onEnsureMainAgent), PORT_MEMBER(D, onDeclareService), PORT_MEMBER(D, onChannelOutbound),
                    PORT_MEMBER(D, isMainAgentChat), PORT_MEMBER(D, runMainAgentTurn));
    addEmptyMembers(out, "machineChannelRuntimeDeps.ownerAssets", deps.ownerAssets, PORT_MEMBER(A, conversationTitle),
                    PORT_MEMBER(A, database), PORT_MEMBER(A, listPromptAssets), PORT_MEMBER(A, writePrompt));
    return out;
}

class ProgramWiringTest : public ::testing::Test {
protected:
    ProgramWiringTest()
    {
        previousHook_ = setPrintHook([](const std::string&) {});
        // The program's own files stay in folders of this test.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            saved_.emplace_back(name, qgetenv(name));
            qputenv(name, home_.file(name).toUtf8());
        }
    }
    ~ProgramWiringTest() override
    {
        app_.reset();
        content_.reset();
        for (const auto& [name, value] : saved_) qputenv(name, value);
        setPrintHook(previousHook_);
    }

    testsupport::TempDir home_;
    std::unique_ptr<QWidget> content_ = std::make_unique<QWidget>();
    std::unique_ptr<AppRoot> app_;

private:
    std::vector<std::pair<const char*, QByteArray>> saved_;
    PrintHook previousHook_;
};

TEST_F(ProgramWiringTest, LeavesAtItsDefaultOnlyWhatTheWaitingListNames)
{
    app_ = runTask(AppRoot::start({.serviceOrigin = QStringLiteral("http://127.0.0.1:9")}, content_.get()));
    ASSERT_TRUE(app_ && app_->rootWidget());

    std::vector<std::string> unbound;
    for (const UnboundPort& p : unboundPorts(app_->scope())) unbound.push_back(p.name());
    for (std::string& h : unboundHooks(app_->rootWidget())) unbound.push_back(std::move(h));
    for (std::string& d : emptyConnectionDeps(app_->scope())) unbound.push_back(std::move(d));
    for (std::string& d : emptyMachineChannelDeps(app_->scope())) unbound.push_back(std::move(d));
    EXPECT_FALSE(declaredPortNames().empty());

    QStringList malformed;
    const std::map<std::string, QString> waiting = waitingList(&malformed);
    // The list may be empty once everything is bound, but it is there.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(HALVORN_WAITING_PORTS))) << "no list at " HALVORN_WAITING_PORTS;
    EXPECT_TRUE(malformed.isEmpty()) << "each line names the page it waits for and its issue's tag: "
                                     << malformed.join(QStringLiteral(" | ")).toStdString();

    std::cout << "Ports, hooks and callbacks the program leaves at their default:\n";
    std::set<std::string> seen;
    for (const std::string& name : unbound) {
        seen.insert(name);
        const auto listed = waiting.find(name);
        if (listed == waiting.end()) {
            ADD_FAILURE() << name << " is at its default in the program and not on the waiting list: bind it";
            continue;
        }
        std::cout << "  " << name << "  " << listed->second.toStdString() << "\n";
    }
    for (const auto& [name, note] : waiting)
        if (!seen.count(name)) ADD_FAILURE() << name << " is bound in the program now: remove its line from the waiting list";
}

} // namespace
