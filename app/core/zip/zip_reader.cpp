#include "app/core/zip/zip_reader.h"

#include "app/core/zip/zip_writer.h"
#include "platform/async/next_turn.h"
#include "platform/async/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <vector>

#include <zip.h>

namespace {

constexpr int64_t kExtractBuffer = 1024 * 1024;

struct UnzipJob {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::function<void(int, int)> onProgress;
    QObject* relay = nullptr;

    void send(int done, int total)
    {
        if (!onProgress) return;
        QMetaObject::invokeMethod(relay, [this, done, total] {
            if (!finished.load()) onProgress(done, total);
        }, Qt::QueuedConnection);
    }
    void check() const
    {
        if (cancelled.load()) throw ZipCancelledException();
    }
};

// Opens an archive for reading; throws the library's text.
zip_t* openArchive(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (archive) return archive;
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    const std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw std::runtime_error(text);
}

struct Closer {
    zip_t* archive;
    ~Closer() { zip_discard(archive); }
};

struct Selected {
    zip_uint64_t index;
    QString name;
    int64_t size;
};

bool isWanted(const QString& name, const QStringList& wanted)
{
    for (const QString& w : wanted)
        if (!w.isEmpty() && name.startsWith(w)) return true;
    return false;
}

// The folders of one extraction found to be no link and made: each is looked at and made once
// for the job, not again for every entry in it.
using CheckedFolders = QSet<QString>;

// No existing part of the way from the folder to the target may be a link.
bool passesNoLink(const QString& target, const QString& base, const CheckedFolders& checked)
{
    for (QString p = target; p.size() > base.size(); p = QFileInfo(p).absolutePath()) {
        if (checked.contains(p)) return true;
        if (QFileInfo(p).isSymLink()) return false;
    }
    return checked.contains(base) || !QFileInfo(base).isSymLink();
}

// The target's folder, made unless this job made it before; its way down from the folder joins
// the checked ones (passesNoLink saw no link on it, and what mkpath adds are folders).
bool makeFolderOf(const QString& target, const QString& base, CheckedFolders& checked)
{
    const QString folder = QFileInfo(target).absolutePath();
    if (checked.contains(folder)) return true;
    if (!QDir().mkpath(folder)) return false;
    for (QString p = folder; p.size() >= base.size() && !checked.contains(p); p = QFileInfo(p).absolutePath()) {
        checked.insert(p);
        if (p.size() == base.size()) break;
    }
    return true;
}

// Writes one entry, never past its declared size; false (the entry skipped, nothing of it left)
// on any failure, including more data than declared.
// The buffer is the job's, one for all its entries, not a fresh zeroed megabyte for each medium.
bool writeEntry(zip_t* archive, const Selected& entry, const QString& target, int64_t& written, const UnzipJob& job,
                std::vector<char>& buffer, const QString& base, CheckedFolders& checked)
{
    if (!makeFolderOf(target, base, checked)) return false;
    zip_file_t* in = zip_fopen_index(archive, entry.index, 0);
    if (!in) return false;
    QFile out(target);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    int64_t total = 0;
    while (ok) {
        if (job.cancelled.load()) break;
        // One byte beyond what is declared is asked for, so a longer entry is seen without writing it.
        const int64_t want = std::min<int64_t>(kExtractBuffer, entry.size - total + 1);
        const zip_int64_t n = zip_fread(in, buffer.data(), static_cast<zip_uint64_t>(want));
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (n > entry.size - total || out.write(buffer.data(), n) != n) ok = false;
        else total += n;
    }
    zip_fclose(in);
    out.close();
    if (!ok || job.cancelled.load()) {
        if (out.exists()) out.remove();
    }
    job.check();
    if (ok) written += total; // all of it written, as every write was whole
    return ok;
}

[[noreturn]] void refuse(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

UnzipResult extractBlocking(UnzipJob& job, const QStringList& wanted, const QString& folder, const QString& archivePath,
                            const UnzipLimits& limits)
{
    zip_t* archive = openArchive(archivePath);
    Closer closer{archive};
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > limits.maxEntries)
        refuse(QStringLiteral("the archive holds too many entries: %1, at most %2").arg(count).arg(limits.maxEntries));
    // Every declared size is checked before it is added, so the sum stays below the cap and
    // never wraps, however large the archive says its entries are.
    std::vector<Selected> selected;
    int64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        const QString name = QString::fromUtf8(st.name);
        if (name.endsWith(u'/') || !isWanted(name, wanted)) continue;
        const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (size > static_cast<zip_uint64_t>(limits.maxTotalBytes - declared))
            refuse(QStringLiteral("the archive declares more than %1 bytes to extract").arg(limits.maxTotalBytes));
        selected.push_back({static_cast<zip_uint64_t>(i), name, static_cast<int64_t>(size)});
        declared += static_cast<int64_t>(size);
    }
    const int n = static_cast<int>(selected.size());
    job.send(0, n);
    QDir().mkpath(folder);
    const int64_t available = QStorageInfo(folder).bytesAvailable();
    if (n > 0 && available >= 0 && (limits.freeSpaceMargin > available || declared > available - limits.freeSpaceMargin))
        refuse(QStringLiteral("not enough free space to extract the archive: %1 bytes needed, %2 available")
                   .arg(declared + std::min(limits.freeSpaceMargin, std::numeric_limits<int64_t>::max() - declared))
                   .arg(available));
    const QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    UnzipResult result;
    std::vector<char> buffer(n > 0 ? kExtractBuffer : 0);
    CheckedFolders checked;
    for (int i = 0; i < n; ++i) {
        job.check();
        const std::optional<QString> target = safeExtractPath(selected[i].name, folder);
        if (!target || !passesNoLink(*target, base, checked)
            || !writeEntry(archive, selected[i], *target, result.bytesWritten, job, buffer, base, checked)) {
            ++result.skipped;
            result.skippedEntries.append(selected[i].name);
        }
        job.send(i + 1, n);
    }
    result.extracted = n - result.skipped;
    return result;
}

} // namespace

