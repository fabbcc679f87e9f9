/*
 * Tests the state around local agent hosts: running probes and checkups, the words shown for their
 * results, the split into programs and model services, and the stored API services. The probe
 * tests use fake hosts whose probes stay open until the test completes a gate, so the state can be
 * examined before, during and after a probe. The usual order is to start a probe, look at the
 * notifier's state, complete the gate, and only then wait for the task. The copy tests fix the app
 * locale first, because the expected strings are in English or Spanish.
 */
#include "app/features/local_agents/logic/host_probe_provider.h"

#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_checkup_copy.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/service_class.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/l10n/app_locale.h"
#include "platform/async/completer.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::runTask;

namespace {

// A host whose probe waits for the test to open its gate; it counts the probes it started.
class GatedProbeHost : public LocalAgentHost {
public:
    explicit GatedProbeHost(QString id, LocalAgentServiceKind kind = LocalAgentServiceKind::modelApi)
        : id_(std::move(id)), kind_(kind)
    {
    }
    QString id() const override { return id_; }
    QString displayName() const override { return id_; }
    LocalAgentServiceKind serviceKind() const override { return kind_; }
    QCoro::Task<HostProbe> probe() const override
    {
        // Counted before the first suspension, so a test can read it right after starting a probe,
        // without running the event loop.
        ++started;
        // Copies of a completer share one result, so completing gate also wakes this probe.
        // Holding a copy lets a test put a new gate in place without disturbing a probe that
        // already waits.
        Completer<HostProbe> wait = gate;
        co_return co_await wait.future();
    }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }

    // Mutable because probe() is const and still has to count and reach the gate.
    mutable int started = 0;
    mutable Completer<HostProbe> gate;

private:
    QString id_;
    LocalAgentServiceKind kind_;
};

class StagedGatedHost final : public GatedProbeHost, public StagedProbeHost {
public:
    StagedGatedHost() : GatedProbeHost("staged", LocalAgentServiceKind::proprietaryCli) {}
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString&)> onVersion) const override
    {
        // Reported before the gate is awaited, so the version is known while the probe is still
        // open.
        onVersion("2.1.0");
        co_return co_await probe();
    }
};

// Reports two steps, waits for the gate, then reports a third and fails or finishes.
class CheckingHost final : public GatedProbeHost, public CheckupHost {
public:
    CheckingHost() : GatedProbeHost("checking", LocalAgentServiceKind::openSourceCli) {}
    Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress, ToolSurfaceProber*) const override
    {
        HostCheckup c = HostCheckup::pending().withCheck({HostCheckKind::executable, HostCheckStatus::pass, "1.0", {}});
        onProgress(c);
        c = c.withCheck({HostCheckKind::login, HostCheckStatus::pass, {}, {}});
        onProgress(c);
        // Used for waiting and counting alone; the probe's own result is dropped, and what the
        // checkup reports decides the outcome.
        co_await probe();
        c = c.withCheck({HostCheckKind::connectivity, HostCheckStatus::pass, {}, {}});
        onProgress(c);
        // Thrown after three passing steps were reported, so the notifier already holds a checkup
        // that it must discard.
        if (throws) throw std::runtime_error("the program vanished");
        co_return c;
    }
    bool throws = false;
};

const HostProbe kReady{HostProbeState::ready, QString("1.0"), std::nullopt};

struct Probes : ::testing::Test {
    std::shared_ptr<GatedProbeHost> plain = std::make_shared<GatedProbeHost>("plain");
    std::shared_ptr<StagedGatedHost> staged = std::make_shared<StagedGatedHost>();
    std::shared_ptr<CheckingHost> checking = std::make_shared<CheckingHost>();
    // Built from the three hosts above, so it must stay below them. Tests keep the typed pointers
    // to reach each gate and counter.
    QList<std::shared_ptr<const LocalAgentHost>> offered{plain, staged, checking};

    std::shared_ptr<LocalAgentHostProbeNotifier> notifier(bool enabled = true)
    {
        // The list is read through the fixture when the notifier asks for it, so a notifier must
        // not outlive its test. Passing false gives one that is switched off.
        return std::make_shared<LocalAgentHostProbeNotifier>([this] { return offered; }, enabled);
    }
};

