// The running program's transcript scrolled by the wheel, as a user scrolls it: Halvorn against
// the local service (demo accounts, Ada's "History tour" of 3,000 messages) under a private X
// server with a window manager, signed in as Ada, the tour opened through the list's search and
// then turned from the newest message to the oldest one wheel notch at a time.
// BM_HistoryTourWheelScroll: each step is the time from the notch (sent through the X server's
// XTEST extension, as a real wheel's events arrive) until the transcript's pixels changed on the
// screen; step_p50_us, step_p99_us and step_max_us, the steps counted (step_steps), and the notches
// after which nothing moved within a second at the top (still_steps, not timed).
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/step_times.h"
#include "benchmarks/support/x_screen.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/phone_sign_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// XTEST's FakeInput, sent as raw protocol (the xcb binding of the extension is not installed):
// a pointer button pressed or released as if by the device.
class XTestPointer {
public:
    explicit XTestPointer(const QString& display)
    {
        conn_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(conn_)) throw std::runtime_error("no X connection");
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &extension_);
        if (!ext || !ext->present) throw std::runtime_error("the X server has no XTEST extension");
    }
    ~XTestPointer() { xcb_disconnect(conn_); }
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    // A wheel notch: button 4 turns it away from the user (towards older rows).
    void notch(uint8_t button)
    {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
        xcb_flush(conn_);
    }

private:
    struct FakeInput {
        uint8_t major = 0, minor = 0;
        uint16_t length = 0;
        uint8_t type = 0, detail = 0;
        uint16_t pad0 = 0;
        uint32_t time = 0, root = 0, pad1 = 0, pad2 = 0;
        int16_t rootX = 0, rootY = 0;
        uint32_t pad3 = 0;
        uint16_t pad4 = 0;
        uint8_t pad5 = 0, deviceId = 0;
    };
    static_assert(sizeof(FakeInput) == 36);

    void fake(uint8_t type, uint8_t button)
    {
        FakeInput req;
        req.type = type;
        req.detail = button;
        iovec parts[4] = {};
        parts[2].iov_base = &req;
        parts[2].iov_len = sizeof req;
        static const xcb_protocol_request_t kRequest = {.count = 2, .ext = &extension_, .opcode = 2, .isvoid = 1};
        xcb_send_request(conn_, 0, parts + 2, &kRequest);
    }

    static inline xcb_extension_t extension_ = {"XTEST", 0};
    xcb_connection_t* conn_ = nullptr;
};

