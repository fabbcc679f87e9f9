/*
 * Lists, measures and deletes the files below one root folder while sparing a set of kept paths.
 * scan() turns files into entries through classify(), and the caller passes them to previewBytes()
 * and clear(), which choose by the same matches() rule. The operations on the root first take the
 * kept paths, then give copies of all they need to a function run on a worker. The provider at the
 * end joins the service to the private temporary folder and to the live sources of kept paths.
 */
#include "app/features/settings_pages/logic/cache_cleanup_service.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/downloads/temp_work_claims.h"
#include "platform/async/worker.h"
#include "platform/process/open_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace {

// Lower case with the dot, the form in which classify() compares an extension.
constexpr std::array<const char*, 12> kVideoExtensions{".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi",
                                                       ".3gp", ".flv", ".wmv", ".ts",  ".mpeg", ".mpg"};

// The separator test keeps "/a/bc" from counting as inside "/a/b". Both paths must be clean, since
// a trailing slash on the folder would shift the tested character. The at() stays in range because
// a longer path is certain once equality has failed and the prefix matches.
bool under(const QString& path, const QString& folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// The clean form and, for an existing path, the form without links.
QStringList forms(const QString& path)
{
    // Paths are compared as text, so a folder reached through a link needs both spellings to be
    // recognised. The canonical form is empty for a path that does not exist, which leaves the
    // clean one alone.
    QStringList out{QDir::cleanPath(path)};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && canonical != out.first()) out << canonical;
    return out;
}

// Entries of one folder, links listed as themselves and never entered.
QFileInfoList childrenOf(const QString& folder)
{
    // Hidden and System bring in dot files, broken links and special files, which a plain listing
    // would pass over.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void walkFiles(const QString& folder, const CacheKeep& keep, const std::function<void(const QFileInfo&)>& visit)
{
    for (const QFileInfo& info : childrenOf(folder)) {
        const QString path = info.filePath();
        // Tested before descending, so a kept folder is skipped with everything in it.
        if (keep.covers(path)) continue;
        // Must come before isDir(), which follows links: a linked folder could lead out of the
        // root or back into a parent without end.
        if (info.isSymLink()) continue;
        if (info.isDir()) walkFiles(path, keep, visit);
        else if (info.isFile()) visit(info);
    }
}

// Deletes folder's children but the kept ones; a folder holding something kept stays, emptied around it.
void removeChildren(const QString& folder, const CacheKeep& keep)
{
    for (const QFileInfo& info : childrenOf(folder)) {
        const QString path = info.filePath();
        if (keep.covers(path)) continue;
        // A link to a folder goes to the other branch, where removing it deletes the link and
        // leaves its target alone.
        if (info.isDir() && !info.isSymLink()) {
            // With "/t/a/b" kept, "/t/a" is not covered but holds a kept path, so it is entered
            // and only its other children go.
            if (keep.holdsKept(path)) removeChildren(path, keep);
            else QDir(path).removeRecursively();
        } else {
            QFile::remove(path);
        }
    }
}

} // namespace

namespace cache_cleanup {

// A month counts as 30 days (30 * 86,400 = 2,592,000) and half a year as 182 days (15,724,800). A
// value outside the enum is treated as a month.
int64_t minimumAgeSeconds(CacheAge age)
{
    switch (age) {
    case CacheAge::day:
        return 86'400;
    case CacheAge::week:
        return 604'800;
    case CacheAge::month:
        return 2'592'000;
    case CacheAge::halfYear:
        return 15'724'800;
    }
    return 2'592'000;
}

QString key(CacheAge age)
{
    switch (age) {
    case CacheAge::day:
        return QStringLiteral("day");
    case CacheAge::week:
        return QStringLiteral("week");
    case CacheAge::month:
        return QStringLiteral("month");
    case CacheAge::halfYear:
        return QStringLiteral("halfYear");
    }
    return QStringLiteral("month");
}

QString key(CacheCategory category)
{
    switch (category) {
    case CacheCategory::all:
        return QStringLiteral("all");
    case CacheCategory::attachments:
        return QStringLiteral("attachments");
    case CacheCategory::video:
        return QStringLiteral("video");
    case CacheCategory::large:
        return QStringLiteral("large");
    }
    return QStringLiteral("all");
}

// Searches by way of key(), so both directions share one set of names. A new age must also join
// this list to be found; unknown text gives no value.
std::optional<CacheAge> ageFromKey(const QString& k)
{
    for (CacheAge a : {CacheAge::day, CacheAge::week, CacheAge::month, CacheAge::halfYear})
        if (key(a) == k) return a;
    return std::nullopt;
}

std::optional<CacheCategory> categoryFromKey(const QString& k)
{
    for (CacheCategory c : {CacheCategory::all, CacheCategory::attachments, CacheCategory::video, CacheCategory::large})
        if (key(c) == k) return c;
    return std::nullopt;
}

} // namespace cache_cleanup

