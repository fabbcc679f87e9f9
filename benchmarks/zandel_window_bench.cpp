// The runner's mini-app windows and its mini browser against bare Qt WebEngine, under a private X
// server with openbox. Every engine side runs in a fresh child process of this program (the first
// web view of a process starts the engine, so no side may follow another in one process):
//  - BM_ZandelCardClickToFirstPaint: the built program against the local service, signed in as
//    Ada in the demo agent's chat. From a real click on the chat's mini-app card to the first
//    frame of the board page in the runner's window, cold (the engine not yet started in the
//    program) and warm (that window closed with Escape, then a second click), against a bare
//    QWebEngineView loading the same page from the same service (over its HTTPS port, the
//    certificate taken by its SHA-256 on both sides), in a fresh process (cold) and
//    again in that process (warm). Three cold rounds (program starts, each in a fresh home) with
//    three warm clicks each, and as many bare processes and views; medians. The first frame is
//    seen on the X server by the same test for both: the page's background over most of its
//    heading's band and the heading's dark strokes.
//    Counters: cold_ms, bare_cold_ms, cold_ratio, warm_ms, bare_warm_ms, warm_ratio; when each
//    window was first seen mapped (cold_mapped_ms, bare_cold_mapped_ms, warm_mapped_ms,
//    bare_warm_mapped_ms); what making the engine's share context took in the bare process
//    (share_context_ms: a bare program pays it at its start, the runner in the first click); one
//    keyring read in this process's session, as the app makes at each opening (keyring_read_ms);
//    how long xdotool took from its start to the click, which the times leave out (click_tool_ms).
//    With HALVORN_SCREENS_DIR set, the screen at each first frame is saved there.
//  - BM_SixZandelWindowsMemory: six mini-app windows opened through the runner's window manager
//    on six loopback pages under six hosts, against six bare views of the same pages on one
//    off-the-record profile; then a seventh host, which closes the least recently used window,
//    against closing the first bare view and loading the seventh page in a new one. Memory is
//    the process and the engine's helper processes (zygotes and renderers; the engine runs its
//    GPU thread in the process) together, 2 s after the last load.
//    Counters: pss_mb, bare_pss_mb, pss_ratio, rss_mb, bare_rss_mb, rss_ratio; the helpers'
//    share helper_pss_mb, bare_helper_pss_mb; helpers, bare_helpers, renderers, bare_renderers;
//    from the call to the page loaded, the first window first_open_ms and the median of the
//    later five later_open_ms (bare_first_open_ms, bare_later_open_ms) and of those five the
//    median of the call alone, until it returned (later_call_ms, bare_later_call_ms); the
//    seventh seventh_ms, bare_seventh_ms, seventh_ratio; memory after it pss7_mb, bare_pss7_mb,
//    pss7_ratio.
//  - BM_MiniBrowserRenderOf2MiB: a render of a 2 MiB loopback page through the mini browser's
//    channel (the script posts the page's HTML) against a bare QWebEnginePage load and toHtml of
//    the same page, both warmed up with a small page first; medians of ten.
//    Counters: render_ms, bare_ms, ratio, render_chars, bare_chars.
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/x_screen.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_names.h"
#include "platform/http_server/http_server.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/widgets/web_view/web_engine_start.h"
#include "runner/web_engine/mini_browser/mini_browser.h"
#include "runner/web_engine/zandel/zandel_window.h"
#include "runner/web_engine/zandel/zandel_windows.h"
#include "tests/support/fake_service/apps_tls_server.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/phone_sign_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server_fixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineCertificateError>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const char* const kZbSide = "HALVORN_ZANDEL_BENCH_SIDE";
const char* const kZbUrl = "HALVORN_ZANDEL_BENCH_URL";
const char* const kZbPin = "HALVORN_ZANDEL_BENCH_PIN";
const QByteArray kZbBoardTitle = "Sprint board";

// Milliseconds on the monotonic clock, which the child processes share with this one.
double zbNowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void zbPrint(const char* key, double value)
{
    std::printf("%s=%.3f\n", key, value);
    std::fflush(stdout);
}

QMap<QByteArray, double> zbValues(const QByteArray& out)
{
    QMap<QByteArray, double> values;
    for (const QByteArray& line : out.split('\n'))
        if (const qsizetype at = line.indexOf('='); at > 0) values.insert(line.left(at), line.mid(at + 1).toDouble());
    return values;
}

void zbPause(int ms)
{
    benchsupport::spinUntil([] { return false; }, ms);
}