TEST_F(Probes, CallersOfARunningProbeShareIt)
{
    auto n = notifier();
    Task<std::optional<HostProbe>> first = n->probeSingle(plain);
    // Joins the open probe instead of starting another: started stays at 1, and the single
    // completion below answers both callers.
    Task<std::optional<HostProbe>> second = n->probeSingle(plain);
    EXPECT_EQ(plain->started, 1);
    EXPECT_TRUE(n->state().isProbingHost("plain"));
    // While the probe runs the host counts as probing but has no result, not even a provisional
    // one.
    EXPECT_EQ(n->state().forHost("plain"), std::nullopt);

    plain->gate.complete(kReady);
    EXPECT_EQ(runTask(std::move(first)), kReady);
    EXPECT_EQ(runTask(std::move(second)), kReady);
    EXPECT_FALSE(n->state().isProbingHost("plain"));
    EXPECT_EQ(n->state().forHost("plain"), kReady);
    EXPECT_EQ(n->state().readiness(), (QHash<QString, bool>{{"plain", true}}));
}

TEST_F(Probes, RefreshProbesEveryIdleHostAtOnce)
{
    auto n = notifier();
    Task<std::optional<HostProbe>> running = n->probeSingle(plain);
    // The plain host is already being probed, so refresh starts only the other two; its counter
    // stays at 1 while all three are in flight.
    Task<void> refreshing = n->refresh();
    EXPECT_EQ(plain->started, 1);
    EXPECT_EQ(staged->started, 1);
    EXPECT_EQ(checking->started, 1);
    EXPECT_EQ(n->state().inFlight, (QSet<QString>{"plain", "staged", "checking"}));

    staged->gate.complete(HostProbe{HostProbeState::needsLogin, QString("2.1.0"), std::nullopt});
    checking->gate.complete(kReady);
    // Finishes although plain's gate is still closed: refresh waits for the probes it started and
    // not for one that someone else began.
    runTask(std::move(refreshing));
    EXPECT_TRUE(n->state().isProbingHost("plain"));
    // Hosts without a result are left out, so plain is absent rather than false. A host that needs
    // a login has a result and counts as not ready.
    EXPECT_EQ(n->state().readiness(), (QHash<QString, bool>{{"staged", false}, {"checking", true}}));
    plain->gate.complete(kReady);
    // Lets the first probe finish, so that no task is left open when the fixture goes away.
    runTask(std::move(running));
}

TEST_F(Probes, AStagedVersionShowsOnlyWhileProbing)
{
    auto n = notifier();
    Task<std::optional<HostProbe>> probing = n->probeSingle(staged);
    // Comes from the staged callback. Once the probe is done, the version moves into the result
    // and this value is cleared.
    EXPECT_EQ(n->state().detectedVersionFor("staged"), QString("2.1.0"));
    staged->gate.complete(HostProbe{HostProbeState::ready, QString("2.1.0"), std::nullopt});
    runTask(std::move(probing));
    EXPECT_EQ(n->state().detectedVersionFor("staged"), std::nullopt);
    EXPECT_EQ(n->state().forHost("staged")->version, QString("2.1.0"));
}

TEST_F(Probes, EvictKeepsLateResultsAndStepsOut)
{
    auto n = notifier();
    Task<std::optional<HostProbe>> probing = n->probeSingle(checking);
    // The two steps reported before the gate are already visible, although the checkup has not
    // ended.
    ASSERT_TRUE(n->state().checkupFor("checking"));
    EXPECT_EQ(n->state().checkupFor("checking")->byKind(HostCheckKind::login).status, HostCheckStatus::pass);

    // Evicting during a probe empties the state at once, including the in-flight mark, but does
    // not cancel the probe.
    n->evict("checking");
    EXPECT_EQ(n->state(), LocalAgentHostProbes{});
    checking->gate.complete(kReady);
    // The caller still gets its answer, while the state stays empty: a late result must not bring
    // an evicted host back.
    const std::optional<HostProbe> late = runTask(std::move(probing));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->state, HostProbeState::ready);
    EXPECT_EQ(n->state(), LocalAgentHostProbes{});

    // A probe after the eviction starts afresh.
    checking->gate = Completer<HostProbe>();
    // The new gate is needed because the old one is already completed and would let this probe
    // finish at once. A count of 2 shows that the evicted probe was not joined.
    Task<std::optional<HostProbe>> again = n->probeSingle(checking);
    EXPECT_EQ(checking->started, 2);
    checking->gate.complete(kReady);
    runTask(std::move(again));
    EXPECT_EQ(n->state().checkupFor("checking")->byKind(HostCheckKind::connectivity).status, HostCheckStatus::pass);
}

TEST_F(Probes, ACheckupThatThrowsLeavesAFailedProbeAndNoCheckup)
{
    checking->throws = true;
    auto n = notifier();
    Task<std::optional<HostProbe>> probing = n->probeSingle(checking);
    // The checkup is visible while it runs, so its absence at the end means that it was removed.
    EXPECT_TRUE(n->state().checkupFor("checking"));
    checking->gate.complete(kReady);
    const std::optional<HostProbe> result = runTask(std::move(probing));
    // The exception does not reach the caller. Its text becomes the detail of a failed result, and
    // the version reported in the first step is not carried over.
    const HostProbe failed{HostProbeState::failed, std::nullopt, QString("the program vanished")};
    EXPECT_EQ(result, failed);
    EXPECT_EQ(n->state().forHost("checking"), failed);
    EXPECT_EQ(n->state().checkupFor("checking"), std::nullopt);
}

