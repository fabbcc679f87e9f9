/*
 * Packs files and folders into one zip on a background worker and brings progress and the outcome
 * back to the caller. createZip runs packBlocking on the worker, which scans the sources into a
 * Scan, checks the size limit, adds the entries to a libzip archive and lets zip_close do the
 * reading and compressing. Both sides share a ZipJob: the cancel token sets its flag, which the
 * scan and libzip poll, and progress goes through its relay object as queued calls. A worker
 * failure is kept until queued progress is delivered; createZip then deletes the output and
 * throws.
 */
#include "app/core/zip/zip_writer.h"

#include "platform/async/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

QString zipRejectionName(ZipRejection rejection)
{
    switch (rejection) {
    case ZipRejection::sourceTooLarge: return QStringLiteral("sourceTooLarge");
    case ZipRejection::resultTooLarge: return QStringLiteral("resultTooLarge");
    case ZipRejection::empty: break;
    }
    return QStringLiteral("empty");
}

ZipRejectedException::ZipRejectedException(ZipRejection rejection, int64_t bytes)
    : std::runtime_error(QStringLiteral("ZipRejectedException(ZipRejection.%1, bytes=%2)")
                             .arg(zipRejectionName(rejection))
                             .arg(bytes)
                             .toStdString()),
      rejection(rejection), bytes(bytes)
{
}

// Works on cleaned absolute paths without resolving links: /a/b/c.txt under /a gives b/c.txt,
// while /x/c.txt under /a gives ../x/c.txt and so no name.
std::optional<QString> zipEntryName(const QString& path, const QString& base)
{
    const QString relative = QDir(QDir::cleanPath(QFileInfo(base).absoluteFilePath()))
                                 .relativeFilePath(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (relative.isEmpty() || relative == u"." || QDir::isAbsolutePath(relative)) return std::nullopt;
    const QStringList segments = relative.split(u'/');
    // Whole segments are compared, so a file called "a..b" keeps its name.
    if (segments.contains(QStringLiteral(".."))) return std::nullopt;
    return relative;
}

bool shouldSkipZipEntry(const QString& baseName)
{
    return baseName == u".DS_Store" || baseName == u"Thumbs.db" || baseName == u"desktop.ini" || baseName == u"__MACOSX";
}

QString zipOutputPath(const QString& fileName, const QString& subPath, const QString& baseFolder)
{
    const QString folder = QDir(baseFolder).filePath(QStringLiteral("zip_out/") + subPath);
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

QString zipFileNameFor(const QString& title)
{
    // "a/b" becomes "a_b.zip", and a title of blanks becomes "archive.zip".
    QString name = title.trimmed();
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20) c = QLatin1Char('_');
    if (name.isEmpty() || name == u"." || name == u"..") name = QStringLiteral("archive");
    return name + QStringLiteral(".zip");
}

namespace {

struct ScannedFile {
    QString path;
    QString entryName;
    // As found by the scan; it feeds the source limit and the progress total, not the amount
    // libzip reads.
    int64_t size = 0;
};

struct Scan {
    std::vector<ScannedFile> files;
    QStringList explicitFolders; // in the order found, each ending in "/"
    // Folders that some file's entry name already spells out, with the same trailing "/" as
    // explicitFolders so the two can be compared.
    QSet<QString> impliedFolders;
    int64_t total = 0;
    int skipped = 0;
};

// What the worker shares with its caller: the cancel flag and where progress goes.
struct ZipJob {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::function<void(int64_t, int64_t)> onProgress;
    QObject* relay = nullptr; // lives on the caller's thread until the job ends

    void send(int64_t done, int64_t total)
    {
        if (!onProgress) return;
        // The raw this holds because createZip's frame owns both the job and the relay, and Qt
        // drops calls still queued for a destroyed object. The flags are read when the call runs,
        // so progress queued before a cancel is not shown after it.
        QMetaObject::invokeMethod(relay, [this, done, total] {
            if (!finished.load() && !cancelled.load()) onProgress(done, total);
        }, Qt::QueuedConnection);
    }
    void check() const
    {
        if (cancelled.load()) throw ZipCancelledException();
    }
};

// Asked of the system, not found by opening: an archive's thousands of media were each opened
// and closed once more here before the packing opened them.
bool readable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

// __MACOSX is left to scanFolder's segment test, which also catches everything below such a
// folder.
bool isClutter(const QString& baseName) { return shouldSkipZipEntry(baseName) && baseName != u"__MACOSX"; }

// "a/b/c.txt" adds "a/" and "a/b/"; a name without a slash adds nothing.
void impliedFoldersOf(const QString& entryName, Scan& scan)
{
    QStringList segments = entryName.split(u'/');
    segments.removeLast();
    QString prefix;
    for (const QString& s : segments) scan.impliedFolders.insert(prefix += s + u'/');
}

void scanFolder(const QString& folder, Scan& scan, const ZipJob& job)
{
    // The parent is the base, so entries keep the folder's own name: /x/photos/1.jpg becomes
    // photos/1.jpg. Cleaning first removes a trailing slash, with which absolutePath would give
    // the folder itself.
    const QString base = QFileInfo(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).absolutePath();
    // Links are listed but not entered, so a linked folder counts as one skipped item and a link
    // cycle cannot trap the scan.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        job.check();
        const QString path = it.next();
        const QFileInfo info(path);
        const QString baseName = info.fileName();
        const std::optional<QString> name = zipEntryName(path, base);
        // The link test has to come before isDir and isFile, which both look through a link to its
        // target.
        if (info.isSymLink() || isClutter(baseName) || !name || name->split(u'/').contains(QStringLiteral("__MACOSX"))) {
            ++scan.skipped;
            continue;
        }
        if (info.isDir()) {
            scan.explicitFolders.append(*name + u'/');
        } else if (info.isFile()) {
            if (!readable(path)) {
                ++scan.skipped;
                continue;
            }
            scan.files.push_back({path, *name, info.size()});
            scan.total += info.size();
            impliedFoldersOf(*name, scan);
        }
    }
}

// Empty segments are refused too, which rules out "a//b" and a trailing slash as in "a/".
bool isPlainEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\')) return false;
    for (const QStringView segment : QStringView(name).split(u'/'))
        if (segment.isEmpty() || segment == u"." || segment == u"..") return false;
    return true;
}

