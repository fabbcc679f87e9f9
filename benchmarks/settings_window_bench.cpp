// The settings window over the desktop shell, ratios in one run, in a signed-in scope whose
// service is a closed loopback port (the pages' own reads fail at once and show what they show
// then):
//  - open: the settings opener the shortcut calls, until the window's first frame is painted,
//    against the shell's own first frame in the same window;
//  - sections: the general door's sections after the profile (account … about) selected one by
//    one, each painted, against a bare QStackedWidget showing pages made by the same factories;
//  - memory: resident memory the open window adds (first iteration).
// Each step ends with the events it posted handled and one repaint, on either side.
#include "app/bindings/settings_window_bindings.h"
#include "app/bindings/shell_bindings.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_router.h"
#include "app/core/shell/settings_window_port.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/settings/presentation/settings_pages.h"
#include "app/features/shell/presentation/main_shell_desktop.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/widget_steps.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/open_database.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

using SettingsBenchClock = std::chrono::steady_clock;

double settingsMsSince(SettingsBenchClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(SettingsBenchClock::now() - t0).count();
}

// Both sides walk this list in the same order, so their sums cover the same seven pages. The last
// entry is also the one checked after the window's loop; a change of order has to change that
// check too.
const QList<SettingsSection> kSettingsBenchSections{SettingsSection::account,  SettingsSection::privacySecurity,
                                                   SettingsSection::notification, SettingsSection::storage,
                                                   SettingsSection::language, SettingsSection::appearance,
                                                   SettingsSection::about};

// A signed-in scope over a real database in its own data folder, with the shell's and the
// settings window's bindings, and the window the shell is shown in.
struct SettingsBenchScene {
    // Member order matters here. The old value is read before the constructor body replaces the
    // variable, and destruction runs backwards: the subscription goes before the container it came
    // from, and the container before the temporary folder holding its files.
    QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    QTemporaryDir home;
    std::unique_ptr<ProviderContainer> scope;
    ProviderSubscription keepDb;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    SettingsBenchScene()
    {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        ApiClientConfig config;
        config.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/v1");
        config.mediaOrigin = QStringLiteral("http://127.0.0.1:9");
        QWidget* host = window.get();
        std::vector<ProviderOverride> overrides{
            preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(home.filePath("prefs.ini"))),
            secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
            apiClientConfigProvider.overrideWithValue(config),
            authUserIdProvider.overrideWithValue(QStringLiteral("u1")),
            appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("u1")),
            chatListPortBinding(),
            settingsWindowBinding([host] { return host; }),
        };
        for (ProviderOverride& o : shellBindings()) overrides.push_back(std::move(o));
        scope = std::make_unique<ProviderContainer>(std::move(overrides));
        keepDb = scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
        if (!benchsupport::spinUntil([&] {
                const auto value = scope->read(appDatabaseProvider);
                return !value.isLoading() && value.valueOrNull();
            }))
            throw std::runtime_error("no database");
        window->resize(1100, 760);
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
    }
    // The scope's end starts the database's close; it has to finish here, or its worker and
    // the answers it queues outlive the run.
    ~SettingsBenchScene()
    {
        window.reset();
        QApplication::processEvents();
        benchsupport::endScopeAndAwaitClose(
            *scope,
            [&] {
                keepDb.close();
                scope.reset();
            },
            5'000);
        QApplication::processEvents();
        qputenv("XDG_DATA_HOME", previousHome);
    }
};

