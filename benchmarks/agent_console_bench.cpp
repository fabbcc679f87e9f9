// Resident memory the first agent console page adds, against a bare QWebEngineView of the same
// page. Each side runs in a fresh child process of this program (the first web view of a
// process starts the engine, so neither may follow the other), loads a loopback page and reports
// the resident memory it added once loaded; the parent reports both and their ratio. Only the
// browser process is counted (the engine's render processes are the same for both sides).
// Needs an X display (xvfb-run -a); the smoke run without one only checks that it starts.
//
// Counters: console_rss_added_mb, bare_rss_added_mb, ratio.
#include "app/features/agents_cloud/presentation/console/ostmere_agent_page.h"
#include "app/features/chat/logic/conversation_tools/agent_console_access.h"
#include "benchmarks/support/chat_bench_scope.h"
#include "platform/http_server/http_server.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const char* const kConsoleBenchSide = "HALVORN_CONSOLE_BENCH_SIDE";

const QByteArray kConsoleBenchPage =
    "<!doctype html><title>Console</title><body><h2>Agent console</h2><p id=s></p>"
    "<script>var b = window.halvorn; document.getElementById('s').textContent = b ? 'in' : 'out';</script></body>";

// One side in this process: the added resident memory in MiB, or a negative number on failure.
double measureSide(const QString& side)
{
    HttpServer pages([](HttpRequest) -> Task<HttpResponse> {
        co_return HttpResponse::text(200, kConsoleBenchPage, "text/html; charset=utf-8");
    });
    if (!pages.listen()) return -1;
    const double before = benchsupport::residentMb();
    bool loaded = false;
    QWidget window;
    window.resize(800, 600);
    window.show();
    if (side == QLatin1String("console")) {
        ProviderContainer scope({agentConsoleSiteProvider.overrideWithValue(AgentConsoleSite{pages.origin(), QStringLiteral("127.0.0.1")})});
        auto* page = new OstmereAgentPage(scope, QStringLiteral("oa_bench"), QStringLiteral("token"), &window);
        page->resize(800, 600);
        page->show();
        loaded = testsupport::spinUntil([&] { return page->webView() && page->progress() >= 1.0; }, 60'000);
        testsupport::spinUntil([] { return false; }, 1'000);
        const double after = benchsupport::residentMb();
        return loaded ? after - before : -1;
    }
    auto* view = new QWebEngineView(&window);
    view->resize(800, 600);
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view->load(QUrl(pages.origin() + "/ostmere/agents/oa_bench"));
    view->show();
    testsupport::spinUntil([&] { return loaded; }, 60'000);
    testsupport::spinUntil([] { return false; }, 1'000);
    const double after = benchsupport::residentMb();
    return loaded ? after - before : -1;
}

double runSide(const QString& side)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kConsoleBenchSide, side);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(120'000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.lastIndexOf("rss_added_mb=");
    return at < 0 ? -1 : out.mid(at + 13).trimmed().split('\n').front().toDouble();
}

void BM_FirstConsolePageResidentMemoryAgainstABareWebView(benchmark::State& state)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        for (auto _ : state) {
        }
        state.SetLabel("needs an X display (xvfb-run -a)");
        return;
    }
    double console = 0;
    double bare = 0;
    for (auto _ : state) {
        console = runSide(QStringLiteral("console"));
        bare = runSide(QStringLiteral("bare"));
    }
    state.counters["console_rss_added_mb"] = console;
    state.counters["bare_rss_added_mb"] = bare;
    state.counters["ratio"] = bare > 0 ? console / bare : 0;
}
BENCHMARK(BM_FirstConsolePageResidentMemoryAgainstABareWebView)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    const QString side = qEnvironmentVariable(kConsoleBenchSide);
    if (!side.isEmpty()) {
        std::printf("rss_added_mb=%.1f\n", measureSide(side));
        std::fflush(stdout);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
