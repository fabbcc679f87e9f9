// Widget kit II against bare Qt widgets, ratios in one run: a 12-item context menu opened at
// the pointer to its first painted frame, against a bare QMenu with the same items; a standard
// sheet with an inner page opened and closed, against a bare QDialog holding the same page.
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "benchmarks/support/bench_app.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Kit2Clock = std::chrono::steady_clock;

double kit2MicrosSince(Kit2Clock::time_point t0)
{
    // A duration in double keeps fractions of a microsecond, and the steady clock does not jump
    // when the system time is set.
    return std::chrono::duration<double, std::micro>(Kit2Clock::now() - t0).count();
}

void kit2FlushDeletes()
{
    // Deferred deletes are sent by type because processEvents alone can leave them pending when no
    // event loop is running. Without this, closed widgets would pile up under the window from pass
    // to pass. The second call then handles what else is queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_ContextMenuAgainstQMenu(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("widget_kit2_bench");
    QWidget window;
    window.resize(800, 600);
    window.show();
    // Both menus take global coordinates, so the window must be shown and placed before the point
    // is mapped.
    const QPoint at = window.mapToGlobal(QPoint(200, 150));
    double kit = 0;
    double bare = 0;
    for (auto _ : state) {
        auto t0 = Kit2Clock::now();
        // Building the items is timed on both sides, as is the teardown in kit2FlushDeletes.
        QList<ContextMenuItem> items;
        for (int i = 0; i < 12; ++i) items.append({.label = QString("Action %1").arg(i), .onTap = [] {}});
        fireAndForget("bench.menu", showDesktopContextMenu(&window, at, items));
        window.repaint(); // the first frame, menu included
        // The result of topOf is used at once, so the menu's route has to exist by the time
        // fireAndForget returns and the repaint is done.
        ModalRoute::topOf(&window)->close();
        kit2FlushDeletes();
        kit += kit2MicrosSince(t0);

        t0 = Kit2Clock::now();
        auto* menu = new QMenu(&window);
        for (int i = 0; i < 12; ++i) menu->addAction(QString("Action %1").arg(i));
        menu->popup(at);
        menu->repaint();
        menu->close();
        // Closing a QMenu only hides it. It would stay a child of the window, so it is deleted
        // here and the flush carries that out within the timed span.
        menu->deleteLater();
        kit2FlushDeletes();
        bare += kit2MicrosSince(t0);
    }
    // Read after the loop, this is the number of passes, which turns the sums into means per open
    // and close.
    const double n = static_cast<double>(state.iterations());
    state.counters["kit_us"] = kit / n;
    state.counters["qmenu_us"] = bare / n;
    state.counters["ratio"] = bare > 0 ? kit / bare : 0;
}
BENCHMARK(BM_ContextMenuAgainstQMenu)->Unit(benchmark::kMicrosecond);

QWidget* kit2Page(const QString& text)
{
    // The page is returned without a parent, so the receiver must take it over; the label belongs
    // to the page once the layout holds it.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new QLabel(text));
    column->addStretch(1);
    return page;
}

void BM_SheetAgainstQDialog(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("widget_kit2_bench");
    QWidget window;
    window.resize(1000, 800);
    window.show();
    double kit = 0;
    double bare = 0;
    for (auto _ : state) {
        auto t0 = Kit2Clock::now();
        QWidget* first = kit2Page("First page");
        // The lambda awaits the QVariant task and drops its value, giving the Task<void> passed to
        // fireAndForget. It captures nothing and takes the task by value, so the coroutine frame
        // owns what it needs after the temporary lambda is gone.
        fireAndForget("bench.sheet", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(&window, first, {.title = "Sheet"})));
        // This push refers to the first page, so it comes after the call that puts that page in
        // the sheet.
        fireAndForget("bench.inner", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushModalSubPage(first, kit2Page("Inner page"), "Inner")));
        window.repaint();
        // last() needs a non-empty list, so the sheet must already be registered for the window
        // here. No events are processed in between.
        DesktopModalSheet::openIn(&window).last()->closeWith();
        kit2FlushDeletes();
        kit += kit2MicrosSince(t0);

        t0 = Kit2Clock::now();
        auto* dialog = new QDialog(&window);
        auto* column = new QVBoxLayout(dialog);
        // The layout gives the page to the dialog, so deleting the dialog frees it too. The kit
        // side builds two pages in each pass, this side one.
        column->addWidget(kit2Page("Inner page"));
        dialog->resize(520, 560);
        dialog->show();
        dialog->repaint();
        dialog->close();
        // close() hides the dialog without deleting it, so the delete is asked for separately and
        // done by the flush.
        dialog->deleteLater();
        kit2FlushDeletes();
        bare += kit2MicrosSince(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["kit_us"] = kit / n;
    state.counters["qdialog_us"] = bare / n;
    state.counters["ratio"] = bare > 0 ? kit / bare : 0;
}
BENCHMARK(BM_SheetAgainstQDialog)->Unit(benchmark::kMicrosecond);

} // namespace
