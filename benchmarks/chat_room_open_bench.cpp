// Opening a conversation of 100,000 stored messages, in one run over one real database file:
//  - BM_RoomNewestPageQuery: the bare newest-page query on the file, the baseline;
//  - BM_RoomOpen/0: the room built for the conversation as its route builds it (the composer
//    attached), from the page's construction to the first transcript frame painted with rows;
//    BM_RoomOpen/500 the same with the first unread message 500 back, where the room opens.
// Counters: ratio is the time against the query's; rss_added_mb the resident memory the room
// added 5 s after it opened (the query's: what holding its page added), rss_ratio the two
// against each other.
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/room/room_composer.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/chat_bench_scope.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

const QString kRoomBenchChat = QStringLiteral("c_long");
const QString kRoomBenchMe = QStringLiteral("u1");
const QString kRoomBenchPeer = QStringLiteral("u2");
const int64_t kRoomBenchFirstAt = 1'700'000'000'000;

int roomBenchStored() { return benchsupport::workload(100'000); }

// Raises a flag when the transcript's viewport paints with rows in it.
class FirstRowsPainted : public QObject {
public:
    explicit FirstRowsPainted(TranscriptView* view) : view_(view) { view->viewport()->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !view_->rows().messages.isEmpty()) painted = true;
        return false;
    }

private:
    TranscriptView* view_;
};

// A signed-in scope over a real database file holding one long direct conversation with Ben,
// the fake service answering the room's lookups.
class RoomBenchScene {
public:
    RoomBenchScene()
    {
        fake_.rest("GET", "/friendships")
            .reply(testsupport::FakeResponse::ok({{"friends", Json::array({{{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}}})}}));
        fake_.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}}));
        fake_.rest("GET", "/conversations").reply(testsupport::FakeResponse::ok({{"conversations", Json::array()}}));
        chat_ = std::make_unique<benchsupport::ChatBenchScope>(fake_, kRoomBenchMe);
        seed();
        baselineRssMb_ = benchsupport::residentMb();
    }

    std::shared_ptr<AppDatabase> database() { return chat_->database(); }
    QStringList folders() const { return {chat_->home.path()}; }
    double baselineRssMb() const { return baselineRssMb_; }
    static int64_t emittedAt(int i) { return kRoomBenchFirstAt + int64_t(i) * 30'000; }

    std::vector<Message> newestPage()
    {
        ChatMessageRepository repo(*database());
        return benchsupport::wait(repo.loadPage(kRoomBenchChat));
    }

    // The read mark put back to the message unreadBack from the newest (0: all read).
    void markReadUpTo(int unreadBack)
    {
        const int n = roomBenchStored();
        const int64_t mark = emittedAt(std::max(0, n - 1 - unreadBack));
        benchsupport::wait(database()->execute(
            QStringLiteral("INSERT INTO chat_cursors (chat_id, last_emitted_at, last_read_emitted_at) VALUES (?, 0, ?) "
                           "ON CONFLICT (chat_id) DO UPDATE SET last_read_emitted_at = excluded.last_read_emitted_at"),
            {kRoomBenchChat, mark}));
    }

    // The room for the conversation's location, up to its first frame painted with rows.
    void open()
    {
        ChatRoomArgs args{.sessionId = kRoomBenchChat, .name = QStringLiteral("Ben"), .peerId = kRoomBenchPeer};
        room_ = std::make_unique<ChatRoomPage>(*chat_->scope, nullptr, std::move(args));
        attachDesktopComposer(*room_, *chat_->scope);
        FirstRowsPainted watch(room_->view());
        room_->resize(900, 760);
        room_->show();
        if (!benchsupport::spinUntil([&] { return watch.painted; })) throw std::runtime_error("the transcript never painted rows");
    }
    void close()
    {
        room_.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The next open reads the conversation from the file again.
        chat_->scope->invalidate(messageProvider(kRoomBenchChat));
    }
    ChatRoomPage* room() const { return room_.get(); }

private:
    void seed()
    {
        ChatMessageRepository repo(*database());
        const int n = roomBenchStored();
        std::vector<Message> batch;
        for (int i = 0; i < n; ++i) {
            Message m;
            m.id = QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'));
            m.chatId = kRoomBenchChat;
            m.senderId = i % 3 == 0 ? kRoomBenchMe : kRoomBenchPeer;
            m.emittedAt = emittedAt(i);
            m.fragments = {TextFragment{i % 7 == 0 ? QStringLiteral("A longer message, number %1, that wraps onto a second line in a "
                                                                     "room of ordinary width once the bubble reaches its widest.")
                                                             .arg(i)
                                                       : QStringLiteral("Message number %1").arg(i)}};
            batch.push_back(std::move(m));
            if (batch.size() == 5'000 || i == n - 1) {
                benchsupport::wait(repo.upsertFinalizedMany(std::move(batch)));
                batch.clear();
            }
        }
    }

    testsupport::FakeChatService fake_;
    std::unique_ptr<benchsupport::ChatBenchScope> chat_;
    std::unique_ptr<ChatRoomPage> room_;
    double baselineRssMb_ = 0;
};

