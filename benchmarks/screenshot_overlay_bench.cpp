// The screenshot overlay on two 3840 × 2160 screens side by side, against bare Qt and a bare
// read of the screen. The program runs itself again under a private Xvfb of 7680 × 2160 split in
// two monitors; without one it stays on the offscreen platform, where only the repaint runs.
// - A repaint during a pen stroke over a selection holding 20 strokes of 10,000 points (one
//   pointer move and the paint it asks for), set against a bare QPainter blit of the frozen
//   picture: repaint_ms, blit_ms, repaint_ratio.
// - Starting a capture (read, dim, window list, the window shown) set against a bare read of the
//   root window, with the resident memory an open capture adds against the frozen picture alone:
//   start_ms, read_ms, start_ratio; capture_rss_mb, frozen_mb, rss_ratio.
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/widget_steps.h"
#include "platform/channels/binary_messenger.h"
#include "runner/screenshot/overlay_window.h"
#include "runner/screenshot/screenshot_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

constexpr QSize kVirtualScreen(7680, 2160);

QImage snapBenchPicture()
{
    QImage image(kVirtualScreen, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, kVirtualScreen.width(), kVirtualScreen.height());
    g.setColorAt(0, QColor(0x2E, 0x6F, 0x95));
    g.setColorAt(1, QColor(0xF2, 0xB8, 0x72));
    p.fillRect(image.rect(), g);
    for (int i = 0; i < 40; ++i) p.fillRect(QRect(150 + i * 180, 120 + (i % 7) * 260, 160, 200), QColor::fromHsv(i * 9, 120, 230));
    return image;
}

void snapBenchMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

QPoint snapBenchItem(const OverlayWindow& w, const QString& id)
{
    for (const ToolbarItem& item : w.toolbar())
        if (item.id == id) return item.rect.center();
    return {};
}

// The pending paint of the window, as the event loop would run it next.
void snapBenchPaint(QWidget& w)
{
    QCoreApplication::sendPostedEvents(&w, QEvent::UpdateRequest);
}

void BM_SnapRepaintDuringAStrokeAgainstBlit(benchmark::State& state)
{
    FrozenCapture capture;
    capture.virtualScreen = QRect(QPoint(0, 0), kVirtualScreen);
    capture.shown = snapBenchPicture();
    const QImage frozen = capture.shown;
    OverlayWindow window(std::move(capture), ScreenshotLabels(), {}, false, [](const QString&, const QString&) {});
    window.open();
    benchsupport::paintSettled(window);
    snapBenchMouse(window, QEvent::MouseButtonPress, {40, 40});
    snapBenchMouse(window, QEvent::MouseMove, {7640, 2000});
    snapBenchMouse(window, QEvent::MouseButtonRelease, {7640, 2000});
    const QPoint pen = snapBenchItem(window, QStringLiteral("tool_pen"));
    snapBenchMouse(window, QEvent::MouseButtonPress, pen);
    snapBenchMouse(window, QEvent::MouseButtonRelease, pen);
    if (window.stage() != OverlayStage::Annotating) {
        state.SkipWithError("the pen tool did not start");
        return;
    }
    // 20 strokes of 10,000 points (a tenth in a smoke run), waves across the selection.
    constexpr int kStrokes = 20;
    const int kPoints = benchsupport::workload(10'000);
    for (int s = 0; s < kStrokes; ++s) {
        const auto at = [s](int i) {
            return QPoint(100 + i * 3 / 4, 120 + s * 90 + int(std::lround(40 * std::sin(i / 25.0))));
        };
        snapBenchMouse(window, QEvent::MouseButtonPress, at(0));
        for (int i = 1; i < kPoints; ++i) snapBenchMouse(window, QEvent::MouseMove, at(i));
        snapBenchMouse(window, QEvent::MouseButtonRelease, at(kPoints - 1));
    }
    if (window.strokes().size() != kStrokes) {
        state.SkipWithError("the strokes were not kept");
        return;
    }
    benchsupport::paintSettled(window);
    // The stroke being drawn: it circles over the others.
    const QPoint centre(3800, 1000);
    snapBenchMouse(window, QEvent::MouseButtonPress, centre);
    snapBenchPaint(window);
    QImage bare(kVirtualScreen, QImage::Format_RGB32);

    double repaintMs = 0;
    double blitMs = 0;
    int step = 0;
    for (auto _ : state) {
        ++step;
        const QPoint at = centre + QPoint(int(std::lround(300 * std::cos(step / 40.0))), int(std::lround(300 * std::sin(step / 40.0))));
        auto t0 = std::chrono::steady_clock::now();
        snapBenchMouse(window, QEvent::MouseMove, at);
        snapBenchPaint(window);
        repaintMs += benchsupport::msSince(t0);

        t0 = std::chrono::steady_clock::now();
        QPainter p(&bare);
        p.drawImage(0, 0, frozen);
        p.end();
        blitMs += benchsupport::msSince(t0);
    }
    snapBenchMouse(window, QEvent::MouseButtonRelease, centre);
    const double n = static_cast<double>(state.iterations());
    benchsupport::setAgainstBare(state, {"repaint_ms", repaintMs / n}, {"blit_ms", blitMs / n}, "repaint_ratio");
}
BENCHMARK(BM_SnapRepaintDuringAStrokeAgainstBlit)->Unit(benchmark::kMillisecond);

// The root window's pixels as one request answers them, nothing more.
double snapBenchBareReadMs(xcb_connection_t* c, xcb_window_t root)
{
    const auto t0 = std::chrono::steady_clock::now();
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, uint16_t(kVirtualScreen.width()), uint16_t(kVirtualScreen.height()), ~0u),
        nullptr);
    const double ms = benchsupport::msSince(t0);
    std::free(r);
    return ms;
}