// The board page's first frame in a grab of its top band: its background (#eef4fb) over most of
// the band and the heading's dark strokes in it.
bool zbBoardPainted(const QByteArray& pixels)
{
    const auto* p = reinterpret_cast<const quint32*>(pixels.constData());
    const qsizetype n = pixels.size() / 4;
    qsizetype background = 0;
    qsizetype dark = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const int r = int(p[i] >> 16 & 0xFF), g = int(p[i] >> 8 & 0xFF), b = int(p[i] & 0xFF);
        if (std::abs(r - 0xEE) <= 3 && std::abs(g - 0xF4) <= 3 && std::abs(b - 0xFB) <= 3) ++background;
        if (r + g + b < 200) ++dark;
    }
    return n > 0 && background * 2 > n && dark >= 20;
}

// What every side's memory is: this process and all the helpers below it.
struct ZbMemory {
    double pssMb = 0;
    double rssMb = 0;
    double helperPssMb = 0;
    int helpers = 0;
    int renderers = 0;
};

// The engine forks its renderers from its zygote, so they keep the zygote's command line: a
// renderer is a helper whose parent is a helper. The GPU thread runs inside this process here.
bool zbIsRenderer(qint64 pid, qint64 self)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return after.size() > 1 && after[1].toLongLong() != self;
}

ZbMemory zbMemoryNow()
{
    const qint64 self = QCoreApplication::applicationPid();
    ZbMemory m{benchsupport::procMb(self, "smaps_rollup", "Pss:"), benchsupport::procMb(self, "status", "VmRSS:"), 0};
    for (const qint64 helper : benchsupport::descendants(self)) {
        const double pss = benchsupport::procMb(helper, "smaps_rollup", "Pss:");
        m.pssMb += pss;
        m.helperPssMb += pss;
        m.rssMb += benchsupport::procMb(helper, "status", "VmRSS:");
        ++m.helpers;
        if (zbIsRenderer(helper, self)) ++m.renderers;
    }
    return m;
}

void zbPrintMemory(const char* suffix, const ZbMemory& m)
{
    zbPrint(QByteArray("pss" + QByteArray(suffix)).constData(), m.pssMb);
    zbPrint(QByteArray("rss" + QByteArray(suffix)).constData(), m.rssMb);
    zbPrint(QByteArray("helper_pss" + QByteArray(suffix)).constData(), m.helperPssMb);
    zbPrint(QByteArray("helpers" + QByteArray(suffix)).constData(), m.helpers);
    zbPrint(QByteArray("renderers" + QByteArray(suffix)).constData(), m.renderers);
}

// --- the sides, each in a child process -------------------------------------------------------

// Cold rounds, and warm ones after each, in the program and in the bare processes alike.
int zbRounds() { return qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 1 : 3; }