RoomBenchScene& roomBenchScene()
{
    benchsupport::keptApp<QApplication>("room_open_bench");
    return benchsupport::sceneKeptUntilExit<RoomBenchScene>();
}

struct RoomBenchBaseline {
    double queryMs = 0;
    double queryRssAddedMb = 0;
};
RoomBenchBaseline& roomBenchBaseline()
{
    static RoomBenchBaseline baseline;
    return baseline;
}

int roomBenchSettleMs() { return qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 500 : 5'000; }

void BM_RoomNewestPageQuery(benchmark::State& state)
{
    RoomBenchScene& scene = roomBenchScene();
    std::vector<Message> page;
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        page = scene.newestPage();
        totalMs += t.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(page.data());
    }
    roomBenchBaseline().queryMs = totalMs / double(std::max<int64_t>(1, state.iterations()));
    roomBenchBaseline().queryRssAddedMb = benchsupport::residentMb() - scene.baselineRssMb();
    state.counters["rows"] = double(page.size());
    state.counters["stored"] = roomBenchStored();
    state.counters["rss_added_mb"] = roomBenchBaseline().queryRssAddedMb;
}
BENCHMARK(BM_RoomNewestPageQuery)->Unit(benchmark::kMillisecond);

void BM_RoomOpen(benchmark::State& state)
{
    RoomBenchScene& scene = roomBenchScene();
    const int unreadBack = static_cast<int>(state.range(0));
    double totalMs = 0;
    try {
        // The first room of the process also loads fonts and styles: not part of opening one.
        static const bool warmed = [&] {
            scene.open();
            scene.close();
            return true;
        }();
        (void)warmed;
        for (auto _ : state) {
            state.PauseTiming();
            scene.markReadUpTo(unreadBack);
            state.ResumeTiming();
            QElapsedTimer t;
            t.start();
            scene.open();
            totalMs += t.nsecsElapsed() / 1e6;
            state.PauseTiming();
            scene.close();
            state.ResumeTiming();
        }
        // Resident memory once the opened room has settled.
        scene.markReadUpTo(unreadBack);
        scene.open();
        benchsupport::spinUntil([] { return false; }, roomBenchSettleMs());
        const double added = benchsupport::residentMb() - scene.baselineRssMb();
        state.counters["loaded"] = double(scene.room()->view()->rows().messages.size());
        scene.close();
        const RoomBenchBaseline& base = roomBenchBaseline();
        const double ms = totalMs / double(std::max<int64_t>(1, state.iterations()));
        state.counters["rss_added_mb"] = added;
        if (base.queryMs > 0) state.counters["ratio"] = ms / base.queryMs;
        if (base.queryRssAddedMb > 0) state.counters["rss_ratio"] = added / base.queryRssAddedMb;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_RoomOpen)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
