// The runner's image viewer against bare Qt. An "open" decodes on the runner's event loop, so
// its whole duration is the loop's longest stall: set against QImageReader decoding the same
// file alone, for a 4000 × 3000 PNG and a 300-frame GIF, with the resident memory the viewer adds
// for that picture against the decoded frames alone. Painting while dragging at 8x is set against
// a bare QPainter blit of the same scaled region.
// Counters: open_ms, decode_ms, stall_ratio, viewer_rss_mb, decoded_mb, rss_ratio; paint_ms,
// blit_ms, paint_ratio.
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_memory.h"
#include "runner/image_viewer/image_viewer_host.h"
#include "tests/runner/viewer_gif.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <benchmark/benchmark.h>


namespace {

// 0 picks the PNG and any other value the GIF. Both files are written on the first call whichever
// is asked for, so a caller must fetch its path before it starts a timer or reads memory. The
// paths are function statics, so the returned reference stays valid until the process exits.
const QString& viewerBenchFile(int which)
{
    // This run's own folder: a run beside it would read a picture still being written.
    static const QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("viewer-bench-XXXXXX")));
    static const QString png = [] {
        const QString path = folder.filePath(QStringLiteral("viewer_bench_4000x3000.png"));
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 4000, 3000);
        g.setColorAt(0, QColor(0x2E, 0x6F, 0x95));
        g.setColorAt(1, QColor(0xF2, 0xB8, 0x72));
        p.fillRect(image.rect(), g);
        p.end();
        image.save(path, "PNG");
        return path;
    }();
    static const QString gif = [] {
        const QString path = folder.filePath(QStringLiteral("viewer_bench_300.gif"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(viewerAnimatedGif(std::vector<int>(300, 4)));
        return path;
    }();
    return which == 0 ? png : gif;
}

QVariantMap viewerBenchOpen(const QString& path)
{
    return {{"remoteUrl", ""}, {"localPath", path}, {"fileName", QFileInfo(path).fileName()}, {"title", ""}, {"dark", false},
            {"navPrev", true}, {"navNext", true}, {"forwardLabel", "Forward"}, {"downloadLabel", "Download"}, {"scanQrLabel", ""},
            {"openExternalLabel", "Open externally"}, {"copyLabel", ""}, {"prevLabel", ""}, {"nextLabel", ""}};
}

// Every frame, as the viewer keeps them.
double viewerBenchDecodeMs(const QString& path, double* decodedMb)
{
    // Started before the reader exists, so opening the file counts as decoding time.
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    qint64 bytes = 0;
    // A null image ends the loop, at the end of the file or on a read error; a file that cannot be
    // read at all gives 0 bytes.
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        // Only one frame is held at a time, but the sum is what all of them would take together.
        // The PNG at 4 bytes a pixel is 4000 × 3000 × 4 = 48,000,000 bytes, about 45.8 MB.
        bytes += frame.sizeInBytes();
        // A still picture stops here after its one frame; an animation goes on until the reader
        // has nothing left.
        if (!reader.supportsAnimation() || !reader.canRead()) break;
    }
    if (decodedMb) *decodedMb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void BM_ViewerOpenAgainstDecodeAlone(benchmark::State& state)
{
    const QString& path = viewerBenchFile(static_cast<int>(state.range(0)));
    ChannelLink link;
    ImageViewerHost host(link.runner(), {});
    const MethodCall open{QStringLiteral("open"), viewerBenchOpen(path)};
    // Memory: what the first open adds, against the decoded frames alone.
    const double before = benchsupport::residentMb();
    // Memory is read around the first open only, since later opens could reuse pages the process
    // already holds. The bare decode that gives decodedMb runs after the second reading, so its
    // buffers are not charged to the viewer.
    host.handle(open);
    QApplication::processEvents();
    const double viewerMb = benchsupport::residentMb() - before;
    double decodedMb = 0;
    viewerBenchDecodeMs(path, &decodedMb);

    double openMs = 0;
    double decodeMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        host.handle(open);
        openMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        decodeMs += viewerBenchDecodeMs(path, nullptr);
    }
    const double n = static_cast<double>(state.iterations());
    benchsupport::setAgainstBare(state, {"open_ms", openMs / n}, {"decode_ms", decodeMs / n}, "stall_ratio");
    benchsupport::setAgainstBare(state, {"viewer_rss_mb", viewerMb}, {"decoded_mb", decodedMb}, "rss_ratio");
    host.handle({QStringLiteral("close"), QVariant()});
}
BENCHMARK(BM_ViewerOpenAgainstDecodeAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ViewerDragPaintAtEightAgainstBlit(benchmark::State& state)
{
    const QString& path = viewerBenchFile(0);
    ChannelLink link;
    ImageViewerHost host(link.runner(), {});
    host.handle({QStringLiteral("open"), viewerBenchOpen(path)});
    // The window is used straight after the open, so the host must have made it by the time handle
    // returns.
    ImageViewerWindow& window = *host.window();
    window.resize(900, 700);
    const QPointF centre(450, 370);
    // An angle of 120 is one notch of an ordinary wheel. The limit of 40 notches ends the loop
    // even if the scale never reaches its maximum.
    for (int i = 0; i < 40 && window.scale() < ImageViewerWindow::kMaxScale; ++i) {
        QWheelEvent wheel(centre, window.mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&window, &wheel);
    }
    // No release follows, so the button stays down and every move in the loop below is part of one
    // drag.
    QMouseEvent press(QEvent::MouseButtonPress, centre, window.mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    const QImage source(path);
    QPixmap target(window.size());
    QImage bare(900, 660, QImage::Format_RGB32);

    double paintMs = 0;
    double blitMs = 0;
    int step = 0;
    for (auto _ : state) {
        // Positions are taken from the centre, so the drag never drifts away. x changes sides on
        // every step, so each move is a real one: the first three are (-6, -4), (6, 4) and (-6,
        // 4).
        const QPointF at = centre + QPointF((step % 2) ? 6 : -6, (step % 3) ? 4 : -4);
        ++step;
        QElapsedTimer timer;
        timer.start();
        QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        // Paints at once into the pixmap, so the time covers the move and its whole repaint
        // without waiting for the event loop.
        window.render(&target);
        paintMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        QPainter p(&bare);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The window's view turned back into picture coordinates, read after the move so both
        // sides draw the same region. At scale 8 with an offset of x = -800 it starts at picture x
        // = 100 and spans 112.5 × 82.5 pixels, stretched to 900 × 660.
        const QRectF shown(-window.offset().x() / window.scale(), -window.offset().y() / window.scale(), 900 / window.scale(), 660 / window.scale());
        p.drawImage(QRectF(0, 0, 900, 660), source, shown);
        p.end();
        blitMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    const double n = static_cast<double>(state.iterations());
    benchsupport::setAgainstBare(state, {"paint_ms", paintMs / n}, {"blit_ms", blitMs / n}, "paint_ratio");
}
BENCHMARK(BM_ViewerDragPaintAtEightAgainstBlit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform when constructed. A platform the
    // caller has set is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
