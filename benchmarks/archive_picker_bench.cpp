// The export page's conversation picker over 2,000 archivable conversations against the bare
// parts, ratio in one run: reading the archivable list and painting the picker's first rows,
// then one search keystroke painted; against the bare archivable query and a bare QListView of
// the same titles (its first paint, then a filter of one character through a proxy model). Each
// step on either side ends with the events it posted handled and one repaint.
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/presentation/archive_pick_list.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_loop.h"

#include <QApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using PickerBenchClock = std::chrono::steady_clock;

double pickerMicrosSince(PickerBenchClock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(PickerBenchClock::now() - t0).count();
}

struct PickerBenchScene {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    int chats = benchsupport::workload(2000);

    PickerBenchScene() : db(AppDatabase::forUser("usr_bench", dir.filePath("a")))
    {
        std::vector<SqlStatement> statements;
        for (int c = 0; c < chats; ++c) {
            statements.push_back({"INSERT INTO chats (chat_id, type, title, avatar_url, cached_at) VALUES (?, 'direct', ?, '', 1)",
                                  {QString("c%1").arg(c), QString("Conversation %1").arg(c)}});
            for (int m = 0; m < 1 + c % 5; ++m)
                statements.push_back({"INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json) "
                                      "VALUES (?, ?, 'usr_peer', ?, 'normal', '[]')",
                                      {QString("m%1-%2").arg(c).arg(m), QString("c%1").arg(c), int64_t(1'700'000'000'000) + c * 10 + m}});
        }
        benchsupport::wait(db->batch(std::move(statements)));
    }
    ~PickerBenchScene() { benchsupport::wait(db->close()); }
};

QList<ArchivePickItem> pickItems(const std::vector<ArchivableChat>& chats)
{
    QList<ArchivePickItem> items;
    for (const ArchivableChat& c : chats)
        items.append({.entry = {.id = c.chatId, .title = c.title, .subtitle = QString("%1 messages").arg(c.messageCount)},
                      .messageCount = c.messageCount});
    return items;
}

void BM_ArchivePickerOpenAndSearchAgainstBareList(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("archive_picker_bench");
    PickerBenchScene scene;
    ProviderContainer scope;
    double opened = 0, searched = 0, bareOpened = 0, bareSearched = 0;
    for (auto _ : state) {
        auto t0 = PickerBenchClock::now();
        const std::vector<ArchivableChat> chats = benchsupport::wait(loadArchivableChats(*scene.db));
        QSet<QString> all;
        for (const ArchivableChat& c : chats) all.insert(c.chatId);
        ArchivePickList list(scope, pickItems(chats), all, "All chats", {});
        list.resize(480, 520);
        list.show();
        QApplication::processEvents(); // what the show posted belongs to the opening
        list.repaint();
        opened += pickerMicrosSince(t0);
        t0 = PickerBenchClock::now();
        list.body()->searchField()->setText("7");
        QApplication::processEvents();
        list.repaint();
        searched += pickerMicrosSince(t0);

        t0 = PickerBenchClock::now();
        const std::vector<SqlRow> rows = benchsupport::wait(scene.db->select(QStringLiteral(
            "SELECT c.chat_id AS chat_id, c.title AS title, COUNT(m.id) AS n FROM chats c JOIN messages m ON m.chat_id = c.chat_id "
            "GROUP BY c.chat_id HAVING n > 0 ORDER BY n DESC")));
        QStringList titles;
        for (const SqlRow& r : rows) titles << r.read<QString>("title");
        QStringListModel model(titles);
        QSortFilterProxyModel filter;
        filter.setSourceModel(&model);
        QListView view;
        view.setModel(&filter);
        view.resize(480, 520);
        view.show();
        QApplication::processEvents();
        view.repaint();
        bareOpened += pickerMicrosSince(t0);
        t0 = PickerBenchClock::now();
        filter.setFilterFixedString("7");
        QApplication::processEvents(); // the view's deferred relayout and update, as on the picker's side
        view.repaint();
        bareSearched += pickerMicrosSince(t0);
    }
    const double n = double(state.iterations());
    benchsupport::setAgainstBare(state, "open", "us", opened / n, bareOpened / n);
    benchsupport::setAgainstBare(state, "search", "us", searched / n, bareSearched / n);
}
BENCHMARK(BM_ArchivePickerOpenAndSearchAgainstBareList)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