// Files match exactly, folders with their whole subtree. Only the given path is cleaned here and
// links are not resolved, so the stored paths must already be clean.
bool CacheKeep::covers(const QString& path) const
{
    const QString clean = QDir::cleanPath(path);
    if (files.contains(clean)) return true;
    for (const QString& folder : folders)
        if (under(clean, folder)) return true;
    return false;
}

// The reverse question to covers(): whether a kept path lies in this folder or is the folder
// itself.
bool CacheKeep::holdsKept(const QString& folder) const
{
    const QString clean = QDir::cleanPath(folder);
    for (const QString& f : folders)
        if (under(f, clean)) return true;
    for (const QString& f : files)
        if (under(f, clean)) return true;
    return false;
}

// The keep function may be empty, in which case the operations keep nothing.
CacheCleanupService::CacheCleanupService(QString root, KeepFor keep) : root_(std::move(root)), keep_(std::move(keep)) {}

// Works on the text of the path alone and never touches the disk. With root "/t", "/t/x/Clip.MP4"
// becomes "/x/clip.mp4", its name "clip.mp4" and its extension ".mp4", so it is a video.
CacheFileEntry CacheCleanupService::classify(const QString& path, int64_t size, int64_t modifiedMs, const QString& rootPath)
{
    // The root is cut off so that "open_files" in the root's own path cannot mark every file.
    const QString relative = (path.size() > rootPath.size() ? path.mid(rootPath.size()) : path).toLower();
    const QString name = relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    bool video = false;
    for (const char* e : kVideoExtensions) video = video || extension == QLatin1String(e);
    return {.path = path, .size = size, .modifiedMs = modifiedMs, .inOpenFiles = relative.contains(QLatin1String("open_files")),
            .isVideo = video};
}

bool CacheCleanupService::matches(const CacheFileEntry& entry, CacheAge age, CacheCategory category, int64_t nowMs)
{
    // A file exactly at the age limit matches. For a day and nowMs 100,000,000 the limit is
    // 100,000,000 - 86,400,000 = 13,600,000, so 13,600,000 passes and 13,600,001 does not.
    if (entry.modifiedMs > nowMs - cache_cleanup::minimumAgeSeconds(age) * 1000) return false;
    switch (category) {
    case CacheCategory::all:
        return true;
    case CacheCategory::attachments:
        return entry.inOpenFiles;
    case CacheCategory::video:
        return entry.isVideo;
    case CacheCategory::large:
        return entry.size >= cache_cleanup::kLargeFileBytes;
    }
    return false;
}

// Counts from the entries alone, without the disk or the kept paths, so clear() may free less than
// this.
int64_t CacheCleanupService::previewBytes(const std::vector<CacheFileEntry>& entries, CacheAge age, CacheCategory category,
                                          int64_t nowMs)
{
    int64_t sum = 0;
    for (const CacheFileEntry& e : entries)
        if (matches(e, age, category, nowMs)) sum += e.size;
    return sum;
}

Task<std::vector<CacheFileEntry>> CacheCleanupService::scan() const
{
    const QString root = root_;
    // Called here and not in the worker function, because it reads application state that belongs
    // to the calling thread.
    const CacheKeep keep = keep_ ? keep_() : CacheKeep{};
    auto list = [root, keep] {
        std::vector<CacheFileEntry> entries;
        if (root.isEmpty() || !QFileInfo(root).isDir()) return entries;
        walkFiles(root, keep, [&](const QFileInfo& info) {
            const QDateTime modified = info.lastModified();
            // Without a valid time the file's age cannot be judged, so it is left out.
            if (!modified.isValid()) return;
            entries.push_back(classify(info.filePath(), info.size(), modified.toMSecsSinceEpoch(), root));
        });
        return entries;
    };
    co_return co_await runOnWorker(std::move(list));
}

