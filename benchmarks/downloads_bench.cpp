// The download folder against bare Qt, ratios in one run:
//  - BM_DownloadsRefreshAgainstBareListing: the downloads list's refresh of a folder of 5,000
//    files (its sources file naming a fifth of them), against a bare QDir listing of the same
//    files with the same stats (name, size, modification time) sorted newest first;
//  - BM_DownloadsLoopbackAgainstBareRead: one 200 MB download from a loopback server through
//    the downloads list (free name, hidden part file, progress steps, rename), against a bare
//    QNetworkAccessManager GET of the same URL written to a file as it arrives. The two
//    alternate, each iteration writing a fresh file;
//  - BM_DownloadsPageScrollAgainstBareList: the Files page over a folder of 5,000 completed
//    files (a third of them 320 × 240 PNG pictures, shown with thumbnails) scrolled top to bottom
//    one viewport a step, each step painted, against a bare QListView of the same names (and,
//    for the bound, one whose rows are as tall as the page's, so that it passes as many screens,
//    and one whose rows as tall draw the same three texts a row shows: name, size and time; and
//    one that draws them worded as the page words them, in the page's fonts). Each step ends
//    with the events it posted handled and one repaint, on either side; the totals, the
//    99th-percentile step, and the UI thread's processor time of each side;
//  - BM_DownloadsPageMemoryAgainstBareList: what the Files page over the same 5,000 files holds
//    once painted, against the bare list of the same names, each side in a child process of its
//    own after the same warm-up (see there);
//  - BM_DownloadsProgressStepAgainstBareDataChanged: the Files page over the same 5,000 files
//    with one download in flight: a progress step of that download (the 100 KiB step the
//    transfer reports, through the downloads list to the painted page), against a bare
//    QStringListModel whose first row's text changes in a QListView. Each step ends with its
//    events handled and one repaint of the list, on either side.
#include "app/core/downloads/download_names.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/theme/app_theme.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/sticker_collection_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/presentation/downloads/downloads_page.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/step_times.h"
#include "benchmarks/support/widget_steps.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http_server/http_server.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace {

struct DownloadsBenchFolder {
    QTemporaryDir home;
    QString folder = home.filePath("downloads");
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(home.filePath("prefs.json"));

    DownloadsBenchFolder() { QDir().mkpath(folder); }
    std::shared_ptr<DownloadsNotifier> notifier()
    {
        const QString dir = folder;
        return std::make_shared<DownloadsNotifier>(std::make_shared<DownloadService>(prefs, DownloadService::Fetch{}, [dir] { return dir; }));
    }
};

void BM_DownloadsRefreshAgainstBareListing(benchmark::State& state)
{
    benchsupport::keptApp<QApplication>("downloads_bench");
    DownloadsBenchFolder scene;
    const int n = benchsupport::workload(5000);
    static const QStringList kinds{"pdf", "png", "jpg", "zip", "txt", "mp4", "docx"};
    for (int i = 0; i < n; ++i) {
        QFile f(scene.folder + QStringLiteral("/file %1.%2").arg(i).arg(kinds[i % kinds.size()]));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the folder");
        f.write(QByteArray(64 + i % 512, 'x'));
        f.close();
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(i) * 1000), QFileDevice::FileModificationTime);
    }
    // The sources file of files saved from a link: every fifth one.
    Json sources = Json::object();
    for (int i = 0; i < n; i += 5)
        sources[QStringLiteral("file %1.%2").arg(i).arg(kinds[i % kinds.size()]).toStdString()] =
            Json{{"url", "https://files.example/f/" + std::to_string(i)}, {"name", "file.bin"}};
    QFile sourcesFile(scene.folder + QStringLiteral("/.halvorn-sources.json"));
    if (!sourcesFile.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the sources file");
    sourcesFile.write(QByteArray::fromStdString(sources.dump()));
    sourcesFile.close();
    auto notifier = scene.notifier();
    double refresh = 0, bare = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        notifier->refresh();
        refresh += benchsupport::msSince(t0);
        if (notifier->state().size() != size_t(n)) throw std::runtime_error("the list misses files");

        t0 = std::chrono::steady_clock::now();
        const QFileInfoList infos = QDir(scene.folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
        struct Row {
            QString name;
            qint64 size;
            qint64 modified;
        };
        std::vector<Row> rows;
        rows.reserve(size_t(infos.size()));
        for (const QFileInfo& info : infos)
            if (!info.fileName().startsWith(QLatin1Char('.')))
                rows.push_back({info.fileName(), info.size(), info.lastModified().toMSecsSinceEpoch()});
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.modified > b.modified; });
        bare += benchsupport::msSince(t0);
        benchmark::DoNotOptimize(rows.size());
    }
    const double iterations = double(state.iterations());
    benchsupport::setAgainstBare(state, {"refresh_ms", refresh / iterations}, {"bare_ms", bare / iterations}, "ratio");
}
BENCHMARK(BM_DownloadsRefreshAgainstBareListing)->Iterations(5)->Unit(benchmark::kMillisecond);

