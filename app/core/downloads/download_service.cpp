/*
 * Keeps downloaded and imported files in one folder, together with a JSON record there of the URL
 * and asked name behind each download. Saving a file resolves the folder, reserves a free name in
 * inFlight_, writes the bytes, places them without replacing anything, releases the name and then
 * updates the record. That order matters: the name stays reserved until the file itself occupies
 * it, and the record keeps only names that exist on disk. Listing reads the folder afresh and
 * joins the record to it by file name.
 */
#include "app/core/downloads/download_service.h"

#include "platform/json/json.h"
#include "platform/log/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr const char* kFolderName = "halvorn_downloads";
// Where each file this program downloaded came from; a dot file, so never listed or moved as one.
constexpr const char* kSourcesFile = ".halvorn-sources.json";

// Backslashes become slashes first, so both path styles are cut alike: "a\b/c.pdf" gives "c.pdf".
// Without a slash lastIndexOf returns -1 and mid(0) keeps the whole name.
QString lastSegment(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// Reduces a path to its last segment instead of refusing it: "../x.pdf" passes as "x.pdf". What
// cannot name a file throws: "docs/" leaves an empty name and "a/.." leaves "..".
QString checkedName(const QString& fileName)
{
    const QString name = lastSegment(fileName);
    if (name.isEmpty() || name == u"." || name == u"..")
        throw DownloadNameError("The file name leaves the download folder: " + fileName.toStdString());
    return name;
}

bool usableDir(const QString& path)
{
    if (path.isEmpty() || !QDir().mkpath(path)) return false;
    const QFileInfo info(path);
    // mkpath also succeeds for a folder that already exists, which says nothing about write
    // access, so that is tested separately.
    return info.isDir() && info.isWritable();
}

// Hidden files are included so that dot names count as taken too; listing and migrating skip them
// on their own. The order is unspecified, and callers that need one must sort.
QFileInfoList plainFiles(const QString& dir)
{
    return QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
}

// A missing, unreadable or malformed record, or one that is not an object, reads as an empty
// object, so callers can look names up without checking for failure.
Json readSources(const QString& dir)
{
    QFile file(QDir(dir).filePath(QLatin1String(kSourcesFile)));
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    std::optional<Json> parsed = json::tryParse(file.readAll().toStdString());
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

void writeSources(const QString& dir, Json sources)
{
    // Entries whose file is gone are dropped on each write, so the record does not grow with files
    // deleted elsewhere. A file must therefore be in place before its entry is written, or the
    // entry is lost here.
    for (auto it = sources.begin(); it != sources.end();)
        it = QFileInfo::exists(QDir(dir).filePath(QString::fromStdString(it.key()))) ? std::next(it) : sources.erase(it);
    // QSaveFile writes to a temporary file and swaps it in on commit, so a failed write leaves the
    // previous record whole.
    QSaveFile out(QDir(dir).filePath(QLatin1String(kSourcesFile)));
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(QByteArray::fromStdString(sources.dump()));
    if (!out.commit()) debugPrint("[downloads] cannot record where a file came from in " + dir.toStdString());
}

} // namespace

QString downloadStatusText(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::downloading: return QStringLiteral("DownloadStatus.downloading");
    case DownloadStatus::completed: return QStringLiteral("DownloadStatus.completed");
    case DownloadStatus::failed: return QStringLiteral("DownloadStatus.failed");
    }
    return {};
}

// Compares the name that was asked for, not the one on disk, so a "report.pdf" saved as "report
// (1).pdf" is still found. The first match in list order wins.
std::optional<QString> downloadedCopyPath(const std::vector<DownloadItem>& items, const QString& url, const QString& fileName)
{
    // Files without a recorded source have an empty sourceUrl, so an empty url would match them.
    if (url.isEmpty()) return std::nullopt;
    for (const DownloadItem& item : items)
        if (item.status == DownloadStatus::completed && item.sourceUrl == url && item.sourceName == fileName &&
            !item.localPath.isEmpty())
            return item.localPath;
    return std::nullopt;
}

QString DownloadsDirService::defaultDownloadDir()
{
    const std::pair<const char*, QStandardPaths::StandardLocation> bases[] = {
        {"documents", QStandardPaths::DocumentsLocation},
        {"application data", QStandardPaths::AppDataLocation},
    };
    for (const auto& [what, location] : bases) {
        const QString base = QStandardPaths::writableLocation(location);
        // Only the base folder is created and tested here; the subfolder is merely named, and
        // ensureUsableDir creates it later.
        if (!base.isEmpty() && usableDir(base)) return base + QLatin1Char('/') + QLatin1String(kFolderName);
        debugPrint(std::string("[downloads] base dir provider failed: no usable ") + what + " folder (\"" +
                   base.toStdString() + "\")\n(no stack)");
    }
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(kFolderName);
}