std::optional<QString> safeExtractPath(const QString& entryName, const QString& targetFolder)
{
    if (entryName.isEmpty() || entryName.contains(u':') || entryName.startsWith(u'/') || entryName.startsWith(u'\\')
        || QDir::isAbsolutePath(entryName))
        return std::nullopt;
    const QString base = QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    const QString target = QDir::cleanPath(base + u'/' + entryName);
    if (target == base || !target.startsWith(base + u'/')) return std::nullopt;
    return target;
}

Task<UnzipResult> extractZip(std::shared_ptr<ZipCancelToken> cancel, QStringList wanted, QString targetFolder,
                             QString archivePath, std::function<void(int, int)> onProgress, UnzipLimits limits)
{
    if (cancel && cancel->cancelled()) throw ZipCancelledException();
    QObject relay;
    auto job = std::make_shared<UnzipJob>();
    job->onProgress = std::move(onProgress);
    job->relay = &relay;
    // A weak hold: the job's progress callback may hold the token, and the token outlives the job.
    if (cancel) cancel->addListener([weak = std::weak_ptr(job)] {
        if (const auto held = weak.lock()) held->cancelled.store(true);
    });
    // The work starts on the next turn, so a cancel right after this call always counts.
    co_await nextEventLoopTurn();
    std::exception_ptr failure;
    UnzipResult result;
    try {
        auto extract = [job, wanted, targetFolder, archivePath, limits] {
            return extractBlocking(*job, wanted, targetFolder, archivePath, limits);
        };
        result = co_await runOnWorker(std::move(extract));
    } catch (...) {
        failure = std::current_exception();
    }
    // The work may end before this coroutine first suspends; its queued progress still comes first.
    QCoreApplication::sendPostedEvents(&relay, QEvent::MetaCall);
    job->finished.store(true);
    if (job->cancelled.load()) throw ZipCancelledException();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

std::optional<QString> readZipEntryAsString(const QString& archivePath, const QString& entryName, int64_t maxBytes)
{
    try {
        zip_t* archive = openArchive(archivePath);
        Closer closer{archive};
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
            if (QString::fromUtf8(st.name) != entryName) continue;
            if (!(st.valid & ZIP_STAT_SIZE) || st.size == 0 || static_cast<int64_t>(st.size) > maxBytes) return std::nullopt;
            zip_file_t* in = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            if (!in) return std::nullopt;
            // One byte more than declared is asked for: the library checks the CRC only once it
            // reaches the entry's end.
            QByteArray bytes(static_cast<qsizetype>(st.size) + 1, Qt::Uninitialized);
            const zip_int64_t n = zip_fread(in, bytes.data(), st.size + 1);
            zip_fclose(in);
            if (n <= 0 || static_cast<zip_uint64_t>(n) > st.size) return std::nullopt;
            bytes.truncate(n);
            // Strictly: a substituted character would pass damaged text on as readable.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = utf8(bytes);
            if (utf8.hasError()) return std::nullopt;
            return text;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}