// A bare GET streamed into path; false on any failure.
bool bareDownload(QNetworkAccessManager& net, const QString& url, const QString& path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(url)));
    QObject::connect(reply, &QIODevice::readyRead, [&] { out.write(reply->readAll()); });
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
    benchsupport::spinUntil([&] { return done; }, 120'000);
    out.write(reply->readAll());
    const bool ok = done && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

void BM_DownloadsLoopbackAgainstBareRead(benchmark::State& state)
{
    benchsupport::keptApp<QApplication>("downloads_bench");
    DownloadsBenchFolder scene;
    const qsizetype bytes = qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 2 * 1024 * 1024 : 200 * 1024 * 1024;
    const QByteArray body(bytes, 'd');
    HttpServer server([&body](HttpRequest) -> Task<HttpResponse> { co_return HttpResponse::text(200, body, "application/octet-stream"); });
    if (!server.listen()) throw std::runtime_error("no loopback server");
    const QString url = server.origin() + QStringLiteral("/files/big.bin");
    auto notifier = scene.notifier();
    QNetworkAccessManager net;
    double through = 0, bare = 0;
    int round = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const QString landed = benchsupport::wait(notifier->download(url, QStringLiteral("big.bin")));
        through += benchsupport::msSince(t0);
        if (QFileInfo(landed).size() != bytes) throw std::runtime_error("the download is short");
        QFile::remove(landed);

        const QString path = scene.home.filePath(QStringLiteral("bare-%1.bin").arg(round++));
        t0 = std::chrono::steady_clock::now();
        if (!bareDownload(net, url, path)) throw std::runtime_error("the bare download failed");
        bare += benchsupport::msSince(t0);
        if (QFileInfo(path).size() != bytes) throw std::runtime_error("the bare download is short");
        QFile::remove(path);
    }
    const double iterations = double(state.iterations());
    benchsupport::setAgainstBare(state, {"download_ms", through / iterations},
                                 {"bare_ms", bare / iterations}, "ratio");
    state.counters["mib"] = double(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DownloadsLoopbackAgainstBareRead)->Iterations(3)->Unit(benchmark::kMillisecond);

// A folder of n completed files, a third of them pictures; their names, newest last.
QStringList fillPageFolder(const QString& folder, int n)
{
    QImage picture(320, 240, QImage::Format_RGB32);
    QStringList names;
    for (int i = 0; i < n; ++i) {
        const bool image = i % 3 == 0;
        const QString name = image ? QStringLiteral("photo %1.png").arg(i) : QStringLiteral("report %1.pdf").arg(i);
        const QString path = folder + QLatin1Char('/') + name;
        if (image) {
            picture.fill(QColor::fromHsv(i % 360, 120, 200));
            if (!picture.save(path)) throw std::runtime_error("cannot write a picture");
        } else {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the folder");
            f.write(QByteArray(4096, 'p'));
        }
        names << name;
    }
    return names;
}

// The transfer of a download the benchmark steps itself: it keeps the progress callback and
// ends when told.
struct HeldTransfer {
    DownloadProgress progress;
    Completer<void> finish;
};

Task<void> holdTransfer(std::shared_ptr<HeldTransfer> held, QString path, DownloadProgress progress)
{
    held->progress = std::move(progress);
    co_await held->finish.future();
    QFile landed(path);
    if (!landed.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot land the held download");
}

Task<void> runDownload(std::shared_ptr<DownloadsNotifier> downloads)
{
    co_await downloads->download(QStringLiteral("https://files.example/big.bin"), QStringLiteral("big.bin"));
}

// A bare delegate whose rows are as tall as the page's: the same number of screens to pass.
class TallRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 80};
    }
};

