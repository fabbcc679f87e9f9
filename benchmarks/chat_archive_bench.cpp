// Chat archives over a real database of 40 chats, 10,000 messages and 2,000 small media files,
// each run beside what it cannot do without, alternated in one run:
//  - BM_ArchiveExportAgainstSelectAndZip: the whole export (rows read once, Markdown, media
//    obtained six at a time and packed from where they lie, "messages.jsonl" streamed, zipped)
//    against libzip alone packing the same files (the export's own output, unpacked once
//    beforehand) at the same default deflate level, and beside that bound the rows read once
//    through the same database, which no export goes without; both processor times and both
//    archive sizes are shown (the same level gives the same size);
//  - BM_ArchiveRestoreAgainstBatchedInserts: restoring that archive into a fresh database
//    through the message store, against libzip alone unpacking the same archive plus bare
//    batched inserts of the same rows (one_by_one_ms: the same restore with a transaction per
//    message, as it was); the best and worst round's ratio show how far one round strays.
// Both report the peak resident memory they add over the idle process: the message file is
// streamed both ways, so it stays well below the rows' size.
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_exporter.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/features/chat_archive/logic/archive_media_landing.h"
#include "app/features/chat_archive/logic/archive_restore_store.h"
#include "benchmarks/support/bare_inserts.h"
#include "benchmarks/support/bench_loop.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zip.h>

