// Halvorn's cold start as a user meets it, against the local service under a private X server
// with a window manager. Each iteration starts the built program (under its own D-Bus session
// and unlocked keyring) and watches the screen through the X server:
//  - BM_ColdStartToWelcome, signed out: first_window_ms (the runner's first mapped window),
//    welcome_ms (the first frame of the welcome page after the router left the splash),
//    ratio = welcome_ms / first_window_ms;
//  - BM_ColdStartToConversations, with a stored sign-in (made once through the phone road):
//    first_window_ms, chats_ms (the main window with the first conversation row drawn) and
//    ratio = chats_ms / first_window_ms.
// Both also report, 5 s after their page was drawn, the program's resident (rss_mb) and
// proportional (pss_mb) memory and the count of shared libraries it maps (libs).
// Times count from the start of the session wrapper, which both figures share.
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/x_screen.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/phone_sign_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// Distinct shared objects the process maps.
int startBenchLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return 0;
    QSet<QByteArray> files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf('/');
        if (at < 0) continue;
        const QByteArray path = line.mid(at);
        if (path.mid(path.lastIndexOf('/')).contains(".so")) files.insert(path);
    }
    return static_cast<int>(files.size());
}

// What the program holds once its page has settled.
struct StartBenchMemory {
    double rssMb = 0;
    double pssMb = 0;
    double libs = 0;
    void add(const StartBenchMemory& m)
    {
        rssMb += m.rssMb;
        pssMb += m.pssMb;
        libs += m.libs;
    }
    void report(benchmark::State& state, double n) const
    {
        state.counters["rss_mb"] = rssMb / n;
        state.counters["pss_mb"] = pssMb / n;
        state.counters["libs"] = libs / n;
    }
};