// The fairer bounds: rows as tall as the page's that draw what a completed row draws (the name,
// the size and the time), each painted with plain QPainter calls; in the view's font, or in the
// page's own fonts so that the glyphs blended are as many and as large.
class SameTextRows : public QStyledItemDelegate {
public:
    SameTextRows(QStringList sizes, QStringList times, bool pageFonts = false)
        : sizes_(std::move(sizes)), times_(std::move(times)), pageFonts_(pageFonts)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 80};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect.adjusted(40, 0, -40, 0);
        if (pageFonts_) p->setFont(name_);
        p->drawText(r.adjusted(56, 0, -200, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        if (pageFonts_) p->setFont(meta_);
        p->drawText(QRect(r.right() - 192, r.y(), 96, r.height()), Qt::AlignRight | Qt::AlignVCenter, sizes_.at(index.row()));
        p->drawText(QRect(r.right() - 96, r.y(), 96, r.height()), Qt::AlignRight | Qt::AlignVCenter, times_.at(index.row()));
    }

private:
    QStringList sizes_;
    QStringList times_;
    bool pageFonts_;
    QFont name_ = AppTextStyles::bodyMedium().font();
    QFont meta_ = AppTextStyles::labelSmall().font();
};

// The processor time of the calling thread in milliseconds: on a loaded machine a side's wall
// time also holds the time it waited for a core, its thread's time only its own work.
double downloadsThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Top to bottom one viewport a step, each step painted; each step's time kept, and the UI
// thread's processor time added to cpuMs. Milliseconds of wall time.
double downloadsScrollSteps(QAbstractScrollArea& area, benchsupport::StepTimes& steps, double& cpuMs)
{
    const double cpu0 = downloadsThreadCpuMs();
    const double ms = benchsupport::scrollThroughMs(area, steps);
    cpuMs += downloadsThreadCpuMs() - cpu0;
    return ms;
}

// The bare side: a plain list of the names, at the page's size, painted once.
void showBareList(QListView& view, QStringListModel& model)
{
    view.setModel(&model);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(700, 800);
    view.show();
    benchsupport::paintSettled(view);
}