namespace {

// One generated scene, a database with a folder of media, serves the export and restore
// benchmarks; the blank-line one builds its own small archive. The export benchmark unpacks a
// first export so that libzip has the same files to pack, then times the export, the bare zip and
// the row reads in turn. Each restore round restores in batches, then message by message, then
// unpacks and inserts bare, each into a new database, since rows already present would change the
// work.
constexpr int kArchiveBenchChats = 40;

// User and system time of every thread of the process so far.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// ru_maxrss is the highest resident size the process has reached so far, so it never falls, and a
// run that stays below an earlier peak leaves it unchanged. Linux gives it in kilobytes, hence the
// callers' division by 1,024 for megabytes.
int64_t archivePeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Members are built in order, so dir exists before the database path is taken from it. When a
// scene is destroyed, the database is closed first and the folder goes last.
struct ArchiveBenchScene {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    QStringList mediaFiles;
    int messages = benchsupport::workload(10'000);
    int media = benchsupport::workload(2'000);

    ArchiveBenchScene() : db(AppDatabase::forUser("usr_bench", dir.filePath("a")))
    {
        QDir().mkpath(dir.filePath("media"));
        for (int i = 0; i < media; ++i) {
            const QString path = dir.filePath(QString("media/p%1.jpg").arg(i));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(2048, char('a' + i % 26)));
            mediaFiles << path;
        }
        std::vector<SqlStatement> statements;
        for (int c = 0; c < kArchiveBenchChats; ++c)
            statements.push_back({"INSERT INTO chats (chat_id, type, title, avatar_url, cached_at) VALUES (?, 'direct', ?, '', 1)",
                                  {QString("c%1").arg(c), QString("Chat %1").arg(c)}});
        // Spreads the media over the messages: 10,000 / 2,000 gives a step of 5, so messages 0, 5
        // and so on to 9,995 carry files 0 to 1,999. The inner maximum avoids a division by zero
        // without media, the outer one a step of zero when there are more files than messages.
        const int every = std::max(1, messages / std::max(1, media));
        for (int i = 0; i < messages; ++i) {
            // The second test keeps i / every inside mediaFiles when the division left a
            // remainder: with 11 messages and 4 files the step is 2, and message 8 would ask for a
            // fifth file.
            const bool withMedia = i % every == 0 && i / every < media;
            const QString body = withMedia ? R"([{"kind":"text","text":"look"},{"kind":"image","url":"","name":"p.jpg"}])"
                                           : QString(R"([{"kind":"text","text":"message %1 with a few words of text"}])").arg(i);
            // The key 1 is the position of the image part in the body above, counted from zero.
            SqlValue meta = withMedia ? SqlValue(QString(R"({"archived_media":{"1":"%1"}})").arg(mediaFiles[i / every])) : SqlValue();
            // Seven-digit ids make text order the same as time order, with emitted_at rising by 1
            // ms a message. Chats take turns by i % 40, so each gets 250 of 10,000 messages; with
            // a media step of 5, the files all fall in eight chats, c0, c5 and so on to c35.
            statements.push_back({"INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json, metadata_json) "
                                  "VALUES (?, ?, 'usr_peer', ?, 'normal', ?, ?)",
                                  {QString("m%1").arg(i, 7, 10, QChar('0')), QString("c%1").arg(i % kArchiveBenchChats),
                                   int64_t(1'700'000'000'000) + i, body, meta}});
        }
        // The constructor returns only when the batch is done, so no benchmark starts on a
        // half-filled database.
        benchsupport::wait(db->batch(std::move(statements)));
    }
    ~ArchiveBenchScene() { benchsupport::wait(db->close()); }

    std::vector<ArchiveChatSource> sources() const
    {
        std::vector<ArchiveChatSource> out;
        // Each source carries a function that runs later, during the export, so it captures c by
        // value. Its document is just the message count, such as 250, which leaves almost no
        // Markdown work in the measured time.
        for (int c = 0; c < kArchiveBenchChats; ++c)
            out.push_back({QString("c%1").arg(c), "direct", QString("Chat %1").arg(c), {}, QString("Chat history with %1").arg(c),
                           [c](const QList<Message>& ms, const QHash<QString, QStringList>&) {
                               return ArchiveMarkdownDoc{QString("chat_%1.md").arg(c), QString::number(ms.size())};
                           }});
        return out;
    }
    ArchiveExportOutcome exportTo(const QString& zip)
    {
        std::shared_ptr<AppDatabase> rows = db;
        // The loader's own reference keeps the database alive while the exporter can call it. The
        // media callback returns the path the reference already holds, so no download is timed.
        ArchiveExporter exporter([rows](QString chatId) { return loadArchiveRows(*rows, chatId); },
                                 [](ArchiveMediaRef ref) -> Task<std::optional<QString>> { co_return ref.localPath; });
        // Waiting here keeps the exporter, a local, alive until the export has ended.
        return benchsupport::wait(exporter.exportArchive({"bench", std::make_shared<ZipCancelToken>(), sources(), QDateTime::currentDateTime(),
                                                          {}, zip, "usr_bench", kArchiveBenchChats, dir.filePath("staging")}));
    }
};

ArchiveBenchScene& archiveBenchScene()
{
    benchsupport::ensureApp();
    // Kept for the whole process (its database closes on the event loop), so its folder would
    // outlive every run: it goes at exit.
    static auto* scene = new ArchiveBenchScene;
    static const int folderRemovedAtExit = std::atexit([] { QDir(scene->dir.path()).removeRecursively(); });
    (void)folderRemovedAtExit;
    return *scene;
}

// Every file under `folder`, packed by libzip alone under its path below the folder.
void libzipFolder(const QString& folder, const QString& output)
{
    int error = 0;
    // ZIP_TRUNCATE drops what an earlier pass left under this name, so each pass writes a whole
    // archive.
    zip_t* archive = zip_open(QFile::encodeName(output).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
        // Once added, the source belongs to the archive; only a failed add leaves it to be freed
        // here.
        if (source && zip_file_add(archive, root.relativeFilePath(file).toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(source);
    }
    // libzip reads and compresses the files during this close, so a caller's timing has to include
    // it. A failed close leaves the archive open, and zip_discard then releases it.
    if (zip_close(archive) != 0) zip_discard(archive);
}

// Every entry of the archive written below `folder` by libzip alone.
void libzipUnpack(const QString& zipPath, const QString& folder)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error);
    if (!archive) return;
    const QDir root(folder);
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0, n = zip_get_num_entries(archive, 0); i < n; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
        // A name ending in a slash is a folder entry without data; the folders that files need are
        // made below.
        if (name.endsWith('/')) continue;
        const QString path = root.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!entry || !out.open(QIODevice::WriteOnly)) {
            // If only the output file failed to open, the entry is still open and has to be closed
            // before going on.
            if (entry) zip_fclose(entry);
            continue;
        }
        // zip_fread gives 0 at the end and -1 on an error, and both end the loop.
        for (zip_int64_t got; (got = zip_fread(entry, buffer.data(), buffer.size())) > 0;) out.write(buffer.data(), got);
        zip_fclose(entry);
    }
    zip_close(archive);
}