void BM_SettingsWindowAgainstShellAndStack(benchmark::State& state)
{
    // The application object comes before the scene, so it is there before the first widget is
    // made and outlives the last one.
    benchsupport::BenchApp<QApplication> app("settings_window_bench");
    SettingsBenchScene scene;
    const std::shared_ptr<AppRouter> router = scene.scope->read(appRouterProvider);
    router->go(QStringLiteral("/chat"));
    // The clock starts after the route is set and before the shell is built, so the shell's figure
    // covers construction, layout and first paint.
    auto t0 = SettingsBenchClock::now();
    ShellHosted hosted;
    // A plain label fills the chat detail, so no real conversation view is part of the shell's
    // first frame.
    hosted.chatDetail = [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("chat"), parent); };
    scene.window->layout()->addWidget(new MainShellDesktop(*scene.scope, *router, new ChatListPageDesktop(*scene.scope, *router),
                                                           QStringLiteral("/chat"), std::move(hosted)));
    scene.window->show();
    benchsupport::paintSettled(*scene.window);
    const double shellMs = settingsMsSince(t0);
    // Extra rounds after the shell's time is taken, so that work it put off is not charged to the
    // first opening of the settings.
    for (int i = 0; i < 5; ++i) benchsupport::paintSettled(*scene.window);

    double open = 0, sections = 0, bareSections = 0, openedMb = 0;
    bool first = true;
    for (auto _ : state) {
        const double before = benchsupport::residentMb();
        t0 = SettingsBenchClock::now();
        scene.scope->read(settingsWindowOpenerProvider).open(std::nullopt, std::nullopt);
        DesktopSettingsWindow* settings = nullptr;
        // The predicate stores the pointer and tests it in one step. The result of spinUntil can
        // be ignored because the null check that follows covers a wait that ran out.
        benchsupport::spinUntil([&] { return (settings = DesktopSettingsWindow::openIn(scene.window.get())) != nullptr; });
        if (!settings) throw std::runtime_error("the settings window did not open");
        benchsupport::paintSettled(*scene.window);
        open += settingsMsSince(t0);
        // Read after the opening time is added, so the memory reading is not part of it. Later
        // iterations find fonts and caches already loaded and would show less.
        if (first) openedMb = benchsupport::residentMb() - before;

        t0 = SettingsBenchClock::now();
        for (SettingsSection section : kSettingsBenchSections) {
            settings->model().select(section);
            benchsupport::paintSettled(*settings);
        }
        sections += settingsMsSince(t0);
        // If selecting had no effect, the loop would have timed repaints of an unchanged page, and
        // the ratio would mean nothing.
        if (settings->model().selected() != SettingsSection::about) throw std::runtime_error("the sections did not switch");

        const SettingsPages pages = settingsWindowPages();
        QStackedWidget stack;
        stack.resize(settings->size());
        const SettingsPageArgs args{.scope = *scene.scope, .window = &stack, .jumpTo = {}};
        // The profile page is built and painted before the clock restarts, so the bare side also
        // starts with one page already on show. A missing profile factory throws here, whereas the
        // loop below falls back to a label.
        stack.addWidget(pages.sections.at(SettingsSection::profile)(args));
        stack.show();
        benchsupport::paintSettled(stack);
        t0 = SettingsBenchClock::now();
        for (SettingsSection section : kSettingsBenchSections) {
            const auto factory = pages.sections.find(section);
            QWidget* page = factory != pages.sections.end() ? factory->second(args) : new QLabel(QStringLiteral("empty"));
            // The stack has to hold a page before it can make it current. It also takes ownership,
            // so the pages go when the stack leaves scope at the end of the iteration.
            stack.addWidget(page);
            stack.setCurrentWidget(page);
            benchsupport::paintSettled(stack);
        }
        bareSections += settingsMsSince(t0);

        settings->closeButton()->click();
        // The next iteration looks for an open window in the same host, so the old one must be
        // gone first or it would be taken for the new one. The settings pointer is not used after
        // this.
        benchsupport::spinUntil([&] { return DesktopSettingsWindow::openIn(scene.window.get()) == nullptr; });
        benchsupport::paintSettled(*scene.window);
        first = false;
    }
    const double iterations = double(state.iterations());
    state.counters["shell_first_frame_ms"] = shellMs;
    state.counters["open_ms"] = open / iterations;
    // The shell is timed once and the openings are averaged: 90 ms over 3 iterations against a 60
    // ms shell gives 30 / 60 = 0.5.
    state.counters["open_ratio"] = open / iterations / shellMs;
    // These are averages for a walk through all seven sections, not for a single one.
    benchsupport::setAgainstBare(state, "sections", "ms", sections / iterations, bareSections / iterations);
    state.counters["window_rss_mb"] = openedMb;
}
BENCHMARK(BM_SettingsWindowAgainstShellAndStack)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