Task<void> httpDownloadToPath(QString url, QString path, DownloadProgress progress)
{
    int64_t received = 0;
    int64_t total = 0;
    // Remembers the latest counts for the check after the transfer and passes them on. The
    // captured references stay valid because the coroutine frame that holds both counters lives
    // through the co_await.
    auto note = [&received, &total, progress](int64_t r, int64_t t) {
        received = r;
        total = t;
        if (progress) progress(r, t);
    };
    co_await downloadToPath(std::move(url), std::move(path), note, std::nullopt);
    // A total of 0 means the length is unknown, so nothing can be compared. With a total of 1000
    // and 700 bytes received, this throws.
    if (total > 0 && received < total)
        throw std::runtime_error("the download ended after " + std::to_string(received) + " of " + std::to_string(total) + " bytes");
}

DownloadService::DownloadService(std::shared_ptr<PreferenceStore> prefs, Fetch fetch, DefaultDir defaultDir)
    : prefs_(std::move(prefs)), fetch_(std::move(fetch)), defaultDir_(std::move(defaultDir))
{
    if (!fetch_) fetch_ = httpDownloadToPath;
    if (!defaultDir_) defaultDir_ = DownloadsDirService::defaultDownloadDir;
}

std::optional<QString> DownloadService::customDirPath() const
{
    // Without a preference store the folder counts as not picked, as does an empty stored value.
    std::optional<QString> dir = prefs_ ? prefs_->getString(QLatin1String(kCustomDirKey)) : std::nullopt;
    if (dir && dir->isEmpty()) return std::nullopt;
    return dir;
}

std::optional<QString> DownloadService::customBookmark() const
{
    std::optional<QString> mark = prefs_ ? prefs_->getString(QLatin1String(kCustomDirBookmarkKey)) : std::nullopt;
    if (mark && mark->isEmpty()) return std::nullopt;
    return mark;
}

QString DownloadService::ensureUsableDir(const QString& folder)
{
    // The absolute form matters: takenNames compares folders as strings against absolute paths.
    if (usableDir(folder)) return QFileInfo(folder).absoluteFilePath();
    const QString fallback = QDir::tempPath() + QLatin1Char('/') + QLatin1String(kFolderName);
    debugPrint("[downloads] default dir \"" + folder.toStdString() + "\" unusable, falling back to temp: cannot create or write it\n(no stack)");
    if (!usableDir(fallback)) throw std::runtime_error("cannot create the download folder " + fallback.toStdString());
    return fallback;
}

// The picked folder is tested on each call. When it is unusable the default serves instead, but
// the preference stays, so the picked folder is used again as soon as it becomes usable.
QString DownloadService::currentDirPath()
{
    if (const std::optional<QString> custom = customDirPath()) {
        // Access is started at most once per service, and only when a bookmark is stored.
        if (!accessStarted_) {
            accessStarted_ = true;
            if (const std::optional<QString> mark = customBookmark()) DownloadsDirService::startAccess(*mark);
        }
        if (usableDir(*custom)) return QFileInfo(*custom).absoluteFilePath();
        debugPrint("[downloads] picked dir \"" + custom->toStdString() + "\" unusable, using the default");
    }
    return ensureUsableDir(defaultDir_());
}

std::vector<DownloadItem> DownloadService::listDownloadItems()
{
    QString dir;
    try {
        dir = currentDirPath();
    } catch (const std::exception& e) {
        // A folder that cannot be resolved gives an empty list rather than an exception, so
        // refreshing the page does not fail because of it.
        debugPrint(std::string("[downloads] listDownloadItems dir resolve failed: ") + e.what() + "\n(no stack)");
        return {};
    }
    const Json sources = readSources(dir);
    std::vector<DownloadItem> items;
    for (const QFileInfo& info : plainFiles(dir)) {
        const QString name = info.fileName();
        // Leaves out the source record and the ".part" files of downloads still running.
        if (name.startsWith(QLatin1Char('.')) || !info.isFile()) continue;
        DownloadItem item{.id = info.absoluteFilePath(), .fileName = name, .localPath = info.absoluteFilePath(),
                          .status = DownloadStatus::completed, .receivedBytes = info.size(), .totalBytes = info.size(),
                          .modifiedAtMs = info.lastModified().toMSecsSinceEpoch()};
        if (const auto it = sources.find(name.toStdString()); it != sources.end() && it->is_object()) {
            item.sourceUrl = QString::fromStdString(it->value("url", std::string()));
            item.sourceName = QString::fromStdString(it->value("name", std::string()));
        }
        items.push_back(std::move(item));
    }
    // Newest first; files with equal times keep the order in which the folder returned them.
    std::stable_sort(items.begin(), items.end(), [](const DownloadItem& a, const DownloadItem& b) {
        return a.modifiedAtMs.value_or(0) > b.modifiedAtMs.value_or(0);
    });
    return items;
}

