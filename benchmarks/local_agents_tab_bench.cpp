// The Local Agents tab, in one run each:
// - BM_LocalAgentsTabOpenFullVsEmpty: opening the tab with 10 services and 60 agent cards until
//   its first painted frame, against the tab with nothing added. Counters: full_ms, empty_ms,
//   ratio = full_ms / empty_ms, and the resident memory each scene added, rss_full_mb and
//   rss_empty_mb.
// - BM_LocalAgentsTabCpuBusyVsIdle: process CPU time per second of wall time with the full tab
//   shown while 20 commands run (their cards' footers tick every second), against the same tab
//   with none running. Counters: busy_cpu_ms_per_s, idle_cpu_ms_per_s, ratio, and the empty tab's
//   idle figure, empty_idle_cpu_ms_per_s.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

// Builds the Local Agents page over a throwaway provider scope and measures time to first paint,
// memory growth and CPU use. A scene owns a temporary folder, a preference store, a scope and,
// once opened, one window. Its constructor puts in the services first and the agents second,
// because an agent names a service by id. A benchmark then calls open(), and the CPU run goes on
// to runCommands() and endCommands() on the same scene. A scene with nothing added gives the
// baseline for both.
constexpr int kTabBenchServices = 10;
constexpr int kTabBenchAgents = 60;
constexpr int kTabBenchRunning = 20;

// A ready program service that never runs anything.
class TabBenchHost : public LocalAgentHost {
public:
    explicit TabBenchHost(int n) : id_(QStringLiteral("bench-host-%1").arg(n)), name_(QStringLiteral("Program %1").arg(n)) {}
    QString id() const override { return id_; }
    QString displayName() const override { return name_; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    // Answers at once without starting a process, so probing ten services adds little to the time
    // to first paint.
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{HostProbeState::ready, QStringLiteral("1.0"), std::nullopt}; }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }

private:
    QString id_;
    QString name_;
};

// Counts the page's paint events.
class TabBenchPaintSpy : public QObject {
public:
    // A latch rather than a count: the first paint sets it and nothing sets it back, so one spy
    // serves one open().
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The filter sees the event before the page does. Returning false afterwards passes it on,
        // so the page still paints itself.
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// A scope with the given services added and agents bound, in a folder of its own.
class TabBenchScene {
public:
    // Returns once the list has loaded and each add has been waited for, so open() starts from a
    // filled scope. Agents need at least one service, because the host is picked with i %
    // hosts.size(), which has no meaning for an empty list.
    TabBenchScene(int services, int agents)
    {
        prefs_ = std::make_shared<PreferenceStore>(home_.filePath(QStringLiteral("prefs.ini")));
        QList<LocalAgentHosts::HostPtr> hosts;
        for (int i = 0; i < services; ++i) hosts.append(std::make_shared<TabBenchHost>(i));
        ApiClientConfig config;
        // A loopback address, as for the connect API below, so the page cannot reach a real
        // service and no network delay enters the figures.
        config.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/v1");
        const QString support = home_.filePath(QStringLiteral("support"));
        // The overrides swap what the page would take from the user's machine for the scene's own:
        // preferences and stores in its folder, secrets in memory, and the made-up hosts.
        std::vector<ProviderOverride> overrides{
            preferenceStoreProvider.overrideWithValue(prefs_),
            secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            apiClientConfigProvider.overrideWithValue(config),
            localAgentStoreProvider.overrideWith([support](Ref& ref) {
                // The folder path is copied into the closures because they can run after the
                // constructor's local is gone.
                return std::make_shared<LocalAgentStore>(ref.watch(secureStoreProvider), [support] { return support; });
            }),
            apiServiceStoreProvider.overrideWith([support](Ref& ref) {
                return std::make_shared<ApiServiceStore>(support, ref.watch(secureStoreProvider));
            }),
            localAgentHostsProvider.overrideWithValue(std::make_shared<const LocalAgentHosts>(hosts)),
            agentConnectApiProvider.overrideWithValue(std::make_shared<AgentConnectApi>(QStringLiteral("http://127.0.0.1:9"))),
            localAgentsEnabledProvider.overrideWith(
                [prefs = prefs_](Ref&) { return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true); }),
            hostToolSurfaceProberProvider.overrideWithValue(std::shared_ptr<ToolSurfaceProber>()),
        };
        scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
        // Nothing is added until the list has a value, so the adds below work on a loaded list.
        // The throw keeps a half-built scene from being measured.
        if (!benchsupport::spinUntil([&] { return scope_->read(localAgentsProvider).hasValue(); }))
            throw std::runtime_error("the agent list did not load");
        // Services go in before the agents that name them, one at a time, so that their work does
        // not spill into the timed part.
        for (const LocalAgentHosts::HostPtr& host : hosts)
            benchsupport::wait(scope_->read(addedLocalAgentServicesProvider.notifier)->add(host->id()));
        for (int i = 0; i < agents; ++i) {
            LocalAgentBinding b;
            b.agentId = QStringLiteral("agt_%1").arg(i);
            b.userId = QStringLiteral("usr_%1").arg(i);
            b.ownerId = QStringLiteral("usr_owner");
            b.conversationId = QStringLiteral("cnv_%1").arg(i);
            // Deals the agents out in turn: with 60 agents and 10 services each service gets 6,
            // and agents 3, 13 and 23 all land on bench-host-3.
            b.hostId = hosts[i % hosts.size()]->id();
            b.workdir = home_.filePath(QStringLiteral("agents/%1").arg(i));
            b.nickname = QStringLiteral("Agent %1").arg(i);
            b.createdAt = QStringLiteral("2026-12-01T10:00:00");
            benchsupport::wait(scope_->read(localAgentsProvider.notifier)->add(b));
        }
    }
    ~TabBenchScene()
    {
        // The window goes first because the page was built on *scope_ and must not outlive it. If
        // open() was never called the pointer is null and the delete does nothing.
        delete window_;
        scope_.reset();
    }