void BM_ArchiveExportAgainstSelectAndZip(benchmark::State& state)
{
    ArchiveBenchScene& scene = archiveBenchScene();
    // The bare side packs exactly what the export packs.
    const QString same = scene.dir.filePath("same");
    scene.exportTo(scene.dir.filePath("first.zip"));
    libzipUnpack(scene.dir.filePath("first.zip"), same);
    const int64_t idleKb = archivePeakKb();
    int64_t oursPeakKb = idleKb;
    double oursMs = 0;
    double bareMs = 0;
    double readsMs = 0;
    double oursCpuMs = 0;
    double bareCpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        double cpu = processCpuMs();
        t.start();
        const ArchiveExportOutcome out = scene.exportTo(scene.dir.filePath("out.zip"));
        oursMs += t.nsecsElapsed() / 1e6;
        oursCpuMs += processCpuMs() - cpu;
        oursPeakKb = std::max(oursPeakKb, archivePeakKb());
        benchmark::DoNotOptimize(out.manifest.messageCount);
        cpu = processCpuMs();
        t.restart();
        libzipFolder(same, scene.dir.filePath("bare.zip"));
        bareMs += t.nsecsElapsed() / 1e6;
        bareCpuMs += processCpuMs() - cpu;
        // What the export cannot do without beside the zip: each chat's rows read.
        t.restart();
        for (int c = 0; c < kArchiveBenchChats; ++c)
            benchmark::DoNotOptimize(benchsupport::wait(loadArchiveRows(*scene.db, QString("c%1").arg(c))).size());
        readsMs += t.nsecsElapsed() / 1e6;
    }
    state.counters["export_ms"] = oursMs / state.iterations();
    state.counters["bare_zip_ms"] = bareMs / state.iterations();
    state.counters["rows_read_ms"] = readsMs / state.iterations();
    state.counters["ratio_to_zip_and_reads"] = bareMs + readsMs > 0 ? oursMs / (bareMs + readsMs) : 0;
    state.counters["ratio"] = bareMs > 0 ? oursMs / bareMs : 0;
    // The export's reads and encoding run on workers: the processor time beside the wall time.
    state.counters["export_cpu_ms"] = oursCpuMs / state.iterations();
    state.counters["bare_zip_cpu_ms"] = bareCpuMs / state.iterations();
    state.counters["archive_mb"] = QFileInfo(scene.dir.filePath("out.zip")).size() / 1048576.0;
    state.counters["bare_archive_mb"] = QFileInfo(scene.dir.filePath("bare.zip")).size() / 1048576.0;
    state.counters["peak_added_mb"] = (oursPeakKb - idleKb) / 1024.0;
    state.counters["messages"] = scene.messages;
}
BENCHMARK(BM_ArchiveExportAgainstSelectAndZip)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ArchiveRestoreAgainstBatchedInserts(benchmark::State& state)
{
    ArchiveBenchScene& scene = archiveBenchScene();
    const QString zip = scene.dir.filePath("restore.zip");
    scene.exportTo(zip);
    const std::vector<MessageRow> rows = benchsupport::wait(scene.db->messages().select());
    QSet<QString> chats;
    for (int c = 0; c < kArchiveBenchChats; ++c) chats.insert(QString("c%1").arg(c));
    const int64_t idleKb = archivePeakKb();
    int64_t oursPeakKb = idleKb; // read before the baseline, which holds every row at once
    double oursMs = 0;
    double bareMs = 0;
    double unzipMs = 0;
    double oneByOneMs = 0;
    double worstRatio = 0;
    double bestRatio = 1e9;
    int round = 0;
    for (auto _ : state) {
        ++round;
        auto fresh = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_bench", scene.dir.filePath(QString("r%1").arg(round))));
        auto store = std::make_shared<ArchiveRestoreStore>(repositoryOver<ChatMessageRepository>(fresh));
        const QString landed = scene.dir.filePath(QString("landed%1").arg(round));
        QDir().mkpath(landed);
        // The program's landing: the folder's names read once, each medium linked in or copied.
        auto landing = std::make_shared<ArchiveMediaLanding>(landed);
        ArchiveImporter importer([store](std::vector<HistorySyncMessage> m) { return store->addMany(std::move(m)); },
                                 [landing](QString file, QString, QString name) -> Task<std::optional<QString>> {
                                     co_return landing->place(file, name);
                                 });
        QElapsedTimer t;
        t.start();
        const ArchiveImportOutcome out = benchsupport::wait(
            importer.importArchive({nullptr, chats, int64_t(rows.size()), {}, scene.dir.filePath("extract"), zip}), 900'000);
        const double oursRoundMs = t.nsecsElapsed() / 1e6;
        oursMs += oursRoundMs;
        oursPeakKb = archivePeakKb();
        benchmark::DoNotOptimize(out.messages);
        benchsupport::wait(fresh->close());

        {
            // The restore as it was: a transaction for each message.
            auto single = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_bench", scene.dir.filePath(QString("s%1").arg(round))));
            auto oneByOne = std::make_shared<ArchiveRestoreStore>(repositoryOver<ChatMessageRepository>(single));
            const QString landedOne = scene.dir.filePath(QString("landed_one%1").arg(round));
            QDir().mkpath(landedOne);
            auto landingOne = std::make_shared<ArchiveMediaLanding>(landedOne);
            ArchiveImporter each([oneByOne](HistorySyncMessage m) { return oneByOne->add(std::move(m)); },
                                 [landingOne](QString file, QString, QString name) -> Task<std::optional<QString>> {
                                     co_return landingOne->place(file, name);
                                 });
            t.restart();
            benchsupport::wait(each.importArchive({nullptr, chats, int64_t(rows.size()), {}, scene.dir.filePath("extract1"), zip}), 900'000);
            oneByOneMs += t.nsecsElapsed() / 1e6;
            benchsupport::wait(single->close());
        }
        t.restart();
        libzipUnpack(zip, scene.dir.filePath(QString("u%1").arg(round)));
        const double unzipRoundMs = t.nsecsElapsed() / 1e6;
        unzipMs += unzipRoundMs;
        auto bare = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_bench", scene.dir.filePath(QString("b%1").arg(round))));
        const double bareRoundMs = benchsupport::bareBatchedInsertsMs(*bare, rows);
        bareMs += bareRoundMs;
        benchsupport::wait(bare->close());
        const double roundRatio = oursRoundMs / (bareRoundMs + unzipRoundMs);
        worstRatio = std::max(worstRatio, roundRatio);
        bestRatio = std::min(bestRatio, roundRatio);
    }
    state.counters["restore_ms"] = oursMs / state.iterations();
    state.counters["bare_unzip_ms"] = unzipMs / state.iterations();
    state.counters["one_by_one_ms"] = oneByOneMs / state.iterations();
    state.counters["batched_inserts_ms"] = bareMs / state.iterations();
    state.counters["ratio"] = bareMs + unzipMs > 0 ? oursMs / (bareMs + unzipMs) : 0;
    state.counters["round_ratio_best"] = bestRatio;
    state.counters["round_ratio_worst"] = worstRatio;
    state.counters["peak_added_mb"] = (oursPeakKb - idleKb) / 1024.0;
}
BENCHMARK(BM_ArchiveRestoreAgainstBatchedInserts)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 2 KB archive whose message file is two million blank lines around one message: the lines
// are read on a worker, each only as long as it is.
void BM_ArchiveRestoreOfBlankLines(benchmark::State& state)
{
    QTemporaryDir dir;
    const int blanks = benchsupport::workload(2'000'000);
    // Half the blank lines go before the message and the rest after it. Subtracting the half below
    // keeps an odd count whole: 5 blanks give 2 before and 3 after.
    QByteArray lines(blanks / 2, '\n');
    // The newline is a separate literal because the raw string would keep a backslash and an n as
    // two characters.
    lines += R"({"kind":"history_sync_message","chat_id":"c1","message_id":"m1","sender_id":"s","emitted_at":1,"body":[]})" "\n";
    lines += QByteArray(blanks - blanks / 2, '\n');
    const QString zip = dir.filePath("blank.zip");
    {
        int error = 0;
        zip_t* z = zip_open(QFile::encodeName(zip).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // With 0 as its last argument, zip_source_buffer neither copies nor frees the bytes, so
        // lines has to stay unchanged until zip_close has read them.
        zip_file_add(z, "messages.jsonl", zip_source_buffer(z, lines.constData(), zip_uint64_t(lines.size()), 0), ZIP_FL_ENC_UTF_8);
        zip_close(z);
    }
    double ms = 0;
    int round = 0;
    for (auto _ : state) {
        auto db = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_bench", dir.filePath(QString("r%1").arg(++round))));
        auto store = std::make_shared<ArchiveRestoreStore>(repositoryOver<ChatMessageRepository>(db));
        // The one message has an empty body and so no media to place, which lets the media
        // callback return nothing.
        ArchiveImporter importer([store](std::vector<HistorySyncMessage> m) { return store->addMany(std::move(m)); },
                                 [](QString, QString, QString) -> Task<std::optional<QString>> { co_return std::nullopt; });
        QElapsedTimer t;
        t.start();
        const ArchiveImportOutcome out =
            benchsupport::wait(importer.importArchive({nullptr, {"c1"}, 1, {}, dir.filePath("extract"), zip}), 900'000);
        ms += t.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(out.messages);
        benchsupport::wait(db->close());
    }
    state.counters["restore_ms"] = ms / state.iterations();
}
BENCHMARK(BM_ArchiveRestoreOfBlankLines)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