// Puts the counter before the last extension: with "report.pdf" and "report (1).pdf" taken,
// "report.pdf" becomes "report (2).pdf", and "a.tar.gz" becomes "a.tar (1).gz". A dot at position
// 0 starts no extension, so ".env" becomes ".env (1)".
QString DownloadService::dedupFilename(const QString& name, const QSet<QString>& existing)
{
    if (!existing.contains(name)) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
        if (!existing.contains(candidate)) return candidate;
    }
}

// Joins the names on disk with those reserved in the same folder. A running download has only its
// ".part" file on disk, so its final name would look free without inFlight_.
QSet<QString> DownloadService::takenNames(const QString& dir) const
{
    QSet<QString> names;
    for (const QFileInfo& info : plainFiles(dir)) names.insert(info.fileName());
    for (const QString& path : inFlight_)
        if (QFileInfo(path).absolutePath() == dir) names.insert(QFileInfo(path).fileName());
    return names;
}

// Choosing and reserving happen without a suspension point between them, so another coroutine on
// the same thread cannot take the name in between.
QString DownloadService::reserve(const QString& dir, const QString& fileName)
{
    const QString name = dedupFilename(fileName, takenNames(dir));
    inFlight_.insert(QDir(dir).filePath(name));
    return name;
}

void DownloadService::release(const QString& dir, const QString& name)
{
    inFlight_.remove(QDir(dir).filePath(name));
}

// Returns the path really used, which may differ from the name passed in. When place returns false
// the next name is tried; when it throws, the exception ends the search at once. The limit of 100
// attempts turns a lasting failure into an exception instead of an endless loop.
QString DownloadService::commitNoReplace(const QString& dir, const QString& name, const std::function<bool(const QString&)>& place)
{
    // Renames and copies never replace a file, so a name taken since it was chosen gets the next free one.
    QString chosen = name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = QDir(dir).filePath(chosen);
        if (!QFileInfo::exists(target) && place(target)) return target;
        QSet<QString> taken = takenNames(dir);
        // takenNames sees only files and reservations, so a folder called "report.pdf" would not
        // be in it. Adding the failed name forces a different one. The counter builds on the last
        // try: after "report (1).pdf" comes "report (1) (1).pdf".
        taken.insert(chosen);
        chosen = dedupFilename(chosen, taken);
    }
    throw std::runtime_error("cannot place " + name.toStdString() + " in " + dir.toStdString());
}

Task<QString> DownloadService::downloadToLocal(QString url, QString fileName, DownloadProgress progress)
{
    const QString name = checkedName(fileName);
    const QString dir = currentDirPath();
    const QString reserved = reserve(dir, name);
    // Built from the reserved name, so parallel downloads of the same file write to separate
    // parts. Being in the same folder, the part can reach its final name by a plain rename.
    const QString part = QDir(dir).filePath(QLatin1Char('.') + reserved + QStringLiteral(".part"));
    QString target;
    try {
        co_await fetch_(url, part, progress);
        target = commitNoReplace(dir, reserved, [&part](const QString& to) { return QFile::rename(part, to); });
    } catch (...) {
        // Each failure, in the transfer or in placing the file, removes the part and frees the
        // name before the same exception goes on to the caller.
        QFile::remove(part);
        release(dir, reserved);
        throw;
    }
    release(dir, reserved);
    // The key is the name the file ended up with, while the stored name is the one asked for,
    // which downloadedCopyPath looks for.
    recordSource(dir, QFileInfo(target).fileName(), url, name);
    co_return target;
}