// The X server, the local service and one program run at a time.
class StartBenchRig {
public:
    StartBenchRig()
    {
        if (!XServer::missing({"Xvfb", "openbox", "dbus-run-session", "gnome-keyring-daemon", "xdotool"}).isEmpty())
            throw std::runtime_error("needs Xvfb, openbox, dbus-run-session, gnome-keyring-daemon and xdotool");
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) throw std::runtime_error("Halvorn is not built");
        if (!x_.start() || !x_.startWindowManager()) throw std::runtime_error("the X server did not start");
        service_ = std::make_unique<testsupport::LocalChatService>(fake_, testsupport::LocalServiceOptions{.demo = true});
        screen_ = std::make_unique<benchsupport::XScreen>(x_.display());
    }
    ~StartBenchRig() { stop(); }

    // Starts the program over the given home (its data and preferences live there).
    void start(const QString& home)
    {
        output_.clear();
        const QProcessEnvironment env = x_.programEnvironment(fake_.origin(), home, home + "/run-" + QString::number(++starts_));
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->setProcessChannelMode(QProcess::MergedChannels);
        started_.start();
        process_->start("dbus-run-session", XServer::keyringSession(HALVORN_EXECUTABLE));
        if (!process_->waitForStarted()) throw std::runtime_error("Halvorn did not start");
    }

    void stop()
    {
        if (!process_ || process_->state() == QProcess::NotRunning) return;
        if (const qint64 pid = halvornPid()) ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!process_->waitForFinished(10'000)) {
            process_->terminate();
            if (!process_->waitForFinished(5'000)) process_->kill();
            process_->waitForFinished();
        }
    }

    // Milliseconds from the start until the program's window is mapped.
    double firstWindowMs()
    {
        while (!screen_->window("Halvorn")) idle();
        return started_.nsecsElapsed() / 1e6;
    }

    // Milliseconds from the start until the router reached the location and, after that, the
    // window's pixels changed from what they were before (the first frame of the new page).
    double drawnAfterRoute(const QString& location)
    {
        const QByteArray line = "[router] location " + location.toUtf8() + "\n";
        QByteArray before;
        std::optional<benchsupport::XWindow> w;
        while (!output_.contains(line)) {
            if ((w = screen_->window("Halvorn"))) before = screen_->pixels(w->id, 0, 0, w->width, w->height);
            idle();
        }
        // Under load the page can be drawn before the line is read (a screenshot takes long):
        // then the last look already showed it and nothing changes any more. After a while
        // without a change, the time the line was read stands for the first frame.
        const double seenMs = started_.nsecsElapsed() / 1e6;
        for (;;) {
            if ((w = screen_->window("Halvorn"))) {
                const QByteArray now = screen_->pixels(w->id, 0, 0, w->width, w->height);
                if (!now.isEmpty() && now != before) return started_.nsecsElapsed() / 1e6;
            }
            if (!before.isEmpty() && started_.nsecsElapsed() / 1e6 - seenMs > 5'000) return seenMs;
            idle();
        }
    }

    // Milliseconds from the start until the main window shows its first conversation row:
    // the avatar and the text beside it both drawn (the list column starts after the 72 px rail).
    double firstConversationRowMs()
    {
        for (;;) {
            if (std::optional<benchsupport::XWindow> w = screen_->window("Halvorn"); w && w->width >= 900) {
                const int avatars = benchsupport::distinctColours(screen_->pixels(w->id, 85, 98, 48, 48));
                const int text = benchsupport::distinctColours(screen_->pixels(w->id, 150, 100, 200, 40));
                if (avatars > 3 && text > 12) return started_.nsecsElapsed() / 1e6;
            }
            idle();
        }
    }

    StartBenchMemory memory()
    {
        const qint64 pid = halvornPid();
        return {benchsupport::procMb(pid, "status", "VmRSS:"), benchsupport::procMb(pid, "smaps_rollup", "Pss:"),
                static_cast<double>(startBenchLibraries(pid))};
    }

    // The phone road with the first demo account, once: the sign-in stays in that home.
    void signIn(const QString& home)
    {
        start(home);
        drawnAfterRoute("/welcome");
        const std::optional<benchsupport::XWindow> w = screen_->window("Halvorn");
        const auto code = [this] {
            std::optional<QString> sent;
            benchsupport::spinUntil([&] {
                pump();
                return (sent = service_->lastCode(testsupport::kDemoPhoneA)).has_value();
            }, 30'000);
            return sent;
        };
        if (!testsupport::typePhoneSignIn(x_, QString::number(w->id), {.pause = [this](int ms) { waitMs(ms); }, .code = code},
                                          {.pickerSettleMs = 600}))
            throw std::runtime_error("no code was sent");
        const QByteArray chat = "[router] location /chat\n";
        benchsupport::spinUntil([&] {
            pump();
            return output_.contains(chat);
        }, 30'000);
        if (!output_.contains(chat)) throw std::runtime_error("the sign-in did not reach the conversations");
        waitMs(2'000); // the session and the user reach their stores
        stop();
    }

    void waitMs(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) idle();
    }

private:
    void pump()
    {
        if (process_) output_ += process_->readAll();
    }
    // A short pause between looks at the screen, reading what the program wrote meanwhile.
    void idle()
    {
        QCoreApplication::processEvents();
        if (process_) process_->waitForReadyRead(2);
        pump();
        if (started_.elapsed() > 60'000) throw std::runtime_error("the start took over a minute:\n" + output_.toStdString());
    }
    qint64 halvornPid() const
    {
        if (!process_) return 0;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process_->processId()));
        if (!children.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Halvorn") return pid.trimmed().toLongLong();
        }
        return 0;
    }

    XServer x_;
    testsupport::FakeChatService fake_;
    std::unique_ptr<testsupport::LocalChatService> service_;
    std::unique_ptr<benchsupport::XScreen> screen_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    QElapsedTimer started_;
    int starts_ = 0;
};

StartBenchRig* startBenchRig(benchmark::State& state)
{
    // The local service draws its demo pictures, so the process needs a (screenless) GUI.
    benchsupport::keptApp<QGuiApplication>("sign_in_start_bench");
    try {
        static StartBenchRig rig;
        return &rig;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

void BM_ColdStartToWelcome(benchmark::State& state)
{
    StartBenchRig* rig = startBenchRig(state);
    if (!rig) return;
    testsupport::TempDir home;
    const int settleMs = benchsupport::workload(5'000);
    double window = 0, welcome = 0;
    StartBenchMemory held;
    for (auto _ : state) {
        rig->start(home.path());
        const double mapped = rig->firstWindowMs();
        const double drawn = rig->drawnAfterRoute("/welcome");
        state.SetIterationTime(drawn / 1000.0);
        state.PauseTiming();
        rig->waitMs(settleMs);
        held.add(rig->memory());
        rig->stop();
        state.ResumeTiming();
        window += mapped;
        welcome += drawn;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_window_ms"] = window / n;
    state.counters["welcome_ms"] = welcome / n;
    state.counters["ratio"] = welcome / window;
    held.report(state, n);
}
BENCHMARK(BM_ColdStartToWelcome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsupport::workload(5));

void BM_ColdStartToConversations(benchmark::State& state)
{
    StartBenchRig* rig = startBenchRig(state);
    if (!rig) return;
    testsupport::TempDir home;
    try {
        rig->signIn(home.path());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const int settleMs = benchsupport::workload(5'000);
    double window = 0, chats = 0;
    StartBenchMemory held;
    for (auto _ : state) {
        rig->start(home.path());
        const double mapped = rig->firstWindowMs();
        const double drawn = rig->firstConversationRowMs();
        state.SetIterationTime(drawn / 1000.0);
        state.PauseTiming();
        rig->waitMs(settleMs);
        held.add(rig->memory());
        rig->stop();
        state.ResumeTiming();
        window += mapped;
        chats += drawn;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_window_ms"] = window / n;
    state.counters["chats_ms"] = chats / n;
    state.counters["ratio"] = chats / window;
    held.report(state, n);
}
BENCHMARK(BM_ColdStartToConversations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsupport::workload(5));

} // namespace