void snapBenchEnd(ScreenshotOverlay& shots)
{
    if (OverlayWindow* w = shots.window()) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &esc);
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_SnapStartCaptureAgainstRootRead(benchmark::State& state)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || QGuiApplication::primaryScreen()->virtualSize() != kVirtualScreen) {
        state.SkipWithError("needs the private X server of two 3840 x 2160 screens (xvfb-run and split_monitors)");
        return;
    }
    ChannelLink link;
    ScreenshotOverlay shots(link.runner(), desktopHotkeyBackend());
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // Memory: a second capture, once the first one's fonts and icons are loaded, against the
    // frozen picture's own bytes.
    shots.startCapture(false);
    benchsupport::settleQuietly();
    snapBenchEnd(shots);
    benchsupport::settleQuietly();
    const double before = benchsupport::residentMb();
    shots.startCapture(false);
    benchsupport::settleQuietly();
    const double captureMb = benchsupport::residentMb() - before;
    snapBenchEnd(shots);
    const double frozenMb = double(kVirtualScreen.width()) * kVirtualScreen.height() * 4 / (1024.0 * 1024.0);

    double startMs = 0;
    double readMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        shots.startCapture(false);
        const bool opened = shots.window() != nullptr;
        startMs += benchsupport::msSince(t0);
        state.PauseTiming();
        snapBenchEnd(shots);
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("the capture did not open");
            break;
        }
        readMs += snapBenchBareReadMs(c, root);
    }
    xcb_disconnect(c);
    const double n = static_cast<double>(state.iterations());
    benchsupport::setAgainstBare(state, {"start_ms", startMs / n}, {"read_ms", readMs / n}, "start_ratio");
    benchsupport::setAgainstBare(state, {"capture_rss_mb", captureMb}, {"frozen_mb", frozenMb}, "rss_ratio");
}
BENCHMARK(BM_SnapStartCaptureAgainstRootRead)->Unit(benchmark::kMillisecond);

// Runs this program again under a private X server of two screens; false when it cannot.
bool snapBenchRunUnderXvfb(int argc, char** argv)
{
#ifdef SNAP_BENCH_SPLIT_MONITORS
    if (qEnvironmentVariableIsSet("HALVORN_SNAP_BENCH_X") || QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        return false;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
    ::setenv("HALVORN_SNAP_BENCH_X", "1", 1);
    std::vector<const char*> args{"xvfb-run", "-a", "-s", "-screen 0 7680x2160x24 -noreset -nolisten tcp", "bash", "-c",
                                  "\"$1\" 3840 >/dev/null && shift && exec \"$@\"", "_", SNAP_BENCH_SPLIT_MONITORS, self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", const_cast<char* const*>(args.data()));
#else
    (void)argc;
    (void)argv;
#endif
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    snapBenchRunUnderXvfb(argc, argv);
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("HALVORN_SNAP_BENCH_X") ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