void scanPlaced(const std::vector<ZipPlacedFile>& placed, Scan& scan, const ZipJob& job)
{
    for (const ZipPlacedFile& file : placed) {
        job.check();
        const QFileInfo info(file.path); // follows a link
        if (!isPlainEntryName(file.entryName) || !info.isFile() || !readable(file.path)) {
            ++scan.skipped;
            continue;
        }
        scan.files.push_back({file.path, file.entryName, info.size()});
        scan.total += info.size();
        impliedFoldersOf(file.entryName, scan);
    }
}

Scan scanSources(const QStringList& sources, const std::vector<ZipPlacedFile>& placed, const ZipJob& job)
{
    Scan scan;
    for (const QString& source : sources) {
        job.check();
        const QFileInfo info(source);
        if (info.isSymLink()) {
            ++scan.skipped;
        } else if (info.isFile()) {
            // With its own folder as the base, a single file is stored under its bare name.
            const std::optional<QString> name = zipEntryName(source, info.absolutePath());
            if (!name || shouldSkipZipEntry(info.fileName()) || !readable(source)) {
                ++scan.skipped;
                continue;
            }
            scan.files.push_back({source, *name, info.size()});
            scan.total += info.size();
        } else if (info.isDir()) {
            scanFolder(source, scan, job);
        } else {
            ++scan.skipped;
        }
    }
    scanPlaced(placed, scan, job);
    return scan;
}

struct PackState {
    ZipJob* job;
    int64_t total;
    // No real percentage, so the first callback is reported even at 0.
    int lastPercent = -1;
};

// Sends only when the whole percent changes. With a total of 200, fractions 0.257 and 0.259 both
// give 51 bytes and 25 percent, so the second is dropped. A total of 0 counts as 100 percent,
// which avoids the division.
void packProgress(zip_t*, double fraction, void* ud)
{
    auto* s = static_cast<PackState*>(ud);
    const int64_t done = std::min<int64_t>(s->total, static_cast<int64_t>(fraction * static_cast<double>(s->total)));
    const int percent = s->total == 0 ? 100 : static_cast<int>(done * 100 / s->total);
    if (percent == s->lastPercent) return;
    s->lastPercent = percent;
    s->job->send(done, s->total);
}

// A nonzero answer makes zip_close give up with an error, which packBlocking then turns into
// ZipCancelledException.
int packCancel(zip_t*, void* ud) { return static_cast<PackState*>(ud)->job->cancelled.load() ? 1 : 0; }

QString zipErrorText(zip_t* archive) { return QString::fromUtf8(zip_strerror(archive)); }

