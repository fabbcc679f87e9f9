// The composer against bare Qt in one run: a keystroke to its repaint in the input bar
// holding a 5,000-character draft, against a bare QPlainTextEdit with the same text in the
// same window; and preparing ten 4000 × 3000 photos for one batch send, against compressing
// them alone.
#include "app/core/providers/auth_provider.h"
#include "app/features/chat/logic/composer/composer_session.h"
#include "app/features/chat/presentation/composer/desktop_input_bar.h"
#include "benchmarks/support/bench_app.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using ComposerBenchClock = std::chrono::steady_clock;

// Microseconds since t0 with the fraction kept; the batch benchmark divides its sums by 1000 to
// show milliseconds.
double composerBenchMicros(ComposerBenchClock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(ComposerBenchClock::now() - t0).count();
}

// sendEvent returns once the field has handled the key, and repaint paints at once where update
// would leave it to the event loop. The time therefore covers the whole way from key to pixels.
double composerKeystroke(QPlainTextEdit* field)
{
    const auto t0 = ComposerBenchClock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(field, &press);
    field->repaint();
    return composerBenchMicros(t0);
}

// Each iteration types one letter into both fields, so the drafts grow in step and stay equally
// long.
void BM_InputBarKeystrokeAgainstBarePlainTextEdit(benchmark::State& state)
{
    // Qt needs the application object before any widget is made.
    benchsupport::BenchApp<QApplication> app("composer_bench");
    // Declared ahead of the window and so destroyed after it, which keeps the scope alive for as
    // long as the bar that was given it.
    ProviderContainer scope({authUserIdProvider.overrideWithValue(QString())});
    QWidget window;
    window.resize(900, 700);
    auto* column = new QVBoxLayout(&window);
    auto* bare = new QPlainTextEdit(&window);
    column->addWidget(bare);
    auto* bar = new DesktopInputBar(scope, DesktopInputBarCallbacks{}, &window);
    column->addWidget(bar);
    window.show();
    const QString draft(5000, QLatin1Char('x'));
    bare->setPlainText(draft);
    bar->field()->setPlainText(draft);
    // Both cursors go to the end, so the two fields insert and lay out the letter at the same
    // place in the text.
    bare->moveCursor(QTextCursor::End);
    bar->field()->moveCursor(QTextCursor::End);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += composerKeystroke(bar->field());
        theirs += composerKeystroke(bare);
    }
    state.counters["bar_us"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["bare_us"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_InputBarKeystrokeAgainstBarePlainTextEdit)->Unit(benchmark::kMicrosecond);

// The index picks the hue in steps of 30 degrees, so photos 0 to 9 get hues 0 to 270 and no two
// are alike; the hues would repeat from photo 12 on.
QByteArray composerBenchPhoto(int i)
{
    const bool smoke = qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE");
    QImage image(smoke ? 400 : 4000, smoke ? 300 : 3000, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 30 % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Both sides take the same ten encoded photos, which are made before the loop so that producing
// them isn't timed. The first side goes through composerCompressImage, the second does the decode,
// scaling and encoding in bare Qt.
void BM_BatchPreparationAgainstCompressionAlone(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("composer_bench");
    std::vector<QByteArray> photos;
    for (int i = 0; i < 10; ++i) photos.push_back(composerBenchPhoto(i));
    double prepared = 0, alone = 0;
    for (auto _ : state) {
        auto t0 = ComposerBenchClock::now();
        for (const QByteArray& p : photos) {
            auto [bytes, mime] = composerCompressImage(p, QStringLiteral("image/jpeg"));
            QImage decoded;
            decoded.loadFromData(bytes); // the batch also learns width and height
            benchmark::DoNotOptimize(decoded.width());
        }
        prepared += composerBenchMicros(t0);
        t0 = ComposerBenchClock::now();
        for (const QByteArray& p : photos) {
            QImage image;
            image.loadFromData(p);
            // Keeps the shape within the square: 4000 × 3000 becomes 1920 × 1440.
            image = image.scaled(QSize(1920, 1920), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QByteArray out;
            QBuffer buffer(&out);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 85);
            benchmark::DoNotOptimize(out.size());
        }
        alone += composerBenchMicros(t0);
    }
    // The sums are in microseconds, hence the division by 1000. The value is for the whole batch
    // of ten, not for one photo.
    state.counters["batch_ms"] = benchmark::Counter(prepared / 1000, benchmark::Counter::kAvgIterations);
    state.counters["alone_ms"] = benchmark::Counter(alone / 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = alone > 0 ? prepared / alone : 0;
}
BENCHMARK(BM_BatchPreparationAgainstCompressionAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
