// The conversation list's view against a bare QListView, ratios in one run: scrolling through
// 2,000 painted conversation rows against the same titles in a QStringListModel with the default
// delegate; one incoming message in a 1,000-row list (the row gets a new preview and time and
// moves to the top, as the list state hands it over) against changing one row of a bare model.
// The floor: one screen of rows repainted from what the list keeps. Both sides are set up alike
// (ScrollPerPixel, no selection, offscreen window of the same size). The scroll is also compared
// with a bare list whose rows are as tall as the conversation rows (the same number of screens),
// beside the bare list's own shorter rows.
#include "app/core/theme/app_palette.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using ChatListBenchClock = std::chrono::steady_clock;

double chatListMicrosSince(ChatListBenchClock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(ChatListBenchClock::now() - t0).count();
}

ChatListRow benchChatRow(int i, const QString& preview, const QString& time)
{
    ChatListRow row;
    row.id = QStringLiteral("chat-%1").arg(i, 5, 10, QChar('0'));
    row.title = QStringLiteral("Conversation %1").arg(i);
    row.time = time;
    row.preview.text = preview;
    row.unread = i % 7 == 0 ? i % 120 : 0;
    row.muted = i % 11 == 0;
    row.pinned = i < 3;
    return row;
}

QList<ChatListRow> benchRows(int n)
{
    QList<ChatListRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back(benchChatRow(i, QStringLiteral("message %1, the last one").arg(i), "09:41"));
    return rows;
}

void setUpListView(QListView& view)
{
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(320, 800);
    view.show();
}

// The default delegate with rows as tall as a conversation row.
class ChatRowHeightDelegate : public QStyledItemDelegate {
public:
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ChatListDelegate::kChatRowHeight};
    }
};

// The conversation list and the bare list over the same titles, shown alike.
struct ChatListScene {
    explicit ChatListScene(QList<ChatListRow> rows)
    {
        kitView.setModel(&model);
        kitView.setItemDelegate(&delegate);
        setUpListView(kitView);
        model.setRows(std::move(rows));
        QStringList titles;
        for (const ChatListRow& row : model.rows()) titles << row.title;
        bareModel.setStringList(titles);
        bareView.setModel(&bareModel);
        setUpListView(bareView);
        tallView.setModel(&bareModel);
        tallView.setItemDelegate(&tallDelegate);
        setUpListView(tallView);
        QCoreApplication::processEvents();
    }
    QListView kitView;
    ChatListModel model;
    ChatListDelegate delegate{model, []() -> const AppPalette& { return AppPalette::light(); }};
    QListView bareView;
    QStringListModel bareModel;
    QListView tallView; // the bare list at the conversation rows' height
    ChatRowHeightDelegate tallDelegate;
};

// Walks the scroll bar from top to bottom in steps of one screen, painting each step.
double scrollThrough(QListView& view)
{
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    view.viewport()->repaint();
    const int step = view.viewport()->height();
    const auto t0 = ChatListBenchClock::now();
    for (int v = 0; v <= bar->maximum(); v += step) {
        bar->setValue(v);
        view.viewport()->repaint();
    }
    return chatListMicrosSince(t0);
}

void BM_ScrollTwoThousandRows(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("chat_list_view_bench");
    ChatListScene scene(benchRows(benchsupport::workload(2000)));
    QListView& kitView = scene.kitView;
    QListView& bareView = scene.bareView;
    QListView& tallView = scene.tallView;
    auto screens = [](QListView& v) { return v.verticalScrollBar()->maximum() / v.viewport()->height() + 1; };
    if (kitView.verticalScrollBar()->maximum() <= 0 || bareView.verticalScrollBar()->maximum() <= 0)
        throw std::runtime_error("nothing to scroll");
    if (screens(tallView) != screens(kitView)) throw std::runtime_error("the tall bare list passes other screens");

    // The first pass shapes every row's texts; later passes paint what it kept.
    double kit = 0;
    double bare = 0;
    double tall = 0;
    double kitFirst = 0;
    double tallFirst = 0;
    double rssGrowth = 0;
    for (auto _ : state) {
        const double rssBefore = kitFirst == 0 ? benchsupport::residentMb() : 0;
        const double k = scrollThrough(kitView);
        if (kitFirst == 0) rssGrowth = benchsupport::residentMb() - rssBefore;
        const double t = scrollThrough(tallView);
        bare += scrollThrough(bareView);
        if (kitFirst == 0) {
            kitFirst = k;
            tallFirst = t;
        }
        kit += k;
        tall += t;
    }
    const double n = double(state.iterations());
    benchsupport::setAgainstBare(state, {"list_us", kit / n}, {"bare_same_height_us", tall / n}, "ratio");
    state.counters["bare_short_rows_us"] = bare / n;
    state.counters["short_rows_ratio"] = bare > 0 ? kit / bare : 0;
    state.counters["first_pass_ratio"] = kitFirst / tallFirst;
    if (state.iterations() > 1) state.counters["later_pass_ratio"] = (kit - kitFirst) / (tall - tallFirst);
    state.counters["first_pass_rss_mb"] = rssGrowth;
    state.counters["list_screens"] = screens(kitView);
    state.counters["bare_short_rows_screens"] = screens(bareView);
}
BENCHMARK(BM_ScrollTwoThousandRows)->Iterations(3)->Unit(benchmark::kMillisecond);