// The X server, the local service with the tour and the program, signed in as Ada with the tour
// open.
class TourScrollRig {
public:
    TourScrollRig()
    {
        if (const QString absent = XServer::missing({"Xvfb", "openbox", "dbus-run-session", "gnome-keyring-daemon", "xdotool"});
            !absent.isEmpty())
            throw std::runtime_error("needs " + absent.toStdString());
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) throw std::runtime_error("Halvorn is not built");
        if (!x_.start() || !x_.startWindowManager()) throw std::runtime_error("the X server did not start");
        service_ = std::make_unique<testsupport::LocalChatService>(fake_, testsupport::LocalServiceOptions{.demo = true, .historyTourMessages = 3'000});
        screen_ = std::make_unique<benchsupport::XScreen>(x_.display());
        pointer_ = std::make_unique<XTestPointer>(x_.display());
    }
    ~TourScrollRig() { stop(); }

    void startSignedInWithTour()
    {
        const QProcessEnvironment env = x_.programEnvironment(fake_.origin(), home_.path(), home_.path() + "/run");
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process_.get(), &QProcess::readyRead, [this] { output_ += process_->readAll(); });
        process_->start("dbus-run-session", XServer::keyringSession(HALVORN_EXECUTABLE));
        if (!process_->waitForStarted()) throw std::runtime_error("Halvorn did not start");
        waitFor("[router] location /welcome\n", "the welcome page");
        const std::optional<benchsupport::XWindow> login = screen_->window("Halvorn");
        if (!login) throw std::runtime_error("no login window");
        const auto code = [this] {
            std::optional<QString> sent;
            benchsupport::spinUntil([&] { return (sent = service_->lastCode(testsupport::kDemoPhoneA)).has_value(); }, 30'000);
            return sent;
        };
        if (!testsupport::typePhoneSignIn(x_, QString::number(login->id), {.pause = [this](int ms) { waitMs(ms); }, .code = code}))
            throw std::runtime_error("no code was sent");
        waitFor("[router] location /chat\n", "the conversations");
        waitHistoryStored();
        waitFor("[chats] first page listed", "the first page of conversations");
        const std::optional<benchsupport::XWindow> main = screen_->window("Halvorn", 900);
        if (!main) throw std::runtime_error("no main window");
        main_ = *main;
        const QString w = QString::number(main_.id);
        click(72 + 1 + 140, 44 + 22); // the list's search field
        x_.xdotool({"windowactivate", "--sync", w, "key", "ctrl+a"});
        x_.xdotool({"windowactivate", "--sync", w, "type", "--delay", "30", "History tour"});
        waitMs(1'000);
        click(72 + 1 + 160, 44 + 44 + 79); // the first title found
        waitFor("title \"History tour\"", "the tour's room");
        waitMs(3'000);
        // The room opens at the first unread message, the tour's second: its button at the
        // transcript's bottom right jumps to the newest.
        click(main_.width - 37, main_.height - 126);
        waitMs(3'000);
        // The pointer over the transcript, between the list column and the window's edge.
        x_.xdotool({"mousemove", "--window", w, QString::number(kListRight + (main_.width - kListRight) / 2),
                    QString::number(main_.height / 2)});
        waitMs(500);
    }

    // The session wrapper passes no signal on: the program under it is asked to end.
    void stop()
    {
        if (!process_ || process_->state() == QProcess::NotRunning) return;
        for (const qint64 pid : benchsupport::descendants(process_->processId())) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Halvorn") ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
        if (process_->waitForFinished(10'000)) return;
        process_->kill();
        process_->waitForFinished();
    }

    // One notch towards older rows: microseconds until the transcript's pixels changed, none
    // when nothing changed within the guard.
    std::optional<double> notchOlder(int guardMs = 1'000)
    {
        const QByteArray before = transcriptPixels();
        QElapsedTimer t;
        t.start();
        pointer_->notch(4);
        while (t.elapsed() < guardMs) {
            if (transcriptPixels() != before) return t.nsecsElapsed() / 1e3;
        }
        return std::nullopt;
    }

    void waitMs(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (process_) process_->waitForReadyRead(5);
        }
    }

private:
    static constexpr int kListRight = 72 + 1 + 320; // the rail and the conversation list

    // Two columns of the transcript where the left and the right bubbles' text runs, from under
    // the room's header to above the composer: every notch changes some of their pixels.
    QByteArray transcriptPixels()
    {
        const int top = 80;
        const int height = main_.height - 260;
        return screen_->pixels(main_.id, kListRight + 60, top, 100, height) + screen_->pixels(main_.id, main_.width - 150, top, 100, height);
    }
    void click(int x, int y)
    {
        x_.xdotool({"mousemove", "--window", QString::number(main_.id), QString::number(x), QString::number(y)});
        x_.xdotool({"click", "1"});
        waitMs(300);
    }
    void waitFor(const QByteArray& line, const char* what)
    {
        QElapsedTimer t;
        t.start();
        while (!output_.contains(line)) {
            if (t.elapsed() > 90'000) throw std::runtime_error(std::string("never reached ") + what + ":\n" + output_.toStdString());
            waitMs(20);
        }
    }
    // The service keeps each frame of Ada's offline history until her new device stored it.
    void waitHistoryStored()
    {
        const QByteArray registered = "[Device] registered ";
        waitFor(registered, "the device's registration");
        const std::optional<QString> ada = service_->userIdByPhone(testsupport::kDemoPhoneA);
        const qsizetype at = output_.indexOf(registered) + registered.size();
        const QString device = QString::fromUtf8(output_.mid(at, output_.indexOf(' ', at) - at));
        QElapsedTimer t;
        t.start();
        while (!(ada && service_->isConnected(*ada, device) && service_->offlineCount(*ada, device) == 0)) {
            if (t.elapsed() > 120'000) throw std::runtime_error("the tour was never stored");
            waitMs(50);
        }
    }

    XServer x_;
    testsupport::FakeChatService fake_;
    std::unique_ptr<testsupport::LocalChatService> service_;
    std::unique_ptr<benchsupport::XScreen> screen_;
    std::unique_ptr<XTestPointer> pointer_;
    testsupport::TempDir home_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    benchsupport::XWindow main_;
};

void BM_HistoryTourWheelScroll(benchmark::State& state)
{
    // The local service draws its demo pictures, so the process needs a (screenless) GUI.
    benchsupport::keptApp<QGuiApplication>("history_tour_scroll_bench");
    std::unique_ptr<TourScrollRig> rig;
    try {
        rig = std::make_unique<TourScrollRig>();
        rig->startSignedInWithTour();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // A smoke run takes a few notches; a full one goes on until the oldest message is in view
    // (three notches in a row that move nothing, the room given time to load older pages).
    const int maxSteps = qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 10 : 100'000;
    benchsupport::StepTimes steps;
    int still = 0;
    int stillInRow = 0;
    for (auto _ : state) {
        while (static_cast<int>(steps.count()) < maxSteps && stillInRow < 3) {
            if (const std::optional<double> us = rig->notchOlder()) {
                steps.add(*us);
                stillInRow = 0;
            } else {
                ++still;
                ++stillInRow;
            }
            rig->waitMs(30); // a hand's pace between notches
        }
        state.SetIterationTime(steps.totalUs() / 1e6);
    }
    steps.report(state, "step");
    state.counters.erase("step_ms");
    state.counters["still_steps"] = still;
    if (steps.count() == 0) state.SkipWithError("no notch moved the transcript");
}
BENCHMARK(BM_HistoryTourWheelScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