Task<int64_t> CacheCleanupService::clear(std::vector<CacheFileEntry> entries, CacheAge age, CacheCategory category, int64_t nowMs) const
{
    // Asked for again and not taken from the scan, so a path claimed since then is spared.
    const CacheKeep keep = keep_ ? keep_() : CacheKeep{};
    auto remove = [entries = std::move(entries), age, category, nowMs, keep] {
        int64_t freed = 0;
        for (const CacheFileEntry& e : entries) {
            if (!matches(e, age, category, nowMs) || keep.covers(e.path)) continue;
            const QFileInfo info(e.path);
            // exists() follows links and is false for a broken one, hence the second test.
            if (!info.exists() && !info.isSymLink()) continue;
            // Only a successful removal counts, with the size noted in the entry.
            if (QFile::remove(e.path)) freed += e.size;
        }
        return freed;
    };
    co_return co_await runOnWorker(std::move(remove));
}

Task<void> CacheCleanupService::clearAll() const
{
    const QString root = root_;
    const CacheKeep keep = keep_ ? keep_() : CacheKeep{};
    auto empty = [root, keep] {
        const QFileInfo info(root);
        if (root.isEmpty() || !info.exists()) return;
        // An unreadable folder would list as empty and look like a finished clean-up, so it is
        // reported as an error; a missing root has nothing to clear and returns quietly above.
        if (!info.isDir() || !info.isReadable()) throw std::runtime_error("the temporary folder cannot be listed: " + root.toStdString());
        removeChildren(root, keep);
    };
    co_await runOnWorker(std::move(empty));
}

Task<int64_t> CacheCleanupService::measureCache() const
{
    const QString root = root_;
    const CacheKeep keep = keep_ ? keep_() : CacheKeep{};
    // Only the download folder and the task folders are left out of the size; files being
    // written are cache all the same.
    const CacheKeep folders{.folders = keep.folders};
    auto measure = [root, folders] {
        int64_t sum = 0;
        if (root.isEmpty()) return sum;
        walkFiles(root, folders, [&](const QFileInfo& info) { sum += info.size(); });
        return sum;
    };
    co_return co_await runOnWorker(std::move(measure));
}

Task<int64_t> CacheCleanupService::measureFolder(QString path)
{
    auto measure = [path] {
        int64_t sum = 0;
        if (path.isEmpty()) return sum;
        // An empty keep set covers nothing, so every regular file counts.
        walkFiles(path, {}, [&](const QFileInfo& info) { sum += info.size(); });
        return sum;
    };
    co_return co_await runOnWorker(std::move(measure));
}

// Checks the clean path and its link-free form, so a temporary folder that merely links to a
// shared one is refused too. Only the shared folders themselves are refused: "/tmp/app" is
// accepted.
QString privateTemporaryFolder()
{
    const QString temp = QDir::cleanPath(QDir::tempPath());
    const QString canonical = QFileInfo(temp).canonicalFilePath();
    for (const char* shared : {"/tmp", "/var/tmp"})
        if (temp == QLatin1String(shared) || canonical == QLatin1String(shared)) return {};
    return temp;
}

// The keep function runs anew for each operation and so sees the claims, download folder and open
// files of that moment. It holds a plain pointer to the container, which must outlive the service.
const Provider<std::shared_ptr<CacheCleanupService>> cacheCleanupServiceProvider{"cacheCleanupService", [](Ref& ref) {
    ProviderContainer* scope = &ref.container();
    return std::make_shared<CacheCleanupService>(privateTemporaryFolder(), [scope] {
        CacheKeep keep;
        for (const QString& claimed : scope->read(tempWorkClaimsProvider)->paths()) keep.folders << forms(claimed);
        keep.folders << forms(scope->read(downloadServiceProvider)->currentDirPath());
        for (const QString& file : filesOpenForWritingHere()) keep.files.insert(QDir::cleanPath(file));
        return keep;
    });
}};
