// The running program's transcript scrolled by the wheel, as a user scrolls it: Halvorn against
// the local service (demo accounts, Ada's "History tour" of 3,000 messages) under a private X
// server with a window manager, signed in as Ada, the tour opened through the list's search and
// then turned from the newest message to the oldest one wheel notch at a time.
// BM_HistoryTourWheelScroll: each step is the time from the notch (sent through the X server's
// XTEST extension, as a real wheel's events arrive) until the transcript's pixels changed on the
// screen; step_p50_us, step_p99_us and step_max_us, the steps counted (step_steps), and the notches
// after which nothing moved within a second at the top (still_steps, not timed).
// BM_HistoryTourWheelScrollBareList: the same over a bare QListView of the tour's texts in a
// window of its own on the same X server (this program started again as it), the floor of the
// X server's round trips, a repaint and the watching of the screen. The bare program tells when
// each wheel event reached it and when each frame was painted and handed to the X server, so its
// step splits into: the notch's way to the program (bare_input), the scroll (bare_scroll), the
// wait for the frame (bare_queue), the widgets' paint (bare_paint), the backing store's part of
// the frame, its hand-over to the X server (bare_handover), and the rest until the watcher saw
// the new pixels (bare_shown: the X server drawing them and the watch's own round trips, one of
// which takes poll).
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

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListView>
#include <QProcess>
#include <QRect>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <QWheelEvent>

#include <chrono>
#include <cstdio>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kTourMessages = 3'000;

// The machine's steady clock in nanoseconds: the same in the benchmark and the bare program.
qint64 tourNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The bare program's application: prints "[bare] wheel START END" around each wheel event and
// "[bare] frame START END PAINT" around each frame of its window (the paint and the hand-over to
// the X server; PAINT the part of it in the widgets' paint events), in tourNowNs.
class BareTourApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 start = tourNowNs();
            const bool done = QApplication::notify(receiver, event);
            paintNs_ += tourNowNs() - start;
            return done;
        }
        const char* what = nullptr;
        if (event->type() == QEvent::Wheel) what = "wheel";
        else if (event->type() == QEvent::UpdateRequest && receiver->isWidgetType() && static_cast<QWidget*>(receiver)->isWindow()) what = "frame";
        // The window's event hands the wheel on to the widget under the pointer: the outer one counts.
        if (!what || nested_) return QApplication::notify(receiver, event);
        nested_ = true;
        paintNs_ = 0;
        const qint64 start = tourNowNs();
        const bool done = QApplication::notify(receiver, event);
        const qint64 end = tourNowNs();
        nested_ = false;
        std::printf("[bare] %s %lld %lld %lld\n", what, static_cast<long long>(start), static_cast<long long>(end), static_cast<long long>(paintNs_));
        std::fflush(stdout);
        return done;
    }

private:
    bool nested_ = false;
    qint64 paintNs_ = 0;
};