// The floor under the scroll: repainting one screen of rows whose texts and avatars the list
// keeps already (the first paint shaped them), against the bare list of rows as tall repainting
// the same screen.
void BM_RepaintKeptRowsAgainstBareList(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("chat_list_view_bench");
    ChatListScene scene(benchRows(benchsupport::workload(2000)));
    QListView& kitView = scene.kitView;
    QListView& bareView = scene.tallView;
    kitView.viewport()->repaint();
    bareView.viewport()->repaint();

    double kit = 0;
    double bare = 0;
    for (auto _ : state) {
        auto t0 = ChatListBenchClock::now();
        for (int i = 0; i < 100; ++i) kitView.viewport()->repaint();
        kit += chatListMicrosSince(t0);
        t0 = ChatListBenchClock::now();
        for (int i = 0; i < 100; ++i) bareView.viewport()->repaint();
        bare += chatListMicrosSince(t0);
    }
    benchsupport::setAgainstBare(state, {"list_us", kit / double(state.iterations()) / 100},
                                 {"bare_us", bare / double(state.iterations()) / 100}, "ratio");
}
BENCHMARK(BM_RepaintKeptRowsAgainstBareList)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IncomingMessageInAThousandRows(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("chat_list_view_bench");
    const int n = benchsupport::workload(1000);
    QListView kitView;
    ChatListModel model;
    ChatListDelegate delegate(model, []() -> const AppPalette& { return AppPalette::light(); });
    kitView.setModel(&model);
    kitView.setItemDelegate(&delegate);
    setUpListView(kitView);
    QList<ChatListRow> rows = benchRows(n);
    model.setRows(rows);

    QListView bareView;
    QStringList titles;
    for (const ChatListRow& row : rows) titles << row.title;
    QStringListModel bareModel(titles);
    bareView.setModel(&bareModel);
    setUpListView(bareView);
    QCoreApplication::processEvents();

    double kit = 0;
    double bare = 0;
    int round = 0;
    for (auto _ : state) {
        // A message arrives in a conversation halfway down: it moves to the top with its new preview.
        const int from = n / 2;
        ChatListRow moved = rows.takeAt(from);
        moved.preview.text = QStringLiteral("incoming %1").arg(round);
        moved.time = "09:42";
        rows.prepend(moved);
        auto t0 = ChatListBenchClock::now();
        model.setRows(rows);
        QCoreApplication::processEvents(); // the view's deferred relayout belongs to the change
        kitView.viewport()->repaint();
        kit += chatListMicrosSince(t0);

        t0 = ChatListBenchClock::now();
        bareModel.setData(bareModel.index(from), QStringLiteral("incoming %1").arg(round));
        QCoreApplication::processEvents();
        bareView.viewport()->repaint();
        bare += chatListMicrosSince(t0);
        ++round;
    }
    if (model.rows().size() != n || !model.rows().front().preview.text.startsWith("incoming"))
        throw std::runtime_error("the moved row is not on top");
    benchsupport::setAgainstBare(state, {"list_us", kit / double(state.iterations())},
                                 {"bare_us", bare / double(state.iterations())}, "ratio");
}
BENCHMARK(BM_IncomingMessageInAThousandRows)->Iterations(50)->Unit(benchmark::kMicrosecond);

} // namespace
