// The download folder against bare Qt, ratios in one run:
//  - BM_DownloadsRefreshAgainstBareListing: the downloads list's refresh of a folder of 5,000
//    files (its sources file naming a fifth of them), against a bare QDir listing of the same
//    files with the same stats (name, size, modification time) sorted newest first;
//  - BM_DownloadsLoopbackAgainstBareRead: one 200 MB download from a loopback server through
//    the downloads list (free name, hidden part file, progress steps, rename), against a bare
//    QNetworkAccessManager GET of the same URL written to a file as it arrives. The two
//    alternate, each iteration writing a fresh file;
//  - BM_DownloadsPageScrollAgainstBareList: the Files page over a folder of 1,000 completed
//    files (a third of them 320 × 240 PNG pictures, shown with thumbnails) scrolled top to bottom
//    one viewport a step, each step painted, against a bare QListView of the same names; and the
//    resident memory each adds once painted. Each step ends with the events it posted handled and
//    one repaint, on either side.
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/chat/presentation/downloads/downloads_page.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/widget_steps.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

void BM_DownloadsPageScrollAgainstBareList(benchmark::State& state)
{
    if (!benchsupport::keptApp<QApplication>("downloads_bench"))
        throw std::runtime_error("another benchmark made a non-widget application first: run this one on its own");
    DownloadsBenchFolder scene;
    const int n = benchsupport::workload(1000);
    QImage picture(320, 240, QImage::Format_RGB32);
    QStringList names;
    for (int i = 0; i < n; ++i) {
        const bool image = i % 3 == 0;
        const QString name = image ? QStringLiteral("photo %1.png").arg(i) : QStringLiteral("report %1.pdf").arg(i);
        const QString path = scene.folder + QLatin1Char('/') + name;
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
    ProviderContainer scope(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(scene.prefs),
        downloadsFolderProvider.overrideWithValue(scene.folder),
    });

    double before = benchsupport::residentMb();
    QStringListModel model(names);
    QListView view;
    view.setModel(&model);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(700, 800);
    view.show();
    benchsupport::paintSettled(view);
    const double bareMb = benchsupport::residentMb() - before;

    before = benchsupport::residentMb();
    DownloadsPageDesktop page(scope);
    page.resize(700, 800);
    page.show();
    benchsupport::paintSettled(page);
    const double pageMb = benchsupport::residentMb() - before;
    if (page.cards().size() != n) throw std::runtime_error("the page does not show the folder");
    auto* area = page.findChild<QScrollArea*>();
    if (!area) throw std::runtime_error("the page has no scroll area");

    double scroll = 0, bare = 0;
    for (auto _ : state) {
        scroll += benchsupport::scrollThroughMs(*area);
        bare += benchsupport::scrollThroughMs(view);
    }
    const double iterations = double(state.iterations());
    benchsupport::setAgainstBare(state, {"scroll_ms", scroll / iterations}, {"bare_ms", bare / iterations}, "ratio");
    benchsupport::setAgainstBare(state, {"page_rss_mb", pageMb}, {"bare_rss_mb", bareMb}, "rss_ratio");
}
BENCHMARK(BM_DownloadsPageScrollAgainstBareList)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
