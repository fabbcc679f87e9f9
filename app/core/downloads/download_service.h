#pragma once
// The one download folder: which folder is used (the picked one or the default), listing its
// files, downloading and copying files into it under names that never replace a file, and
// moving its files when the folder changes.
//
//   DownloadService service(prefs);
//   QString path = co_await service.downloadToLocal(url, "report.pdf", progress);   // ".../report (1).pdf"
//
// A download is written to a hidden ".<name>.part" beside its final name and renamed when it
// is complete, so a failed or cut download never lists as a file. Names still being written
// count as taken.

#include "app/core/downloads/download_item.h"
#include "app/core/network/download/segmented_download.h"
#include "platform/async/task.h"
#include "platform/prefs/preference_store.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A download name that would leave the download folder.
class DownloadNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PickedDownloadDir {
    QString path;
    QString bookmark; // always empty here
};

namespace DownloadsDirService {
// "halvorn_downloads" under the documents folder, else the application data folder, else the
// temporary folder; each failure is logged.
QString defaultDownloadDir();
// Folder bookmarks do not exist here.
inline std::optional<QString> startAccess(const QString&) { return std::nullopt; }
} // namespace DownloadsDirService

// One GET streamed to the path (connect 15 s, receive 120 s); the total is 0 without a length.
// Throws on an HTTP or transport error and on an answer shorter than its length.
Task<void> httpDownloadToPath(QString url, QString path, DownloadProgress progress);

class DownloadService {
public:
    static constexpr const char* kCustomDirKey = "downloads.customDir";
    static constexpr const char* kCustomDirBookmarkKey = "downloads.customDirBookmark";
    using Fetch = std::function<Task<void>(QString url, QString path, DownloadProgress progress)>;
    using DefaultDir = std::function<QString()>;

    explicit DownloadService(std::shared_ptr<PreferenceStore> prefs, Fetch fetch = {}, DefaultDir defaultDir = {});

    std::vector<DownloadItem> listDownloadItems();
    // Throws DownloadNameError before anything is written for a name with nothing left of it.
    Task<QString> downloadToLocal(QString url, QString fileName, DownloadProgress progress);
    QString importLocalFile(const QString& sourcePath, const QString& fileName);
    void deleteDownload(const QString& path);
    // What importLocalFile forgets for each file it places, for files placed in the folder by
    // their owner: the folder's record read and written once.
    void forgetSources(const QStringList& paths);
    void setCustomDir(const QString& path);
    // Moves every non-dot file; a failure ends it and is thrown, files moved so far stay moved.
    void migrateFiles(const QString& from, const QString& to);
    QString currentDirPath();
    std::optional<QString> customDirPath() const;
    std::optional<QString> customBookmark() const;

    static QString dedupFilename(const QString& name, const QSet<QString>& existing);
    // The folder, created with its parents; else the temporary folder's "halvorn_downloads".
    static QString ensureUsableDir(const QString& folder);

private:
    QSet<QString> takenNames(const QString& dir) const;
    QString reserve(const QString& dir, const QString& fileName);
    void release(const QString& dir, const QString& name);
    QString commitNoReplace(const QString& dir, const QString& name, const std::function<bool(const QString&)>& place);
    void recordSource(const QString& dir, const QString& name, const QString& url, const QString& askedName);
    void forgetSource(const QString& dir, const QString& name);

    std::shared_ptr<PreferenceStore> prefs_;
    Fetch fetch_;
    DefaultDir defaultDir_;
    bool accessStarted_ = false;
    QSet<QString> inFlight_; // full paths of names being written
};
