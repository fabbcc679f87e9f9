// A theme-mode switch (light ↔ dark) with 2,000 themed widgets on screen, applied the way the
// root widget applies it (the theme's QPalette and its component style sheet on the
// application), against setting the same colours as a plain QPalette alone, in the same run on
// the offscreen platform. Each switch ends when every widget has been polished and repainted.
// Counters of BM_ThemeSwitchVsPlainPalette: theme_ms and plain_ms per switch and
// ratio = theme_ms / plain_ms (1 would cost no more than a bare palette change).

#include "app/core/theme/app_theme.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_loop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

const int kWidgets = benchsupport::workload(2'000);
const int kSwitches = benchsupport::workload(20);

// A page of labels, buttons and fields in the app's text styles: what a busy screen holds.
std::unique_ptr<QWidget> themedPage()
{
    auto page = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(page.get());
    grid->setSpacing(2);
    const QFont body = AppTextStyles::bodyMedium().font();
    const int columns = 40;
    for (int i = 0; i < kWidgets; ++i) {
        QWidget* w = nullptr;
        switch (i % 3) {
        case 0: w = new QLabel(QStringLiteral("Row %1").arg(i)); break;
        case 1: w = new QPushButton(QStringLiteral("Send")); break;
        default: w = new QLineEdit(QStringLiteral("draft %1").arg(i)); break;
        }
        w->setFont(body);
        grid->addWidget(w, i / columns, i % columns);
    }
    page->resize(1600, 1000);
    page->show();
    QCoreApplication::processEvents();
    return page;
}

// Lets polish and layout settle, then paints every widget once.
void finishSwitch(QWidget& page)
{
    QCoreApplication::processEvents();
    page.repaint();
}

double millisecondsPerSwitch(QWidget& page, const std::function<void(bool dark)>& apply)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kSwitches; ++i) {
        apply(i % 2 == 0);
        finishSwitch(page);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / kSwitches;
}

void BM_ThemeSwitchVsPlainPalette(benchmark::State& state)
{
    // On the stack, so the font database is torn down before the leak check at exit.
    benchsupport::BenchApp<QApplication> app("halvorn_theme_bench");
    std::unique_ptr<QWidget> page = themedPage();
    const QPalette plainLight = AppTheme::light().qtPalette();
    const QPalette plainDark = AppTheme::dark().qtPalette();
    for (auto _ : state) {
        const double theme = millisecondsPerSwitch(*page, [&](bool dark) {
            const AppTheme& t = dark ? AppTheme::dark() : AppTheme::light();
            QApplication::setPalette(t.qtPalette());
            qApp->setStyleSheet(t.styleSheet());
        });
        qApp->setStyleSheet(QString());
        finishSwitch(*page);
        const double plain = millisecondsPerSwitch(*page, [&](bool dark) {
            QApplication::setPalette(dark ? plainDark : plainLight);
        });
        state.SetIterationTime(theme / 1000);
        state.counters["theme_ms"] = theme;
        state.counters["plain_ms"] = plain;
        state.counters["ratio"] = theme / plain;
    }
    page.reset();
    qApp->setStyleSheet(QString());
}
BENCHMARK(BM_ThemeSwitchVsPlainPalette)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
