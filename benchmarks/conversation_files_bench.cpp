// A conversation's files page over 1,000 stored messages carrying 2,000 attachments, in one run
// over a real database file:
//  - BM_FilesBareQueryAndList: the bare files query (the provider read from the file) and a
//    bare list view of the rows' names painted once, the baseline;
//  - BM_FilesFromLauncherTap: a tap on the launcher's "Files" tile in the chat room to the first
//    painted files row;
//  - BM_FilesFilterSwitch: switching the open page to another filter, to its first painted row.
// Both report ratio against the baseline.
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/features/chat/logic/search_providers.h"
#include "app/features/chat/presentation/conversation_tools/conversation_files_page.h"
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/chat_bench_scope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStringListModel>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

// Keeps one scene alive for the benchmarks: a fake chat service, a seeded database, a chat room
// widget and an application-wide event filter that notices a files row painting. A timed tap or
// filter switch clears the filter's flag, acts on the widgets and spins the event loop until the
// flag is up. The bare query has to run first, because it leaves its average in a shared static
// that the other two divide by. Those two close the sheet when done, so the next run starts from
// the plain room.
const QString kFilesBenchChat = QStringLiteral("c1");

int filesBenchMessages() { return benchsupport::workload(1'000); }

// Raises a flag when any files row paints.
class FileRowPainted : public QObject {
public:
    bool painted = false;

protected:
    // The filter runs before the row's own paint handler, so the flag marks the start of the first
    // row's painting. Returning false lets the event travel on; true would swallow it and leave
    // the widget undrawn.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<ConversationFileRow*>(watched)) painted = true;
        return false;
    }
};

// sendEvent delivers both events before it returns, so whatever the click triggers directly has
// already run by then. The release carries NoButton as its held buttons, since the left one is up
// again.
void filesBenchClick(QWidget* w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The kinds a chat holds, two to a message.
MediaFragment filesBenchMedia(int i, int n)
{
    static const char* const names[] = {"slides.key", "report.pdf", "song.mp3", "clip.mp4", "photo.png", "bundle.zip", "notes.xyz"};
    static const char* const kinds[] = {"file", "file", "file", "video", "image", "file", "file"};
    // Walks the two parallel tables, so the modulus must equal their length. Message 3 gets k = 6
    // and then 0: "3-notes.xyz" and "3-slides.key".
    const int k = (i * 2 + n) % 7;
    MediaFragment f;
    f.kind = kinds[k];
    f.name = QStringLiteral("%1-%2").arg(i).arg(QString::fromLatin1(names[k]));
    f.url = QStringLiteral("/files/f%1-%2/%3").arg(i).arg(n).arg(*f.name);
    f.size = 2048 + i;
    return f;
}

class FilesBenchScene {
public:
    FilesBenchScene()
    {
        // The replies are registered before the scope and the room exist, so a request made while
        // either is being built finds its answer.
        fake_.rest("GET", "/friendships")
            .reply(testsupport::FakeResponse::ok({{"friends", Json::array({{{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}}})}}));
        fake_.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}}));
        fake_.rest("GET", "/conversations").reply(testsupport::FakeResponse::ok({{"conversations", Json::array()}}));
        chat_ = std::make_unique<benchsupport::ChatBenchScope>(fake_, QStringLiteral("u1"),
                                                               std::vector<ProviderOverride>{downloadsFolderProvider.overrideWithValue(downloads_.path())});
        // The messages go in before the room is created, so it opens on a filled conversation.
        seed();
        room_ = std::make_unique<ChatRoomPage>(*chat_->scope, nullptr,
                                               ChatRoomArgs{.sessionId = kFilesBenchChat, .name = QStringLiteral("Ben"), .peerId = QStringLiteral("u2"),
                                                            .inDetailPane = true});
        room_->resize(1000, 760);
        room_->show();
        // Installed on the application rather than on a row, because the rows belong to a page
        // that is opened later and closed again between runs.
        QApplication::instance()->installEventFilter(&painted_);
        draw();
    }

    ProviderContainer& scope() { return *chat_->scope; }
    void draw()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Opens the launcher from the room's button; the tap on its "Files" tile is timed.
    QWidget* openLauncher()
    {
        // Drops the result of an earlier run, so that the timed tap pays for the files query
        // again.
        scope().invalidate(conversationFilesProvider(kFilesBenchChat));
        room_->menuButton()->click();
        ConversationLauncherCard* card = nullptr;
        // A card that still has a graphics effect counts as not ready, which keeps the launcher's
        // opening out of the timed tap.
        if (!benchsupport::spinUntil([&] { return (card = openConversationLauncherCard(room_.get())) && !card->graphicsEffect(); }))
            throw std::runtime_error("the launcher did not open");
        for (QWidget* tile : card->grid()->tileWidgets())
            if (tile->accessibleName() == QStringLiteral("Files")) return tile;
        throw std::runtime_error("no Files tile");
    }
    void tapAndWaitForRows(QWidget* tile)
    {
        // Cleared before the click: a row painted while the click is being delivered would
        // otherwise have its flag wiped, and the wait would miss it.
        painted_.painted = false;
        filesBenchClick(tile);
        if (!benchsupport::spinUntil([&] { return painted_.painted; })) throw std::runtime_error("no files row painted");
    }
    ConversationFilesPage* page() const
    {
        auto* sheet = room_->window()->findChild<DesktopModalSheet*>();
        return sheet ? sheet->findChild<ConversationFilesPage*>() : nullptr;
    }
    // The page must already be open, since page() gives null when there is no sheet. The chosen
    // filter must leave at least one row to paint, or the wait ends in the exception.
    void switchFilter(DownloadCategory filter)
    {
        painted_.painted = false;
        page()->setFilter(filter);
        if (!benchsupport::spinUntil([&] { return painted_.painted; })) throw std::runtime_error("the filter painted no row");
    }
    void closeSheet()
    {
        if (auto* sheet = room_->window()->findChild<DesktopModalSheet*>()) sheet->closeWith();
        benchsupport::spinUntil([&] { return page() == nullptr; }, 5'000);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // processEvents does not carry out deferred deletes by itself, so they are flushed here;
        // otherwise closed widgets could linger into the next run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The baseline: the provider's query alone, then a bare list of the names painted once.
    int bareQueryAndList()
    {
        scope().invalidate(conversationFilesProvider(kFilesBenchChat));
        QList<ConversationFile> files;
        // The callback does nothing; the handle just holds a subscription while the loop below
        // polls with read.
        auto keep = scope().listen(conversationFilesProvider(kFilesBenchChat), [](const AsyncValue<QList<ConversationFile>>&) {});
        if (!benchsupport::spinUntil([&] {
                const AsyncValue<QList<ConversationFile>> v = scope().read(conversationFilesProvider(kFilesBenchChat));
                // A value that is still loading may be the one from before the invalidation, so it
                // is not accepted as the answer.
                if (!v.hasValue() || v.isLoading()) return false;
                files = *v.valueOrNull();
                return true;
            }))
            throw std::runtime_error("the files query did not finish");
        QStringList names;
        for (const ConversationFile& f : files) names << f.name();
        QStringListModel model(names);
        QListView list;
        list.resize(640, 600);
        list.setModel(&model);
        list.show();
        QImage canvas(640, 600, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        // Renders straight into the image, so the painting is finished inside the measured time
        // instead of waiting for a paint event.
        list.viewport()->render(&painter);
        return static_cast<int>(files.size());
    }

private:
    void seed()
    {
        ChatMessageRepository repo(*chat_->database());
        std::vector<Message> all;
        const int n = filesBenchMessages();
        for (int i = 0; i < n; ++i) {
            Message m;
            // Zero-padded to five digits, as in m00007, so ids sort as text in the same order as
            // their numbers.
            m.id = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'));
            m.chatId = kFilesBenchChat;
            m.senderId = i % 2 ? QStringLiteral("u1") : QStringLiteral("u2");
            m.emittedAt = 1'700'000'000'000 + int64_t(i) * 60'000;
            m.fragments = {Fragment(filesBenchMedia(i, 0)), Fragment(filesBenchMedia(i, 1))};
            all.push_back(std::move(m));
        }
        // Blocks until the write has finished; the constructor relies on that before it builds the
        // room.
        benchsupport::wait(repo.upsertFinalizedMany(std::move(all)));
    }

public:
    QStringList folders() const { return {downloads_.path(), chat_->home.path()}; }

private:
    // Members are destroyed in reverse order, and the order matters: the room goes before the
    // scope it refers to, and the scope before the folder and the fake service it was given.
    testsupport::FakeChatService fake_;
    testsupport::TempDir downloads_;
    std::unique_ptr<benchsupport::ChatBenchScope> chat_;
    std::unique_ptr<ChatRoomPage> room_;
    FileRowPainted painted_;
};

FilesBenchScene& filesBenchScene()
{
    // The application object has to exist before the scene, whose constructor creates widgets.
    benchsupport::keptApp<QApplication>("conversation_files_bench");
    return benchsupport::sceneKeptUntilExit<FilesBenchScene>();
}

// Zero means that no baseline has been measured, for example when a name filter leaves that
// benchmark out; the others then report no ratio.
double& filesBenchBaselineMs()
{
    static double ms = 0;
    return ms;
}

void BM_FilesBareQueryAndList(benchmark::State& state)
{
    FilesBenchScene& scene = filesBenchScene();
    double totalMs = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        try {
            rows = scene.bareQueryAndList();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        totalMs += t.nsecsElapsed() / 1e6;
    }
    // The library may call this function several times with growing iteration counts; each call
    // overwrites the average, so the last one stands. The lower bound of 1 avoids dividing by zero
    // when no iteration completed.
    filesBenchBaselineMs() = totalMs / double(std::max<int64_t>(1, state.iterations()));
    state.counters["rows"] = rows;
}
BENCHMARK(BM_FilesBareQueryAndList)->Unit(benchmark::kMillisecond);

void BM_FilesFromLauncherTap(benchmark::State& state)
{
    FilesBenchScene& scene = filesBenchScene();
    double totalMs = 0;
    for (auto _ : state) {
        try {
            // Opening the launcher and closing the sheet are kept out of the library's clock. The
            // ratio uses the separate timer, which covers the tap alone.
            state.PauseTiming();
            QWidget* tile = scene.openLauncher();
            state.ResumeTiming();
            QElapsedTimer t;
            t.start();
            scene.tapAndWaitForRows(tile);
            totalMs += t.nsecsElapsed() / 1e6;
            state.PauseTiming();
            scene.closeSheet();
            state.ResumeTiming();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    const double ms = totalMs / double(std::max<int64_t>(1, state.iterations()));
    // With a baseline of 30 ms, a tap averaging 90 ms gives a ratio of 3.
    if (filesBenchBaselineMs() > 0) state.counters["ratio"] = ms / filesBenchBaselineMs();
}
BENCHMARK(BM_FilesFromLauncherTap)->Unit(benchmark::kMillisecond);

void BM_FilesFilterSwitch(benchmark::State& state)
{
    FilesBenchScene& scene = filesBenchScene();
    double totalMs = 0;
    try {
        // The page is opened once, outside the loop, so its first load is not counted as a filter
        // switch.
        scene.tapAndWaitForRows(scene.openLauncher());
        bool documents = false;
        for (auto _ : state) {
            // Flips on each pass, giving document, all, document and so on, so two successive
            // passes never ask for the same filter.
            documents = !documents;
            QElapsedTimer t;
            t.start();
            scene.switchFilter(documents ? DownloadCategory::document : DownloadCategory::all);
            totalMs += t.nsecsElapsed() / 1e6;
        }
        scene.closeSheet();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    const double ms = totalMs / double(std::max<int64_t>(1, state.iterations()));
    if (filesBenchBaselineMs() > 0) state.counters["ratio"] = ms / filesBenchBaselineMs();
}
BENCHMARK(BM_FilesFilterSwitch)->Unit(benchmark::kMillisecond);

} // namespace