// A bare view of the board page in a fresh process, then more in the same process, one after
// the other; each start is printed on the shared clock, and each view stays up long enough to be
// seen drawn.
int zbBarePaintSide()
{
    const QUrl url(qEnvironmentVariable(kZbUrl));
    // A bare program makes the engine's share context with its application, before any view; the
    // runner makes it at the first window, inside the click's time. Its cost is printed apart.
    const double before = zbNowMs();
    WebEngineStart::prepare();
    zbPrint("prepare_ms", zbNowMs() - before);
    for (int round = 0; round <= zbRounds(); ++round) {
        bool loaded = false;
        zbPrint(QByteArray("start_" + QByteArray::number(round)).constData(), zbNowMs());
        auto view = std::make_unique<QWebEngineView>();
        // The service's certificate is taken by its SHA-256 alone, as the runner's window pins it.
        QObject::connect(view->page(), &QWebEnginePage::certificateError, [](const QWebEngineCertificateError& error) {
            QWebEngineCertificateError answer = error;
            const QList<QSslCertificate> chain = answer.certificateChain();
            if (!chain.isEmpty() && chain.first().digest(QCryptographicHash::Sha256).toHex() == qgetenv(kZbPin))
                answer.acceptCertificate();
            else
                answer.rejectCertificate();
        });
        view->setWindowTitle(QStringLiteral("bare-view-%1").arg(round));
        view->resize(1024, 768);
        QObject::connect(view.get(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        view->load(url);
        view->show();
        if (!benchsupport::spinUntil([&] { return loaded; }, 60'000)) return 1;
        zbPause(3'000);
    }
    return 0;
}

const int kZbApps = 7;

double zbMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

QString zbAppHost(int i) { return QStringLiteral("app%1.apps.bench.invalid").arg(i); }

// A small mini app: a heading, a list and a script that fills a table, as the demo apps are.
QByteArray zbAppPage(int i)
{
    QByteArray rows;
    for (int r = 0; r < 60; ++r) rows += "<li>Task " + QByteArray::number(r) + " of app " + QByteArray::number(i) + "</li>";
    return "<!doctype html><html><head><meta charset=utf-8><title>App " + QByteArray::number(i) +
           "</title></head><body style=\"font:15px sans-serif;margin:32px\"><h1>App " + QByteArray::number(i) +
           "</h1><ul>" + rows +
           "</ul><table id=t></table><script>for (let r = 0; r < 50; ++r) { const tr = document.createElement('tr');"
           " for (let c = 0; c < 6; ++c) { const td = document.createElement('td'); td.textContent = r * c; tr.appendChild(td); }"
           " document.getElementById('t').appendChild(tr); }</script></body></html>";
}

// Serves the apps' pages on loopback and maps their hosts to it; set before the engine starts.
class ZbAppPages {
public:
    ZbAppPages()
        : server_([](HttpRequest request) -> Task<HttpResponse> {
            co_return HttpResponse::text(200, zbAppPage(request.path.mid(5).toInt()), "text/html; charset=utf-8");
        })
    {
        if (!server_.listen()) throw std::runtime_error("no loopback server");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QStringLiteral("--disable-gpu --host-resolver-rules=\"MAP *.apps.bench.invalid 127.0.0.1:%1\"")
                                                  .arg(QUrl(server_.origin()).port())
                                                  .toUtf8());
    }
    QString url(int i) const
    {
        return QStringLiteral("http://%1:%2/app/%3").arg(zbAppHost(i)).arg(QUrl(server_.origin()).port()).arg(i);
    }

private:
    HttpServer server_;
};

// Opens the six pages one after the other, then the seventh after `evict`, and prints how long
// each took until its page was loaded and the memory after six and after seven. `open` starts a
// page loading and answers it, null when it could not.
int zbSixThenSeventh(const std::function<QWebEnginePage*(int)>& open, const std::function<void()>& evict)
{
    std::vector<double> calls;
    const auto timed = [&](int i) -> double {
        const double t0 = zbNowMs();
        if (i == kZbApps) evict();
        QWebEnginePage* page = open(i);
        calls.push_back(zbNowMs() - t0);
        if (!page) return -1;
        bool loaded = false;
        QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        if (!benchsupport::spinUntil([&] { return loaded; }, 60'000)) return -1;
        return zbNowMs() - t0;
    };
    std::vector<double> opens;
    for (int i = 1; i < kZbApps; ++i)
        if (opens.push_back(timed(i)); opens.back() < 0) return 1;
    zbPrint("first_open_ms", opens.front());
    zbPrint("later_open_ms", zbMedian(std::vector<double>(opens.begin() + 1, opens.end())));
    zbPrint("later_call_ms", zbMedian(std::vector<double>(calls.begin() + 1, calls.end())));
    zbPause(2'000);
    zbPrintMemory("", zbMemoryNow());
    const double seventh = timed(kZbApps);
    if (seventh < 0) return 1;
    zbPrint("seventh_ms", seventh);
    zbPause(2'000);
    zbPrintMemory("7", zbMemoryNow());
    return 0;
}

int zbWindowsSide()
{
    ZbAppPages pages;
    WebEngineStart::prepare();
    ZandelWindows windows(nullptr);
    const int done = zbSixThenSeventh(
        [&](int i) -> QWebEnginePage* {
            windows.handle(MethodCall{QStringLiteral("open"), QVariantMap{{"url", pages.url(i)}, {"title", QStringLiteral("App %1").arg(i)}}});
            auto* window = dynamic_cast<ZandelWindow*>(windows.manager().window(zbAppHost(i)));
            return window && window->view() ? window->view()->page() : nullptr;
        },
        [] {}); // the manager closes the least recently used window itself
    return done == 0 && windows.manager().hosts().size() == kZbApps - 1 ? 0 : 1;
}

int zbBareViewsSide()
{
    ZbAppPages pages;
    WebEngineStart::prepare();
    // No storage name: off the record, as the mini-app windows' profile.
    auto* profile = new QWebEngineProfile(qApp);
    std::vector<std::unique_ptr<QWebEngineView>> views;
    const int done = zbSixThenSeventh(
        [&](int i) -> QWebEnginePage* {
            auto view = std::make_unique<QWebEngineView>();
            view->setPage(new QWebEnginePage(profile, view.get()));
            view->setWindowTitle(QStringLiteral("App %1").arg(i));
            view->resize(1024, 768);
            view->load(QUrl(pages.url(i)));
            view->show();
            views.push_back(std::move(view));
            return views.back()->page();
        },
        [&] { views.erase(views.begin()); });
    views.clear();
    delete profile;
    return done;
}

// A page of about 2 MiB: sections of paragraphs and lists, as a long article is.
QByteArray zbBigPage()
{
    QByteArray body;
    for (int s = 0; body.size() < 2 * 1024 * 1024; ++s) {
        body += "<section><h2>Section " + QByteArray::number(s) + "</h2>";
        for (int p = 0; p < 8; ++p)
            body += "<p class=\"text\">Paragraph " + QByteArray::number(p) +
                    " of the long page, with <a href=\"/s" + QByteArray::number(s) + "\">a link</a> and some more words to read.</p>";
        body += "<ul><li>one</li><li>two</li><li>three</li></ul></section>\n";
    }
    return "<!doctype html><html><head><meta charset=utf-8><title>Big</title></head><body>" + body + "</body></html>";
}

const QString kZbPostScript = QStringLiteral("window.chrome.webview.postMessage(document.documentElement.outerHTML)");

int zbRenderSide()
{
    const QByteArray big = zbBigPage();
    HttpServer pages([&big](HttpRequest request) -> Task<HttpResponse> {
        if (request.path == "/big") co_return HttpResponse::text(200, big, "text/html; charset=utf-8");
        co_return HttpResponse::text(200, "<!doctype html><title>Small</title><p>small page</p>", "text/html; charset=utf-8");
    });
    if (!pages.listen()) return 1;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    WebEngineStart::prepare();
    // The engine writes its network state there once more as it shuts down, after this scope.
    QTemporaryDir storage;
    benchsupport::removeAtExit(storage.path());
    MiniBrowser browser(MiniBrowser::Options{storage.filePath(QStringLiteral("browser")),
                                             [](const QHostAddress& a) { return a == QHostAddress(QHostAddress::LocalHost); }});
    ChannelLink link;
    MethodChannel served(&link.runner(), ChannelNames::miniBrowser);
    served.setMethodCallHandler([&browser](MethodCall call) { return browser.handle(std::move(call)); });
    MethodChannel app(&link.app(), ChannelNames::miniBrowser);
    // The bare side's profile is kept on disk too, as the mini browser's is.
    QWebEngineProfile bareProfile(QStringLiteral("zandel-bench-bare"));
    bareProfile.setPersistentStoragePath(storage.filePath(QStringLiteral("bare")));
    QWebEnginePage bare(&bareProfile);

    double renderChars = 0, bareChars = 0;
    const auto render = [&](const QString& path) -> double {
        const double t0 = zbNowMs();
        const QVariant answer = benchsupport::wait(
            app.invokeMethod(QStringLiteral("render"), QVariantMap{{"url", pages.origin() + path}, {"script", kZbPostScript}, {"timeoutMs", 60'000}}),
            90'000);
        const double ms = zbNowMs() - t0;
        renderChars = answer.toMap().value(QStringLiteral("html")).toString().size();
        return ms;
    };
    const auto bareLoad = [&](const QString& path) -> double {
        const double t0 = zbNowMs();
        bool loaded = false;
        const QMetaObject::Connection c = QObject::connect(&bare, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        bare.load(QUrl(pages.origin() + path));
        if (!benchsupport::spinUntil([&] { return loaded; }, 60'000)) return -1;
        QObject::disconnect(c);
        bool read = false;
        bare.toHtml([&](const QString& html) {
            bareChars = html.size();
            read = true;
        });
        if (!benchsupport::spinUntil([&] { return read; }, 60'000)) return -1;
        return zbNowMs() - t0;
    };
    render(QStringLiteral("/small"));
    bareLoad(QStringLiteral("/small"));
    std::vector<double> renders, bares;
    for (int i = 0; i < benchsupport::workload(10); ++i) {
        renders.push_back(render(QStringLiteral("/big")));
        bares.push_back(bareLoad(QStringLiteral("/big")));
    }
    zbPrint("render_ms", zbMedian(renders));
    zbPrint("bare_ms", zbMedian(bares));
    zbPrint("render_chars", renderChars);
    zbPrint("bare_chars", bareChars);
    return 0;
}

// --- the benchmarks, in this process ----------------------------------------------------------

// The private X server with its window manager, once for the whole run; its folders go at exit.
XServer* zbDisplay(benchmark::State& state)
{
    static XServer* x = [] {
        if (!XServer::missing({"Xvfb", "openbox", "xdotool"}).isEmpty()) return static_cast<XServer*>(nullptr);
        auto* made = new XServer;
        for (const QString& folder : made->folders()) benchsupport::removeAtExit(folder);
        if (!made->start() || !made->startWindowManager()) {
            delete made;
            return static_cast<XServer*>(nullptr);
        }
        return made;
    }();
    if (!x) state.SkipWithError("needs Xvfb, openbox and xdotool");
    return x;
}

// One side in a child process on that display: its printed values, empty when it failed.
class ZbChild {
public:
    ZbChild(XServer& x, const QString& side, const QMap<QString, QString>& extra = {})
    {
        QProcessEnvironment env = x.environment();
        env.insert(kZbSide, side);
        env.remove("QT_QPA_PLATFORM");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
        process_.setProcessEnvironment(env);
        process_.start(QCoreApplication::applicationFilePath(), {});
    }
    ~ZbChild()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished();
    }
    // Reads what the child printed so far.
    const QByteArray& output()
    {
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    QMap<QByteArray, double> finish(int guardMs = 180'000)
    {
        benchsupport::spinUntil([&] { return process_.state() == QProcess::NotRunning; }, guardMs);
        output();
        if (process_.state() != QProcess::NotRunning || process_.exitCode() != 0) return {};
        return zbValues(out_);
    }

private:
    QProcess process_;
    QByteArray out_;
};

// When a window was first seen mapped and when it first showed the board page, on the shared
// clock; negative when it never did.
struct ZbFrame {
    double mapped = -1;
    double painted = -1;
    // Both as times since `t0`.
    ZbFrame since(double t0) const { return painted < 0 ? ZbFrame{} : ZbFrame{mapped - t0, painted - t0}; }
};

// Polls the screen until the named window shows the board page below `top`. With
// HALVORN_SCREENS_DIR set, the screen as it was seen then is saved there as <shot>.png, after
// the moment is taken.
ZbFrame zbFirstPaint(XServer& x, benchsupport::XScreen& screen, const QByteArray& name, int top, const std::function<void()>& idle,
                     const QString& shot)
{
    ZbFrame frame;
    const double until = zbNowMs() + 60'000;
    while (zbNowMs() < until) {
        if (const std::optional<benchsupport::XWindow> w = screen.window(name, 600)) {
            if (frame.mapped < 0) frame.mapped = zbNowMs();
            if (zbBoardPainted(screen.pixels(w->id, 0, top + 20, 480, 60))) {
                frame.painted = zbNowMs();
                if (const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !dir.isEmpty()) x.screenshot(dir + "/" + shot + ".png");
                return frame;
            }
        }
        idle();
    }
    return {};
}

// The built program signed in as Ada in the demo agent's chat, the mini-app hosts mapped to the
// local service, as the program test of the window starts it.
class ZbProgram {
public:
    explicit ZbProgram(XServer& x) : x_(x)
    {
        if (!XServer::missing({"dbus-run-session", "gnome-keyring-daemon"}).isEmpty())
            throw std::runtime_error("needs dbus-run-session and gnome-keyring-daemon");
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) throw std::runtime_error("Halvorn is not built");
        service_ = std::make_unique<testsupport::LocalChatService>(fake_, testsupport::LocalServiceOptions{.demo = true});
        screen_ = std::make_unique<benchsupport::XScreen>(x.display());
    }
    ~ZbProgram() { stop(); }

    QString boardUrl() const { return QStringLiteral("https://board.apps.demo.invalid/zandel/board"); }
    QByteArray pin() const { return apps_.pin(); }
    // The demo apps' hosts reach the service's HTTPS port, as the run command maps them.
    QString engineFlags() const
    {
        return QStringLiteral("--disable-gpu --host-resolver-rules=\"MAP *.apps.demo.invalid 127.0.0.1:%1\"").arg(apps_.port());
    }

    // Started, signed in and in the demo agent's chat; the main window's id.
    QString startInTheAgentsChat()
    {
        // A fresh home each start: the chat opens at its first message, where the card is, as
        // for a new user (a stored chat reopens where it was left).
        const QString home = homes_.file(QString::number(++starts_));
        QProcessEnvironment env = x_.programEnvironment(fake_.origin(), home, home + "/run");
        env.insert("HALVORN_ZANDEL_DOMAIN", "demo.invalid");
        env.insert("HALVORN_ZANDEL_DEV_CERT_SHA256", QString::fromLatin1(apps_.pin()));
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("QTWEBENGINE_CHROMIUM_FLAGS", engineFlags());
        output_.clear();
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->start("dbus-run-session", XServer::keyringSession(HALVORN_EXECUTABLE));
        if (!process_->waitForStarted()) throw std::runtime_error("Halvorn did not start");
        if (!logged("[router] location /welcome\n")) throw std::runtime_error("no welcome page:\n" + output_.toStdString());
        signIn();
        const QString main = window(900);
        zbPause(2'500);
        click(main, 72 + 1 + 140, 44 + 22);
        zbPause(300);
        key(main, "ctrl+a");
        type(main, "Demo Agent");
        zbPause(1'000);
        click(main, 72 + 1 + 160, 44 + 44 + 79);
        if (!logged("title \"Demo Agent\"")) throw std::runtime_error("the demo agent's chat did not open");
        zbPause(1'500);
        return main;
    }

    // The phone road with the first demo account.
    void signIn()
    {
        const auto code = [this] {
            std::optional<QString> sent;
            benchsupport::spinUntil([&] { return (sent = service_->lastCode(testsupport::kDemoPhoneA)).has_value(); }, 30'000);
            return sent;
        };
        if (!testsupport::typePhoneSignIn(x_, window(200), {.pause = zbPause, .code = code}))
            throw std::runtime_error("no sign-in code was sent");
        if (!logged("[router] location /chat\n")) throw std::runtime_error("the sign-in did not reach the chats");
    }

    // From a click on the chat's first message, the board's card, to the board's first frame.
    ZbFrame clickCardToFirstPaint(const QString& main, const QString& shot)
    {
        x_.xdotool({"windowactivate", "--sync", main});
        x_.xdotool({"mousemove", "--window", main, "600", "203"});
        zbPause(300);
        // The time starts at the click itself, not at xdotool's own start: it prints the pointer's
        // place (line-buffered) right before it clicks.
        QProcess tool;
        tool.setProcessEnvironment(x_.environment());
        const double started = zbNowMs();
        tool.start("stdbuf", {"-oL", "xdotool", "getmouselocation", "click", "1"});
        double t0 = -1;
        benchsupport::spinUntil([&] {
            if (tool.canReadLine()) t0 = zbNowMs();
            return t0 >= 0;
        }, 10'000);
        if (t0 < 0) return {};
        clickToolMs.push_back(t0 - started);
        const ZbFrame frame = zbFirstPaint(x_, *screen_, kZbBoardTitle, 40, [this] { idle(); }, shot).since(t0);
        tool.waitForFinished();
        return frame;
    }
    // How long each click's xdotool took from its start to the click, left out of the times.
    std::vector<double> clickToolMs;

    // Escape in the page closes the board's window; when the page had no focus yet, the window
    // manager's close does.
    bool closeBoard()
    {
        const QString board = x_.xdotool({"search", "--onlyvisible", "--name", "^Sprint board$"}).trimmed().section('\n', 0, 0);
        if (board.isEmpty()) return false;
        const auto gone = [&](int ms) {
            return benchsupport::spinUntil([&] {
                pump();
                return !screen_->window(kZbBoardTitle, 600);
            }, ms);
        };
        x_.xdotool({"windowactivate", "--sync", board});
        click(board, 400, 300);
        key(board, "Escape");
        if (gone(5'000)) return true;
        x_.closeWindow(board);
        return gone(15'000);
    }

    // The program itself, below the session wrapper; 0 when not running.
    qint64 pid() const
    {
        if (!process_) return 0;
        for (const qint64 p : benchsupport::descendants(process_->processId())) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(p));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Halvorn") return p;
        }
        return 0;
    }

    void stop()
    {
        if (!process_ || process_->state() == QProcess::NotRunning) return;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process_->processId()));
        if (children.open(QIODevice::ReadOnly))
            for (const QByteArray& pid : children.readAll().split(' '))
                if (const int child = pid.trimmed().toInt(); child > 0) ::kill(child, SIGTERM);
        if (!process_->waitForFinished(10'000)) {
            process_->kill();
            process_->waitForFinished();
        }
    }

    // A short pause between looks at the screen; the local service answers meanwhile.
    void idle()
    {
        QCoreApplication::processEvents();
        pump();
    }

private:
    void pump()
    {
        if (process_) output_ += process_->readAll();
    }
    bool logged(const QByteArray& line)
    {
        return benchsupport::spinUntil([&] { pump(); return output_.contains(line); }, 60'000);
    }
    QString window(int minWidth)
    {
        std::optional<benchsupport::XWindow> w;
        benchsupport::spinUntil([&] { pump(); return (w = screen_->window("Halvorn", minWidth)).has_value(); }, 60'000);
        if (!w) throw std::runtime_error("no main window");
        return QString::number(w->id);
    }
    void key(const QString& w, const QString& name) { x_.xdotool({"windowactivate", "--sync", w, "key", name}); }
    void type(const QString& w, const QString& text) { x_.xdotool({"windowactivate", "--sync", w, "type", "--delay", "30", text}); }
    void click(const QString& w, int x, int y)
    {
        x_.xdotool({"mousemove", "--window", w, QString::number(x), QString::number(y)});
        x_.xdotool({"click", "1"});
    }

    XServer& x_;
    testsupport::FakeChatService fake_;
    testsupport::AppsTlsServer apps_{fake_, "demo.invalid"};
    std::unique_ptr<testsupport::LocalChatService> service_;
    std::unique_ptr<benchsupport::XScreen> screen_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    testsupport::TempDir homes_;
    int starts_ = 0;
};

// What one read of a stored entry from the keyring takes (the app reads the access token so at
// every opening), median of ten; negative without a Secret Service on the session bus.
double zbKeyringReadMs()
{
    KeychainSecureStore store(QStringLiteral("halvorn-zandel-bench"));
    try {
        benchsupport::wait(store.write(QStringLiteral("access_token"), QStringLiteral("bench-token")));
        std::vector<double> reads;
        for (int i = 0; i < 10; ++i) {
            const double t0 = zbNowMs();
            benchsupport::wait(store.read(QStringLiteral("access_token")));
            reads.push_back(zbNowMs() - t0);
        }
        benchsupport::wait(store.remove(QStringLiteral("access_token")));
        return zbMedian(reads);
    } catch (const std::exception&) {
        return -1;
    }
}

// The medians of a side's rounds.
ZbFrame zbMedianFrame(const std::vector<ZbFrame>& frames)
{
    std::vector<double> mapped, painted;
    for (const ZbFrame& f : frames) {
        if (f.painted < 0) return {};
        mapped.push_back(f.mapped);
        painted.push_back(f.painted);
    }
    return {zbMedian(mapped), zbMedian(painted)};
}

void BM_ZandelCardClickToFirstPaint(benchmark::State& state)
{
    XServer* x = zbDisplay(state);
    if (!x) return;
    std::vector<ZbFrame> cold, warm, bareCold, bareWarm;
    std::vector<double> prepare, clickTool;
    const int coldRounds = zbRounds();
    for (auto _ : state) {
        try {
            // A service of its own each round: a code for the same account is sent once a minute.
            std::unique_ptr<ZbProgram> started;
            for (int round = 0; round < coldRounds; ++round) {
                started = std::make_unique<ZbProgram>(*x);
                ZbProgram& program = *started;
                const QString main = program.startInTheAgentsChat();
                cold.push_back(program.clickCardToFirstPaint(main, QStringLiteral("zandel-first-paint-cold")));
                // HALVORN_ZANDEL_BENCH_PERF=<file> samples the program over the first round's warm clicks.
                const QString perfFile = round == 0 ? qEnvironmentVariable("HALVORN_ZANDEL_BENCH_PERF") : QString();
                QProcess perf;
                if (!perfFile.isEmpty()) {
                    perf.start("perf", {"record", "-g", "-F", "999", "-o", perfFile, "-p", QString::number(program.pid())});
                    perf.waitForStarted();
                    zbPause(1'000);
                }
                for (int w = 0; w < zbRounds(); ++w) {
                    if (!program.closeBoard()) {
                        if (const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !dir.isEmpty())
                            x->screenshot(dir + "/zandel-first-paint-not-closed.png");
                        throw std::runtime_error(QStringLiteral("the board's window did not close (round %1, warm click %2)")
                                                     .arg(round + 1)
                                                     .arg(w + 1)
                                                     .toStdString());
                    }
                    zbPause(1'000);
                    warm.push_back(program.clickCardToFirstPaint(main, QStringLiteral("zandel-first-paint-warm")));
                }
                clickTool.insert(clickTool.end(), program.clickToolMs.begin(), program.clickToolMs.end());
                if (perf.state() != QProcess::NotRunning) {
                    ::kill(static_cast<pid_t>(perf.processId()), SIGINT);
                    perf.waitForFinished(30'000);
                }
                program.stop();
            }
            // The bare view loads the same page from the same service, its host mapped alike.
            ZbProgram& program = *started;
            benchsupport::XScreen screen(x->display());
            const auto idle = [&] { program.idle(); };
            for (int round = 0; round < coldRounds; ++round) {
                ZbChild bare(*x, QStringLiteral("bare-paint"),
                             {{kZbUrl, program.boardUrl()}, {kZbPin, QString::fromLatin1(program.pin())},
                              {"QTWEBENGINE_CHROMIUM_FLAGS", program.engineFlags()}});
                for (int view = 0; view <= zbRounds(); ++view) {
                    const QByteArray key = "start_" + QByteArray::number(view);
                    double t0 = -1;
                    benchsupport::spinUntil([&] {
                        t0 = zbValues(bare.output()).value(key, -1);
                        return t0 >= 0;
                    }, 60'000);
                    const ZbFrame frame = zbFirstPaint(*x, screen, "bare-view-" + QByteArray::number(view), 0, idle,
                                                       view ? QStringLiteral("zandel-first-paint-bare-warm") : QStringLiteral("zandel-first-paint-bare"))
                                              .since(t0);
                    (view ? bareWarm : bareCold).push_back(t0 < 0 ? ZbFrame{} : frame);
                }
                prepare.push_back(bare.finish().value("prepare_ms", -1));
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const ZbFrame c = zbMedianFrame(cold), w = zbMedianFrame(warm), bc = zbMedianFrame(bareCold), bw = zbMedianFrame(bareWarm);
    const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0; };
    state.counters["cold_ms"] = c.painted;
    state.counters["bare_cold_ms"] = bc.painted;
    state.counters["cold_ratio"] = ratio(c.painted, bc.painted);
    state.counters["warm_ms"] = w.painted;
    state.counters["bare_warm_ms"] = bw.painted;
    state.counters["warm_ratio"] = ratio(w.painted, bw.painted);
    state.counters["cold_mapped_ms"] = c.mapped;
    state.counters["bare_cold_mapped_ms"] = bc.mapped;
    state.counters["warm_mapped_ms"] = w.mapped;
    state.counters["bare_warm_mapped_ms"] = bw.mapped;
    state.counters["share_context_ms"] = zbMedian(prepare);
    state.counters["keyring_read_ms"] = zbKeyringReadMs();
    state.counters["click_tool_ms"] = zbMedian(clickTool);
    state.counters["cold_rounds"] = static_cast<double>(cold.size());
    state.counters["warm_rounds"] = static_cast<double>(warm.size());
}
BENCHMARK(BM_ZandelCardClickToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SixZandelWindowsMemory(benchmark::State& state)
{
    XServer* x = zbDisplay(state);
    if (!x) return;
    QMap<QByteArray, double> win, bare;
    for (auto _ : state) {
        win = ZbChild(*x, QStringLiteral("windows")).finish();
        bare = ZbChild(*x, QStringLiteral("bare-views")).finish();
    }
    if (win.isEmpty() || bare.isEmpty()) {
        state.SkipWithError("a side failed");
        return;
    }
    // Each figure as the counter of the windows and, with "bare_" before it, of the bare views.
    const std::pair<const char*, const char*> figures[] = {
        {"pss_mb", "pss"}, {"rss_mb", "rss"}, {"helper_pss_mb", "helper_pss"}, {"helpers", "helpers"},
        {"renderers", "renderers"}, {"first_open_ms", "first_open_ms"}, {"later_open_ms", "later_open_ms"},
        {"later_call_ms", "later_call_ms"}, {"seventh_ms", "seventh_ms"}, {"pss7_mb", "pss7"}};
    for (const auto& [counter, key] : figures) {
        state.counters[counter] = win[key];
        state.counters[std::string("bare_") + counter] = bare[key];
    }
    const auto ratio = [&](const char* key) { return bare[key] > 0 ? win[key] / bare[key] : 0; };
    state.counters["pss_ratio"] = ratio("pss");
    state.counters["rss_ratio"] = ratio("rss");
    state.counters["seventh_ratio"] = ratio("seventh_ms");
    state.counters["pss7_ratio"] = ratio("pss7");
}
BENCHMARK(BM_SixZandelWindowsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MiniBrowserRenderOf2MiB(benchmark::State& state)
{
    XServer* x = zbDisplay(state);
    if (!x) return;
    QMap<QByteArray, double> v;
    for (auto _ : state) v = ZbChild(*x, QStringLiteral("render")).finish(300'000);
    if (v.isEmpty()) {
        state.SkipWithError("the render side failed");
        return;
    }
    state.counters["render_ms"] = v["render_ms"];
    state.counters["bare_ms"] = v["bare_ms"];
    state.counters["ratio"] = v["bare_ms"] > 0 ? v["render_ms"] / v["bare_ms"] : 0;
    state.counters["render_chars"] = v["render_chars"];
    state.counters["bare_chars"] = v["bare_chars"];
}
BENCHMARK(BM_MiniBrowserRenderOf2MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const QString side = qEnvironmentVariable(kZbSide);
    if (side.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen"); // the local service draws its demo pictures
    QApplication app(argc, argv);
    if (side == QLatin1String("bare-paint")) return zbBarePaintSide();
    if (side == QLatin1String("windows")) return zbWindowsSide();
    if (side == QLatin1String("bare-views")) return zbBareViewsSide();
    if (side == QLatin1String("render")) return zbRenderSide();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