TEST_F(Probes, SwitchedOffProbesNothing)
{
    auto n = notifier(false);
    // A notifier that is switched off answers at once with no result. The gates are never
    // completed here, so a probe that did start would leave the task waiting.
    EXPECT_EQ(runTask(n->probeSingle(plain)), std::nullopt);
    runTask(n->refresh());
    EXPECT_EQ(plain->started + staged->started + checking->started, 0);
    EXPECT_EQ(n->state(), LocalAgentHostProbes{});
}

// Switches the app locale for a scope and puts the former one back, so a test cannot leave its
// language to the next. The former locale is saved in the initializer, before the constructor body
// changes it.
class ActiveLocale {
public:
    explicit ActiveLocale(const char* tag) : previous_(activeAppLocale()) { setActiveAppLocale(AppLocale::fromTag(QString(tag))); }
    ~ActiveLocale() { setActiveAppLocale(previous_); }

private:
    AppLocale previous_;
};

TEST(HostProbeCopy, StatusWordsTitlesAndValues)
{
    ActiveLocale english("en");
    const std::pair<HostProbeState, const char*> words[] = {
        {HostProbeState::ready, "Ready"},          {HostProbeState::notInstalled, "Not detected"},
        {HostProbeState::notRunning, "Not running"}, {HostProbeState::needsLogin, "Needs sign-in"},
        {HostProbeState::failed, "Check failed"},
    };
    for (const auto& [state, word] : words) EXPECT_EQ(hostProbeStatusWord(state), word);
    const std::pair<HostCheckKind, const char*> titles[] = {
        {HostCheckKind::executable, "Local program"}, {HostCheckKind::login, "Account sign-in"},
        {HostCheckKind::connectivity, "Network"},     {HostCheckKind::roundTrip, "Full round-trip"},
        {HostCheckKind::toolSurface, "Halvorn tools"},
    };
    for (const auto& [kind, title] : titles) EXPECT_EQ(hostCheckTitle(kind), title);

    // Only a passing tool check reads its detail as a count: "12" becomes "12 tools", whereas a
    // failed one is shown as written and the executable's "12" stays bare. A check without detail
    // gives an empty string.
    EXPECT_EQ(hostCheckValue({HostCheckKind::toolSurface, HostCheckStatus::pass, "12", {}}), "12 tools");
    EXPECT_EQ(hostCheckValue({HostCheckKind::toolSurface, HostCheckStatus::fail, "none listed", {}}), "none listed");
    EXPECT_EQ(hostCheckValue({HostCheckKind::executable, HostCheckStatus::pass, "12", {}}), "12");
    EXPECT_EQ(hostCheckValue({HostCheckKind::login, HostCheckStatus::pass, std::nullopt, {}}), "");

    // Nested inside the English scope. Destruction runs in reverse, so this one restores English
    // and the outer one then restores the locale from before the test.
    ActiveLocale spanish("es");
    EXPECT_EQ(hostProbeStatusWord(HostProbeState::ready), "Listo");
    EXPECT_EQ(hostCheckValue({HostCheckKind::toolSurface, HostCheckStatus::pass, "3", {}}), "3 herramientas");
    EXPECT_EQ(localagentserviceclass::label(LocalAgentServiceClass::program), "Programas de agente");
}

TEST(HostCheckupCopy, HintTexts)
{
    ActiveLocale english("en");
    const QString generic = "Set it up in a terminal, then check again.";
    const std::optional<QString> login("/login"), terminal("claude"), none;
    // These two kinds have no sentence at all, which differs from the generic one used when a
    // sentence lacks its details.
    EXPECT_EQ(hostCheckHintText({HostCheckHintKind::install, {}, {}}, login, "", terminal), std::nullopt);
    EXPECT_EQ(hostCheckHintText({HostCheckHintKind::pickExecutable, {}, {}}, login, "", terminal), std::nullopt);
    EXPECT_EQ(hostCheckHintText({HostCheckHintKind::runLogin, {}, {}}, login, "", terminal),
              QString("Run claude in a terminal, finish /login, then check again."));
    // With the login command absent the sentence cannot be completed, so the generic text takes
    // its place even though the terminal command is known.
    EXPECT_EQ(hostCheckHintText({HostCheckHintKind::runLogin, {}, {}}, none, "", terminal), generic);
    EXPECT_EQ(hostCheckHintText({HostCheckHintKind::setProxyEnv, {}, QString("proxy.lan:3128")}, none,
                                "proxy.lan:3128", none),
              QString("Found your system proxy proxy.lan:3128, but it only reads environment variables, not system "
                      "settings. Set HTTPS_PROXY, restart Halvorn, then check again."));
    EXPECT_EQ(hostCheckHintText({HostCheckHintKind::startHost, QString("ollama serve"), QString("Ollama")}, none, "",
                                none),
              QString("Ollama is installed but not running. Run ollama serve in a terminal, then come back and "
                      "re-check."));
    // The name alone is not enough: without a start command there is nothing to tell the user to
    // run, so the hint falls back to the generic text.
    EXPECT_EQ(hostCheckHintText({HostCheckHintKind::startHost, std::nullopt, QString("Ollama")}, none, "", none),
              generic);
    EXPECT_TRUE(hostCheckHintText({HostCheckHintKind::toolSurfaceMissing, {}, {}}, none, "", none)
                    ->startsWith("This service's setup may no longer match"));
}