// The bare program the tour's scroll is set against, when this process is started as it (with
// HALVORN_BARE_TOUR_LIST set): a window with a bare QListView of the tour's texts, wrapped, as
// wide as the program's transcript, scrolled 120 px a notch as the transcript is.
const bool kBareTourListRan = [] {
    if (!qEnvironmentVariableIsSet("HALVORN_BARE_TOUR_LIST")) return false;
    int argc = 1;
    char name[] = "bare-tour-list";
    char* argv[] = {name, nullptr};
    BareTourApp app(argc, argv);
    QStringList texts;
    for (int i = 1; i <= kTourMessages; ++i) texts << QStringLiteral("History tour message %1 of %2").arg(i).arg(kTourMessages);
    QStringListModel model(texts);
    QListView list;
    list.setWindowTitle(QStringLiteral("Bare tour list"));
    list.setUniformItemSizes(false);
    list.setWordWrap(true);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.verticalScrollBar()->setSingleStep(40);
    list.setModel(&model);
    list.resize(807, 700);
    list.show();
    list.scrollToBottom();
    std::exit(app.exec());
}();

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
        service_ = std::make_unique<testsupport::LocalChatService>(fake_, testsupport::LocalServiceOptions{.demo = true, .historyTourMessages = kTourMessages});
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
        // Two columns of the transcript where the left and the right bubbles' text runs, from
        // under the room's header to above the composer: every notch changes some of them.
        watched_ = {QRect(kListRight + 60, 80, 100, main_.height - 260), QRect(main_.width - 150, 80, 100, main_.height - 260)};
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
        const QByteArray before = watchedPixels();
        QElapsedTimer t;
        t.start();
        const qint64 sent = tourNowNs();
        pointer_->notch(4);
        while (t.elapsed() < guardMs) {
            const qint64 poll = tourNowNs();
            const bool changed = watchedPixels() != before;
            polls_.add((tourNowNs() - poll) / 1e3);
            if (changed) {
                notches_.push_back({sent, tourNowNs()});
                return t.nsecsElapsed() / 1e3;
            }
        }
        return std::nullopt;
    }

    // The bare program's steps split by what it told (see the file's head), as counters.
    void reportBareParts(benchmark::State& state) const
    {
        struct Span {
            qint64 start = 0, end = 0, paint = 0;
        };
        std::vector<Span> wheels, frames;
        for (const QByteArray& line : output_.split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() != 5 || w[0] != "[bare]") continue;
            (w[1] == "wheel" ? wheels : frames).push_back({w[2].toLongLong(), w[3].toLongLong(), w[4].toLongLong()});
        }
        benchsupport::StepTimes input, scroll, queue, paint, handOver, shown;
        size_t wi = 0, fi = 0;
        for (const auto& [sent, seen] : notches_) {
            while (wi < wheels.size() && wheels[wi].start < sent) ++wi;
            if (wi == wheels.size() || wheels[wi].end > seen) continue;
            const Span wheel = wheels[wi];
            while (fi < frames.size() && frames[fi].start < wheel.end) ++fi;
            if (fi == frames.size() || frames[fi].end > seen) continue;
            const Span frame = frames[fi];
            input.add((wheel.start - sent) / 1e3);
            scroll.add((wheel.end - wheel.start) / 1e3);
            queue.add((frame.start - wheel.end) / 1e3);
            paint.add(frame.paint / 1e3);
            handOver.add((frame.end - frame.start - frame.paint) / 1e3);
            shown.add((seen - frame.end) / 1e3);
        }
        const auto put = [&state](const benchsupport::StepTimes& t, const std::string& name) {
            state.counters[name + "_p50_us"] = t.percentileUs(0.5);
            state.counters[name + "_p99_us"] = t.percentileUs(0.99);
        };
        put(input, "bare_input");
        put(scroll, "bare_scroll");
        put(queue, "bare_queue");
        put(paint, "bare_paint");
        put(handOver, "bare_handover");
        put(shown, "bare_shown");
        state.counters["bare_split_steps"] = static_cast<double>(input.count());
    }
    // One look at the watched pixels: a round trip to the X server and the copy of them.
    const benchsupport::StepTimes& polls() const { return polls_; }

    // The bare list instead of the program: its window shown at its newest row, the pointer
    // over it, its text's first 200 px watched.
    void startBareList()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x_.display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HALVORN_BARE_TOUR_LIST", "1");
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process_.get(), &QProcess::readyRead, [this] { output_ += process_->readAll(); });
        process_->start(QCoreApplication::applicationFilePath(), {"--benchmark_filter=^$"});
        if (!process_->waitForStarted()) throw std::runtime_error("the bare list did not start");
        QElapsedTimer t;
        t.start();
        std::optional<benchsupport::XWindow> w;
        while (!(w = screen_->window("Bare tour list", 400))) {
            if (t.elapsed() > 30'000) throw std::runtime_error("no bare list window:\n" + output_.toStdString());
            waitMs(50);
        }
        main_ = *w;
        watched_ = {QRect(10, 10, 100, main_.height - 20), QRect(110, 10, 100, main_.height - 20)};
        waitMs(1'000);
        x_.xdotool({"mousemove", "--window", QString::number(main_.id), QString::number(main_.width / 2), QString::number(main_.height / 2)});
        waitMs(500);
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

    QByteArray watchedPixels()
    {
        QByteArray out;
        for (const QRect& r : watched_) out += screen_->pixels(main_.id, r.x(), r.y(), r.width(), r.height());
        return out;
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
    std::vector<QRect> watched_;
    std::vector<std::pair<qint64, qint64>> notches_; // sent and seen, in tourNowNs
    benchsupport::StepTimes polls_;
};

// Notches towards older rows until the oldest is in view (three notches in a row that move
// nothing, the room given time to load older pages); a smoke run takes a few.
void runTourWheelScroll(benchmark::State& state, bool bare)
{
    // The local service draws its demo pictures, so the process needs a (screenless) GUI.
    benchsupport::keptApp<QGuiApplication>("history_tour_scroll_bench");
    std::unique_ptr<TourScrollRig> rig;
    try {
        rig = std::make_unique<TourScrollRig>();
        if (bare) rig->startBareList();
        else rig->startSignedInWithTour();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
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
    state.counters["poll_p50_us"] = rig->polls().percentileUs(0.5);
    if (bare) {
        rig->waitMs(200); // the last lines of the bare program's output
        rig->reportBareParts(state);
    }
    if (steps.count() == 0) state.SkipWithError("no notch moved the view");
}

void BM_HistoryTourWheelScroll(benchmark::State& state) { runTourWheelScroll(state, false); }
BENCHMARK(BM_HistoryTourWheelScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor under it: a bare list of the same texts in a window of its own, on the same X server.
void BM_HistoryTourWheelScrollBareList(benchmark::State& state) { runTourWheelScroll(state, true); }
BENCHMARK(BM_HistoryTourWheelScrollBareList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