    // Milliseconds from building the page to its first painted frame.
    double open()
    {
        // Call open() once per scene: window_ holds a single window, and that is the one the
        // destructor deletes. The bare window and its layout are made before the timer starts, so
        // the figure covers the page's construction, layout and first paint.
        window_ = new ThemeScope;
        window_->resize(1280, 900);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        TabBenchPaintSpy spy;
        QElapsedTimer timer;
        timer.start();
        auto* page = new LocalAgentsDesktopPage(*scope_);
        // Installed before the window is shown, so the first paint cannot slip past the spy.
        page->installEventFilter(&spy);
        layout->addWidget(page);
        window_->show();
        if (!benchsupport::spinUntil([&] { return spy.painted; })) throw std::runtime_error("the tab never painted");
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // The spy is local to this call while the page stays open, so it is taken off before it
        // goes out of scope.
        page->removeEventFilter(&spy);
        return ms;
    }
    // Starts n commands on the first n agents.
    void runCommands(int n)
    {
        const std::shared_ptr<AgentActivityLog> log = scope_->read(agentActivityProvider.notifier);
        for (int i = 0; i < n; ++i) {
            // The agent id is spelled as in the constructor, so n should not exceed the number of
            // agents there. The turn is kept because endCommands() needs it to end the command.
            turns_.push_back(log->beginTurn(QStringLiteral("agt_%1").arg(i), QStringLiteral("bench-host-0")));
            HostActivity activity;
            activity.id = QStringLiteral("cmd-%1").arg(i);
            activity.command = QStringLiteral("cargo test --workspace -- shard %1").arg(i);
            // The activity carries an id and a command but nothing that marks it finished, so the
            // command stays running until its turn ends.
            turns_.back().report(activity);
        }
    }
    void endCommands()
    {
        // Each turn is ended before the list is cleared, which leaves the scene ready for another
        // runCommands().
        for (const AgentActivityTurn& turn : turns_) turn.end();
        turns_.clear();
    }

private:
    // Declared first and so destroyed last: the folder is removed only after the stores that keep
    // files in it are gone.
    QTemporaryDir home_;
    std::shared_ptr<PreferenceStore> prefs_;
    std::unique_ptr<ProviderContainer> scope_;
    // Owned by the scene and null until open(). The layout and the page are its children, so
    // deleting it deletes them too.
    ThemeScope* window_ = nullptr;
    std::vector<AgentActivityTurn> turns_;
};

void BM_LocalAgentsTabOpenFullVsEmpty(benchmark::State& state)
{
    benchsupport::keptApp<QApplication>("local_agents_tab_bench");
    double fullMs = 0;
    double emptyMs = 0;
    double rssFull = 0;
    double rssEmpty = 0;
    {
        // Fonts, styles and the first window are paid for once, before either figure.
        TabBenchScene warm(0, 0);
        warm.open();
    }
    for (auto _ : state) {
        {
            // Read before the scene is built and again while it is still open, so the growth
            // covers the scope and its stores as well as the page.
            const double before = benchsupport::residentMb();
            TabBenchScene empty(0, 0);
            emptyMs = empty.open();
            rssEmpty = benchsupport::residentMb() - before;
        }
        {
            // Read afresh once the empty scene is gone, so growth counts from what the process
            // holds now and not from the first reading.
            const double before = benchsupport::residentMb();
            TabBenchScene full(kTabBenchServices, kTabBenchAgents);
            fullMs = full.open();
            rssFull = benchsupport::residentMb() - before;
        }
    }
    state.counters["full_ms"] = fullMs;
    state.counters["empty_ms"] = emptyMs;
    // An empty time of 0 gives a ratio of 0 instead of a division by zero. With 240 ms full and 40
    // ms empty the ratio is 6.
    state.counters["ratio"] = emptyMs > 0 ? fullMs / emptyMs : 0;
    state.counters["rss_full_mb"] = rssFull;
    state.counters["rss_empty_mb"] = rssEmpty;
}
BENCHMARK(BM_LocalAgentsTabOpenFullVsEmpty)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LocalAgentsTabCpuBusyVsIdle(benchmark::State& state)
{
    benchsupport::keptApp<QApplication>("local_agents_tab_bench");
    const int windowMs = benchsupport::workload(3'000);
    double busy = 0;
    double idle = 0;
    double emptyIdle = 0;
    for (auto _ : state) {
        {
            // The inner block destroys the empty tab before the full one is built, so its timers
            // and repaints stay out of the later figures.
            TabBenchScene empty(0, 0);
            empty.open();
            emptyIdle = benchsupport::cpuMsPerSecondRunning(windowMs);
        }
        TabBenchScene scene(kTabBenchServices, kTabBenchAgents);
        scene.open();
        // Idle is sampled before the commands start, on the same open page, so the rise from idle
        // to busy comes from the running commands and not from a different scene.
        idle = benchsupport::cpuMsPerSecondRunning(windowMs);
        scene.runCommands(kTabBenchRunning);
        busy = benchsupport::cpuMsPerSecondRunning(windowMs);
        // Turns are ended while the scope that holds the activity log is still alive.
        scene.endCommands();
    }
    state.counters["busy_cpu_ms_per_s"] = busy;
    state.counters["idle_cpu_ms_per_s"] = idle;
    state.counters["empty_idle_cpu_ms_per_s"] = emptyIdle;
    state.counters["ratio"] = idle > 0 ? busy / idle : 0;
}
BENCHMARK(BM_LocalAgentsTabCpuBusyVsIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