TEST(ServiceClasses, ProgramsAndModelServices)
{
    ActiveLocale english("en");
    // Lists the expected class for each service kind used here: the CLI and channel kinds are
    // programs, the hosted and local models are model services.
    const std::pair<LocalAgentServiceKind, LocalAgentServiceClass> kinds[] = {
        {LocalAgentServiceKind::openSourceCli, LocalAgentServiceClass::program},
        {LocalAgentServiceKind::proprietaryCli, LocalAgentServiceClass::program},
        {LocalAgentServiceKind::channelAgent, LocalAgentServiceClass::program},
        {LocalAgentServiceKind::modelApi, LocalAgentServiceClass::modelApi},
        {LocalAgentServiceKind::localModel, LocalAgentServiceClass::modelApi},
    };
    for (const auto& [kind, serviceClass] : kinds)
        EXPECT_EQ(localagentserviceclass::of(GatedProbeHost("h", kind)), serviceClass);
    // A real host as a cross-check, since the loop above uses fakes that return whatever kind they
    // are given.
    EXPECT_EQ(localagentserviceclass::of(ClaudeCodeHost()), LocalAgentServiceClass::program);
    EXPECT_EQ(localagentserviceclass::label(LocalAgentServiceClass::program), "Agent programs");
    EXPECT_EQ(localagentserviceclass::label(LocalAgentServiceClass::modelApi), "Model APIs");
}

TEST(ApiServiceState, FollowsTheStore)
{
    testsupport::TempDir dir;
    // The store is shared with the notifier, so the test can write and read behind its back.
    // Secrets go to memory instead of the platform's key store.
    auto store = std::make_shared<ApiServiceStore>(dir.path(), std::make_shared<MemorySecureStore>());
    ApiServiceNotifier n(store);

    ApiServiceConfig config;
    config.baseUrl = "http://127.0.0.1:11434/v1";
    config.displayName = "Home";
    config.apiKey = "k-123456";
    config.defaultModel = "qwen";
    runTask(n.save("ollama", config));
    ASSERT_TRUE(n.state().configs.find("ollama"));
    EXPECT_EQ(n.state().configs.find("ollama")->displayName, "Home");
    const ApiUsageDay today = n.state().usageFor("ollama");
    EXPECT_EQ(today.turns, 0);
    EXPECT_EQ(today.tokens, 0);
    // An unknown id gives an empty usage day, so callers need no separate check.
    EXPECT_EQ(n.state().usageFor("nothing"), ApiUsageDay{});

    // Recorded in the store directly and not through the notifier. After the next update the state
    // shows the 40 tokens together with the new name.
    runTask(store->recordUsage("ollama", 40));
    // Changes the name alone; the default model saved earlier must survive.
    runTask(n.update("ollama", QString("Desk"), std::nullopt));
    EXPECT_EQ(n.state().configs.find("ollama")->displayName, "Desk");
    EXPECT_EQ(n.state().configs.find("ollama")->defaultModel, "qwen");
    EXPECT_EQ(n.state().usageFor("ollama").tokens, 40);

    const ApiServiceState before = n.state();
    // Updating a service that was never saved must not create one, either in the state or in the
    // store.
    runTask(n.update("deepseek#2", QString("Nobody"), int64_t(5)));
    EXPECT_EQ(n.state(), before);
    EXPECT_FALSE(runTask(store->read("deepseek#2")));

    // Forgetting removes the usage together with the configuration, so no count is left for an id
    // that is gone.
    runTask(n.forget("ollama"));
    EXPECT_TRUE(n.state().configs.isEmpty());
    EXPECT_TRUE(n.state().usage.isEmpty());
}

} // namespace