QString DownloadService::importLocalFile(const QString& sourcePath, const QString& fileName)
{
    const QString name = checkedName(fileName);
    const QString dir = currentDirPath();
    const QString reserved = reserve(dir, name);
    QString target;
    try {
        target = commitNoReplace(dir, reserved, [&sourcePath](const QString& to) {
            // Throwing ends the search for a name at once; returning false for a missing source
            // would try 100 names in vain.
            if (!QFileInfo(sourcePath).isFile()) throw std::runtime_error("no file to import at " + sourcePath.toStdString());
            return QFile::copy(sourcePath, to);
        });
    } catch (...) {
        release(dir, reserved);
        throw;
    }
    release(dir, reserved);
    // The name may have belonged to a download deleted outside the program. Its old entry would
    // otherwise give this file a URL it never came from.
    forgetSource(dir, QFileInfo(target).fileName());
    return target;
}

// A path with no file is not an error, and its entry is still removed. If the file cannot be
// deleted, the exception comes before the record is touched.
void DownloadService::deleteDownload(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile() && !QFile::remove(path)) throw std::runtime_error("cannot delete " + path.toStdString());
    forgetSource(info.absolutePath(), info.fileName());
}

void DownloadService::forgetSources(const QStringList& paths)
{
    QHash<QString, QStringList> byFolder;
    for (const QString& path : paths) byFolder[QFileInfo(path).absolutePath()].append(QFileInfo(path).fileName());
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        Json sources = readSources(it.key());
        bool changed = false;
        // The erase has to stand before "|| changed": the other way round, short-circuiting would
        // skip every name after the first one removed.
        for (const QString& name : it.value()) changed = sources.erase(name.toStdString()) > 0 || changed;
        if (changed) writeSources(it.key(), std::move(sources));
    }
}

void DownloadService::setCustomDir(const QString& path)
{
    prefs_->setString(QLatin1String(kCustomDirKey), path);
    // The stored bookmark belongs to the previous folder, so it goes, and currentDirPath is told
    // there is no access left to start.
    prefs_->remove(QLatin1String(kCustomDirBookmarkKey));
    accessStarted_ = true;
}

void DownloadService::migrateFiles(const QString& from, const QString& to)
{
    if (from == to) return;
    if (!QDir().mkpath(to)) throw std::runtime_error("cannot create " + to.toStdString());
    if (!QFileInfo(from).isDir()) return;
    const Json fromSources = readSources(from);
    Json toSources = readSources(to);
    // takenNames compares absolute folders, so the target is made absolute for its reservations to
    // be found.
    QSet<QString> taken = takenNames(QFileInfo(to).absoluteFilePath());
    // Runs on failure as well as at the end, so files moved before an error keep their source in
    // the new folder.
    const auto keepSources = [&] { writeSources(to, toSources); };
    for (const QFileInfo& info : plainFiles(from)) {
        const QString name = info.fileName();
        if (name.startsWith(QLatin1Char('.')) || !info.isFile()) continue;
        const QString chosen = dedupFilename(name, taken);
        // A name given out here can collide with a later source file. If "a.txt" becomes "a
        // (1).txt", a source file already called "a (1).txt" must move on to "a (1) (1).txt".
        taken.insert(chosen);
        const QString target = QDir(to).filePath(chosen);
        // When renaming fails, the file is copied and the original removed; both steps must
        // succeed for it to count as moved.
        const bool moved = !QFileInfo::exists(target) &&
                           (QFile::rename(info.absoluteFilePath(), target) ||
                            (QFile::copy(info.absoluteFilePath(), target) && QFile::remove(info.absoluteFilePath())));
        if (!moved) {
            keepSources();
            throw std::runtime_error("cannot move " + name.toStdString() + " to " + to.toStdString());
        }
        // The entry follows the file under its new name, which may carry a counter.
        if (const auto it = fromSources.find(name.toStdString()); it != fromSources.end()) toSources[chosen.toStdString()] = *it;
    }
    keepSources();
}

// Call it only once the file is in place, since writeSources drops names it cannot find. An
// earlier entry under the same name is replaced.
void DownloadService::recordSource(const QString& dir, const QString& name, const QString& url, const QString& askedName)
{
    Json sources = readSources(dir);
    sources[name.toStdString()] = {{"url", url.toStdString()}, {"name", askedName.toStdString()}};
    writeSources(dir, std::move(sources));
}

void DownloadService::forgetSource(const QString& dir, const QString& name)
{
    Json sources = readSources(dir);
    // Without an entry the record is left alone, which spares a write for each plain import or
    // delete.
    if (!sources.contains(name.toStdString())) return;
    sources.erase(name.toStdString());
    writeSources(dir, std::move(sources));
}