void BM_DownloadsPageScrollAgainstBareList(benchmark::State& state)
{
    if (!benchsupport::keptApp<QApplication>("downloads_bench"))
        throw std::runtime_error("another benchmark made a non-widget application first: run this one on its own");
    DownloadsBenchFolder scene;
    const int n = benchsupport::workload(5000);
    const QStringList names = fillPageFolder(scene.folder, n);
    ProviderContainer scope(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(scene.prefs),
        downloadsFolderProvider.overrideWithValue(scene.folder),
        networkImageCacheProvider.overrideWithValue(std::make_shared<NetworkImageCache>(scene.home.filePath("images"))),
    });
    // The application's list, there with or without the page.
    if (scope.read(downloadsProvider).size() != size_t(n)) throw std::runtime_error("the list misses files");

    QStringListModel model(names);
    QListView view;
    showBareList(view, model);

    // Inside a theme scope, as the program's root holds its pages: a row finds its palette there.
    ThemeScope root;
    auto* box = new QVBoxLayout(&root);
    box->setContentsMargins(0, 0, 0, 0);
    auto* hosted = new DownloadsPageDesktop(scope);
    box->addWidget(hosted);
    DownloadsPageDesktop& page = *hosted;
    root.resize(700, 800);
    root.show();
    benchsupport::paintSettled(page);
    if (page.rows().rowCount() != n) throw std::runtime_error("the page does not show the folder");

    // The bound: the bare list with rows of the page's height passes as many screens.
    QListView tall;
    TallRows tallRows;
    tall.setItemDelegate(&tallRows);
    tall.setUniformItemSizes(true);
    showBareList(tall, model);

    QStringList sizes, times;
    for (int r = 0; r < page.rows().rowCount(); ++r) {
        const DownloadItem& item = page.rows().item(r);
        sizes << QString::number(item.totalBytes) + QStringLiteral(" B");
        times << QDateTime::fromMSecsSinceEpoch(item.modifiedAtMs.value_or(0)).toString(QStringLiteral("MM/dd HH:mm"));
    }
    QStringList shownNames;
    for (int r = 0; r < page.rows().rowCount(); ++r) shownNames << page.rows().item(r).fileName;
    QStringListModel sameModel(shownNames);
    QListView same;
    SameTextRows sameRows(sizes, times);
    same.setItemDelegate(&sameRows);
    same.setUniformItemSizes(true);
    showBareList(same, sameModel);

    QStringList shownSizes, shownTimes;
    for (int r = 0; r < page.rows().rowCount(); ++r) {
        shownSizes << humanFileSize(page.rows().item(r).totalBytes);
        shownTimes << downloadTimeLabel(page.rows().item(r).modifiedAtMs);
    }
    QListView sameFont;
    SameTextRows sameFontRows(shownSizes, shownTimes, true);
    sameFont.setItemDelegate(&sameFontRows);
    sameFont.setUniformItemSizes(true);
    showBareList(sameFont, sameModel);

    double scroll = 0, bare = 0, bareTall = 0, bareSame = 0, bareSameFont = 0;
    benchsupport::StepTimes pageSteps, bareSteps, boundSteps, ignored;
    double pageCpu = 0, bareCpu = 0, boundCpu = 0, ignoredCpu = 0;
    for (auto _ : state) {
        scroll += downloadsScrollSteps(*page.feed(), pageSteps, pageCpu);
        bare += downloadsScrollSteps(view, bareSteps, bareCpu);
        bareTall += downloadsScrollSteps(tall, ignored, ignoredCpu);
        bareSame += downloadsScrollSteps(same, ignored, ignoredCpu);
        bareSameFont += downloadsScrollSteps(sameFont, boundSteps, boundCpu);
    }
    const double iterations = double(state.iterations());
    benchsupport::setAgainstBare(state, {"scroll_ms", scroll / iterations}, {"bare_same_texts_ms", bareSame / iterations}, "same_texts_ratio");
    benchsupport::setAgainstBare(state, {"scroll_ms", scroll / iterations}, {"bare_same_fonts_ms", bareSameFont / iterations}, "same_fonts_ratio");
    benchsupport::setAgainstBare(state, {"scroll_ms", scroll / iterations}, {"bare_ms", bare / iterations}, "ratio");
    benchsupport::setAgainstBare(state, {"scroll_ms", scroll / iterations}, {"bare_tall_ms", bareTall / iterations}, "tall_ratio");
    benchsupport::setAgainstBare(state, {"bare_same_fonts_ms", bareSameFont / iterations}, {"bare_ms", bare / iterations}, "same_fonts_to_bare_ratio");
    benchsupport::setAgainstBare(state, {"scroll_p99_us", pageSteps.percentileUs(0.99)}, {"bare_p99_us", bareSteps.percentileUs(0.99)},
                                 "p99_ratio");
    benchsupport::setAgainstBare(state, {"scroll_p99_us", pageSteps.percentileUs(0.99)},
                                 {"bare_same_fonts_p99_us", boundSteps.percentileUs(0.99)}, "p99_same_fonts_ratio");
    // The UI thread's own processor time beside the wall times (the page's pictures decode on
    // workers, which a loaded machine makes the UI thread wait for a core beside).
    benchsupport::setAgainstBare(state, {"scroll_cpu_ms", pageCpu / iterations}, {"bare_cpu_ms", bareCpu / iterations}, "cpu_ratio");
    benchsupport::setAgainstBare(state, {"scroll_cpu_ms", pageCpu / iterations}, {"bare_same_fonts_cpu_ms", boundCpu / iterations},
                                 "cpu_same_fonts_ratio");
}
BENCHMARK(BM_DownloadsPageScrollAgainstBareList)->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- memory: each side in a child process of its own (this program again, filtered to this
// benchmark, the side named in the environment), so neither reads memory the other gave back
// nor pays the process's one-time costs for it. Both warm up the same way first (a page and a
// bare list over a folder of a few files, shown, scrolled and gone: fonts, glyphs, the paint
// engine, the picture decoder, the image cache's worker), then the application's state the
// page reads is made (the downloads list of the 5,000 files, the filter, the sticker marks),
// then the side is built, shown and painted, the thumbnails of its first screen in. Read with
// the allocator's free pages handed back: the heap in use (mallinfo2: what the side holds), the
// same after a scroll top to bottom (what rows seen leave behind: for the page, the thumbnails
// the application's image cache keeps), and the resident size beside them. The bare list's
// names are the downloads list's own strings, as the page's entries share them.

const char* const kDownloadsMemorySide = "HALVORN_DOWNLOADS_MEMORY_SIDE"; // "page:<scene folder>", "bare:<scene folder>"

using DownloadsHeldMb = benchsupport::HeldMb;

// The page over the scope's list, inside a theme scope as the program's root holds it, shown,
// painted and with the thumbnails of its first screen decoded and painted.
std::unique_ptr<ThemeScope> showPageWithThumbnails(ProviderContainer& scope, DownloadsPageDesktop*& page)
{
    auto root = std::make_unique<ThemeScope>();
    auto* box = new QVBoxLayout(root.get());
    box->setContentsMargins(0, 0, 0, 0);
    page = new DownloadsPageDesktop(scope);
    box->addWidget(page);
    root->resize(700, 800);
    root->show();
    benchsupport::paintSettled(*root);
    QListView* feed = page->feed();
    const auto firstScreenIn = [&] {
        for (int r = 0; r < page->rows().rowCount(); ++r) {
            if (!feed->visualRect(page->rows().index(r)).intersects(feed->viewport()->rect())) break;
            const QString name = page->rows().item(r).fileName;
            if (downloadKindFromName(name) == DownloadKind::image && !page->hasThumbnail(name)) return false;
        }
        return true;
    };
    if (!benchsupport::spinUntil(firstScreenIn, 30'000)) return nullptr;
    benchsupport::paintSettled(*root);
    return root;
}

std::unique_ptr<QListView> showBareNames(const std::vector<DownloadItem>& items, std::unique_ptr<QStringListModel>& model)
{
    QStringList names;
    for (const DownloadItem& item : items) names << item.fileName;
    model = std::make_unique<QStringListModel>(names);
    auto view = std::make_unique<QListView>();
    showBareList(*view, *model);
    return view;
}

DownloadsHeldMb measureDownloadsMemorySide(const QString& side, const QString& sceneDir)
{
    benchsupport::keptApp<QApplication>("downloads_bench");
    QTemporaryDir home;
    auto prefs = std::make_shared<PreferenceStore>(home.filePath("prefs.json"));
    auto images = std::make_shared<NetworkImageCache>(home.filePath("images"));
    const auto scopeOver = [&](const QString& folder) {
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferenceStoreProvider.overrideWithValue(prefs),
            downloadsFolderProvider.overrideWithValue(folder),
            networkImageCacheProvider.overrideWithValue(images),
        });
    };
    {
        std::unique_ptr<ProviderContainer> warm = scopeOver(sceneDir + QStringLiteral("/warm"));
        DownloadsPageDesktop* page = nullptr;
        std::unique_ptr<ThemeScope> root = showPageWithThumbnails(*warm, page);
        if (!root) return {};
        benchsupport::scrollThroughMs(*page->feed());
        std::unique_ptr<QStringListModel> model;
        std::unique_ptr<QListView> bare = showBareNames(warm->read(downloadsProvider), model);
        benchsupport::scrollThroughMs(*bare);
    }
    benchsupport::settleQuietly();
    std::unique_ptr<ProviderContainer> scope = scopeOver(sceneDir + QStringLiteral("/downloads"));
    const std::vector<DownloadItem>& items = scope->read(downloadsProvider);
    (void)scope->read(downloadFilterProvider);
    (void)scope->read(downloadDirPathProvider);
    (void)scope->read(downloadsUnseenProvider);
    (void)scope->read(downloadLocateProvider);
    (void)scope->read(collectedStickerMarksProvider);
    benchsupport::settleQuietly();
    const auto [heap0, rss0] = benchsupport::trimmedHeapAndResidentMb();
    std::unique_ptr<ThemeScope> root;
    std::unique_ptr<QStringListModel> model;
    std::unique_ptr<QListView> bare;
    QAbstractScrollArea* area = nullptr;
    if (side == QLatin1String("page")) {
        DownloadsPageDesktop* page = nullptr;
        root = showPageWithThumbnails(*scope, page);
        if (!root || page->rows().rowCount() != int(items.size())) return {};
        area = page->feed();
    } else {
        bare = showBareNames(items, model);
        area = bare.get();
    }
    benchsupport::settleQuietly();
    DownloadsHeldMb held;
    const auto [heap1, rss1] = benchsupport::trimmedHeapAndResidentMb();
    held.heap = heap1 - heap0;
    held.rss = rss1 - rss0;
    benchsupport::scrollThroughMs(*area);
    benchsupport::settleQuietly(200);
    held.heapScrolled = benchsupport::trimmedHeapAndResidentMb().first - heap0;
    return held;
}

DownloadsHeldMb runDownloadsMemorySide(const QString& side, const QString& sceneDir)
{
    return benchsupport::heldInChild(kDownloadsMemorySide, side + QLatin1Char(':') + sceneDir,
                                     {QStringLiteral("--benchmark_filter=^BM_DownloadsPageMemoryAgainstBareList(/|$)")}, "downloads_memory");
}

void BM_DownloadsPageMemoryAgainstBareList(benchmark::State& state)
{
    if (const QByteArray side = qgetenv(kDownloadsMemorySide); !side.isEmpty()) {
        // The child: one side measured, its figures printed, and out at once (the run's own
        // report would follow otherwise).
        const qsizetype colon = side.indexOf(':');
        const DownloadsHeldMb held = measureDownloadsMemorySide(QString::fromUtf8(side.left(colon)), QString::fromUtf8(side.mid(colon + 1)));
        benchsupport::printHeld("downloads_memory", held);
        std::_Exit(held.heap < 0 ? 1 : 0);
    }
    benchsupport::keptApp<QApplication>("downloads_bench");
    QTemporaryDir scene;
    QDir().mkpath(scene.filePath("warm"));
    QDir().mkpath(scene.filePath("downloads"));
    fillPageFolder(scene.filePath("warm"), 12);
    fillPageFolder(scene.filePath("downloads"), benchsupport::workload(5000));
    DownloadsHeldMb page, bare;
    DownloadsHeldMb sum{.heap = 0, .heapScrolled = 0, .rss = 0}, sumBare = sum;
    double minRatio = 1e9, maxRatio = 0;
    for (auto _ : state) {
        page = runDownloadsMemorySide(QStringLiteral("page"), scene.path());
        bare = runDownloadsMemorySide(QStringLiteral("bare"), scene.path());
        if (page.heap < 0 || bare.heap < 0) return state.SkipWithError("a side's process failed");
        sum.heap += page.heap, sum.heapScrolled += page.heapScrolled, sum.rss += page.rss;
        sumBare.heap += bare.heap, sumBare.heapScrolled += bare.heapScrolled, sumBare.rss += bare.rss;
        if (bare.heap > 0) minRatio = std::min(minRatio, page.heap / bare.heap), maxRatio = std::max(maxRatio, page.heap / bare.heap);
    }
    const double n = double(state.iterations());
    const auto mean = [n](double total) { return total / n; };
    benchsupport::setAgainstBare(state, {"page_heap_mb", mean(sum.heap)}, {"bare_heap_mb", mean(sumBare.heap)}, "heap_ratio");
    benchsupport::setAgainstBare(state, {"page_heap_scrolled_mb", mean(sum.heapScrolled)}, {"bare_heap_scrolled_mb", mean(sumBare.heapScrolled)},
                                 "heap_scrolled_ratio");
    benchsupport::setAgainstBare(state, {"page_rss_mb", mean(sum.rss)}, {"bare_rss_mb", mean(sumBare.rss)}, "rss_ratio");
    state.counters["heap_ratio_min"] = minRatio;
    state.counters["heap_ratio_max"] = maxRatio;
}
BENCHMARK(BM_DownloadsPageMemoryAgainstBareList)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DownloadsProgressStepAgainstBareDataChanged(benchmark::State& state)
{
    if (!benchsupport::keptApp<QApplication>("downloads_bench"))
        throw std::runtime_error("another benchmark made a non-widget application first: run this one on its own");
    DownloadsBenchFolder scene;
    const int n = benchsupport::workload(5000);
    QStringList names = fillPageFolder(scene.folder, n);
    auto held = std::make_shared<HeldTransfer>();
    const QString folder = scene.folder;
    auto service = std::make_shared<DownloadService>(
        scene.prefs, [held](QString, QString path, DownloadProgress progress) { return holdTransfer(held, std::move(path), std::move(progress)); },
        [folder] { return folder; });
    ProviderContainer scope(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(scene.prefs),
        downloadServiceProvider.overrideWithValue(service),
        networkImageCacheProvider.overrideWithValue(std::make_shared<NetworkImageCache>(scene.home.filePath("images"))),
    });
    std::shared_ptr<DownloadsNotifier> downloads = scope.read(downloadsProvider.notifier);
    DownloadsPageDesktop page(scope);
    page.resize(700, 800);
    page.show();
    fireAndForget("bench.download", runDownload(downloads));
    if (!benchsupport::spinUntil([&] { return bool(held->progress); }, 10'000)) throw std::runtime_error("the download did not start");
    benchsupport::paintSettled(page);
    if (page.rows().rowCount() != n + 1) throw std::runtime_error("the page does not show the download");

    names.prepend(QStringLiteral("big.bin"));
    QStringListModel model(names);
    QListView view;
    showBareList(view, model);

    constexpr int64_t kTotal = 200LL * 1024 * 1024;
    const int steps = benchsupport::workload(2000);
    int64_t received = 0;
    double stepUs = 0, bareUs = 0;
    int64_t done = 0;
    for (auto _ : state) {
        for (int i = 0; i < steps; ++i) {
            received = std::min(kTotal - 1, received + DownloadsNotifier::kProgressStep);
            auto t0 = std::chrono::steady_clock::now();
            held->progress(received, kTotal);
            benchsupport::paintSettled(*page.feed()->viewport());
            stepUs += benchsupport::microsSince(t0);

            t0 = std::chrono::steady_clock::now();
            model.setData(model.index(0), QStringLiteral("big.bin %1 %").arg(received * 100 / kTotal));
            benchsupport::paintSettled(*view.viewport());
            bareUs += benchsupport::microsSince(t0);
            ++done;
        }
    }
    if (page.rows().item(0).receivedBytes != received) throw std::runtime_error("the page missed a step");
    held->finish.complete();
    benchsupport::settleQuietly();
    benchsupport::setAgainstBare(state, {"step_us", stepUs / double(done)}, {"bare_us", bareUs / double(done)}, "ratio");
}
BENCHMARK(BM_DownloadsProgressStepAgainstBareDataChanged)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
