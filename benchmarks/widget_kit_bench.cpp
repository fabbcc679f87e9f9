// The widget kit against bare Qt widgets, ratios in one run: a confirmation dialog opened to its
// first painted frame and closed, against a QDialog with two QPushButtons; the pointer swept
// over 1,000 DesktopRowInk rows, against the same rows as bare widgets.
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "benchmarks/support/bench_app.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// One application per run, on the stack, so the font database is torn down before the leak
// check at exit; the widgets of a run go before it.
using KitClock = std::chrono::steady_clock;

double microsSince(KitClock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(KitClock::now() - t0).count();
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_ConfirmDialogAgainstQDialog(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("widget_kit_bench");
    QWidget window;
    window.resize(800, 600);
    window.show();
    double kit = 0;
    double bare = 0;
    for (auto _ : state) {
        auto t0 = KitClock::now();
        fireAndForget("bench.confirm", [](QWidget* w) -> Task<void> {
            co_await showAppConfirmDialog(w, "Delete chat?", "It goes for good.", "Delete");
        }(&window));
        ModalRoute* route = ModalRoute::topOf(&window);
        window.repaint(); // the first frame, dialog included
        route->close(false);
        flushDeletes();
        kit += microsSince(t0);

        t0 = KitClock::now();
        auto* dialog = new QDialog(&window);
        auto* column = new QVBoxLayout(dialog);
        column->addWidget(new QLabel("Delete chat?"));
        column->addWidget(new QLabel("It goes for good."));
        auto* row = new QHBoxLayout;
        row->addWidget(new QPushButton("Cancel"));
        row->addWidget(new QPushButton("Delete"));
        column->addLayout(row);
        dialog->show();
        dialog->repaint();
        dialog->close();
        dialog->deleteLater();
        flushDeletes();
        bare += microsSince(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["kit_us"] = kit / n;
    state.counters["qdialog_us"] = bare / n;
    state.counters["ratio"] = bare > 0 ? kit / bare : 0;
}
BENCHMARK(BM_ConfirmDialogAgainstQDialog)->Unit(benchmark::kMicrosecond);

// Enters and leaves every row in order, as a pointer sweeping down the list, painting each.
template <typename Row> double sweep(const QList<Row*>& rows)
{
    const auto t0 = KitClock::now();
    for (Row* row : rows) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(row, &enter);
        row->repaint();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
        row->repaint();
    }
    return microsSince(t0);
}

void BM_RowInkSweepAgainstBareRows(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("widget_kit_bench");
    // The smoke run of CI sweeps fewer rows; the figures come from full runs.
    const int kRows = qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 100 : 1000;
    QWidget inkList;
    QWidget bareList;
    auto* inkColumn = new QVBoxLayout(&inkList);
    auto* bareColumn = new QVBoxLayout(&bareList);
    QList<DesktopRowInk*> inkRows;
    QList<QWidget*> bareRows;
    for (int i = 0; i < kRows; ++i) {
        auto* ink = new DesktopRowInk(new QLabel(QString("Conversation %1").arg(i)), {.onTap = [] {}});
        inkColumn->addWidget(ink);
        inkRows.append(ink);
        auto* bare = new QWidget;
        auto* bareRow = new QVBoxLayout(bare);
        bareRow->setContentsMargins(0, 0, 0, 0);
        bareRow->addWidget(new QLabel(QString("Conversation %1").arg(i)));
        bareColumn->addWidget(bare);
        bareRows.append(bare);
    }
    inkList.resize(360, kRows * 36);
    bareList.resize(360, kRows * 36);
    inkList.show();
    bareList.show();
    QCoreApplication::processEvents();
    double kit = 0;
    double bare = 0;
    for (auto _ : state) {
        kit += sweep(inkRows);
        bare += sweep(bareRows);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ink_us"] = kit / n;
    state.counters["bare_us"] = bare / n;
    state.counters["ratio"] = bare > 0 ? kit / bare : 0;
}
BENCHMARK(BM_RowInkSweepAgainstBareRows)->Unit(benchmark::kMillisecond);

} // namespace