bool addFile(zip_t* archive, const ScannedFile& file)
{
    struct stat st{};
    const QByteArray path = QFile::encodeName(file.path);
    if (::stat(path.constData(), &st) != 0) return false;
    // This only records the path and the range, here the whole file; the data is read during
    // zip_close.
    zip_source_t* source = zip_source_file(archive, path.constData(), 0, -1);
    if (!source) return false;
    // A name already in the archive is replaced, so of two files with the same name the later one
    // is packed. On success the archive owns the source; on failure it is still ours to free.
    const zip_int64_t index = zip_file_add(archive, file.entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
    // Unix keeps the file mode in the upper 16 bits: permissions 0644 with the regular-file bit
    // are 0x81A4, stored as 0x81A40000.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(S_IFREG | (st.st_mode & 07777)) << 16);
    return true;
}

// The worker: throws ZipRejectedException, ZipCancelledException or runtime_error.
ZipResult packBlocking(ZipJob& job, const QStringList& sources, const std::vector<ZipPlacedFile>& placed, const QString& output,
                       int64_t maxSource, int64_t maxResult)
{
    // The total is not known before the scan, so -1 stands in for it.
    job.send(0, -1);
    Scan scan = scanSources(sources, placed, job);
    // Empty folders alone are enough for an archive.
    if (scan.files.empty() && scan.explicitFolders.isEmpty()) throw ZipRejectedException(ZipRejection::empty, 0);
    if (scan.total > maxSource) throw ZipRejectedException(ZipRejection::sourceTooLarge, scan.total);
    job.check();
    QDir().mkpath(QFileInfo(output).absolutePath());
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(output).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString text = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw std::runtime_error(text.toStdString());
    }
    // Only folders no file implies get their own entry: with photos/1.jpg packed, "photos/" is
    // left out but an empty "photos/old/" is added. The slash is cut because zip_dir_add puts one
    // on itself.
    for (const QString& folder : std::as_const(scan.explicitFolders))
        if (!scan.impliedFolders.contains(folder) && zip_dir_add(archive, folder.chopped(1).toUtf8().constData(), ZIP_FL_ENC_UTF_8) < 0)
            ++scan.skipped;
    int added = 0;
    for (const ScannedFile& file : scan.files) {
        if (addFile(archive, file)) ++added;
        else ++scan.skipped;
    }
    // libzip keeps a pointer to this state, so it must outlive zip_close, where both callbacks
    // run.
    PackState state{&job, scan.total};
    zip_register_progress_callback_with_state(archive, 0.01, packProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(archive, packCancel, nullptr, &state);
    if (zip_close(archive) != 0) {
        // The text belongs to the archive and must be copied before zip_discard frees it. A failed
        // zip_close leaves the archive open, so the discard is needed.
        const QString text = zipErrorText(archive);
        zip_discard(archive);
        // A cancel also ends up here as a libzip error; checking first reports it as a cancel.
        job.check();
        throw std::runtime_error(text.toStdString());
    }
    job.check();
    // Makes sure the last report is the full total when the callback did not reach 100.
    if (state.lastPercent != 100) job.send(scan.total, scan.total);
    const int64_t size = QFileInfo(output).size();
    // The compressed size is known only now; createZip removes the file after this throw.
    if (size > maxResult) throw ZipRejectedException(ZipRejection::resultTooLarge, size);
    return {output, size, added, scan.skipped};
}

void deleteQuietly(const QString& path)
{
    if (QFileInfo(path).isFile()) QFile::remove(path);
}

} // namespace

Task<ZipResult> createZip(int64_t maxResultBytes, QString outputPath, QStringList sources, ZipOptions options)
{
    const std::shared_ptr<ZipCancelToken> token = options.cancel;
    if (token && token->cancelled()) throw ZipCancelledException();
    QObject relay;
    auto job = std::make_shared<ZipJob>();
    job->onProgress = std::move(options.onProgress);
    job->relay = &relay;
    // A weak hold: the job's progress callback may hold the token, and the token outlives the job.
    if (token) token->addListener([weak = std::weak_ptr(job)] {
        if (const auto held = weak.lock()) held->cancelled.store(true);
    });
    const int64_t maxSource = options.maxSourceBytes;
    std::exception_ptr failure;
    ZipResult result;
    try {
        auto pack = [job, sources, placed = std::move(options.placed), outputPath, maxSource, maxResultBytes] {
            return packBlocking(*job, sources, placed, outputPath, maxSource, maxResultBytes);
        };
        result = co_await runOnWorker(std::move(pack));
    } catch (...) {
        // Kept rather than handled here, so success and failure alike pass through the progress
        // delivery and the cancel check below.
        failure = std::current_exception();
    }
    // The work may end before this coroutine first suspends; its queued progress still comes first.
    QCoreApplication::sendPostedEvents(&relay, QEvent::MetaCall);
    job->finished.store(true);
    // Tested before the failure and the result, so a cancel wins even over a finished zip, which
    // is deleted.
    if (job->cancelled.load()) {
        deleteQuietly(outputPath);
        throw ZipCancelledException();
    }
    if (!failure) co_return result;
    deleteQuietly(outputPath);
    try {
        // Thrown again to sort it by type: rejections and cancels pass unchanged, anything else
        // gets the prefix. The rejection is a std::runtime_error, so its handler must stand before
        // the general one.
        std::rethrow_exception(failure);
    } catch (const ZipRejectedException&) {
        throw;
    } catch (const ZipCancelledException&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("zip failed: ") + e.what());
    }
}
