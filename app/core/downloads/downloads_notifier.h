#pragma once
// The application-wide downloads list: the downloads in flight (newest first), then the files
// of the download folder (newest first), and the small states around the downloads page.
//
//   QString path = co_await scope.read(downloadsProvider.notifier)->download(url, "report.pdf");
//   QString copied = scope.read(downloadsProvider.notifier)->importFile("/tmp/shot.png", "shot.png");

#include "app/core/downloads/download_names.h"
#include "app/core/downloads/download_service.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DownloadsNotifier : public StateNotifier<std::vector<DownloadItem>> {
public:
    static constexpr int64_t kProgressStep = 102'400;
    using Landed = std::function<void(const QString& path)>;

    // Lists the folder at once.
    explicit DownloadsNotifier(std::shared_ptr<DownloadService> service, Landed landed = {});

    DownloadService& service() { return *service_; }
    QString folder() { return service_->currentDirPath(); }

    // Saves url into the folder under a free name and returns the path; throws what the
    // download threw after marking its entry failed.
    Task<QString> download(QString url, QString fileName);
    // Copies a local file into the folder under a free name; does not count as a landing.
    QString importFile(const QString& sourcePath, const QString& fileName);
    // Drops failed entries and lists the folder again.
    void refresh();
    void retry(const QString& id);
    void dismiss(const QString& id);
    void deleteFile(const QString& path);
    // Moves the files first when asked; a failed move stores no folder and is thrown.
    void changeDirectory(const QString& path, bool moveFiles);

private:
    void publish(std::vector<DownloadItem> folderItems);
    void republish();
    void onProgress(const QString& id, int64_t received, int64_t total);

    std::shared_ptr<DownloadService> service_;
    Landed landed_;
    std::vector<std::pair<QString, DownloadItem>> inFlight_; // insertion order
    QMap<QString, int64_t> progress_;
    int nextNumber_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class DownloadsUnseenNotifier : public StateNotifier<bool> {
public:
    DownloadsUnseenNotifier() : StateNotifier(false) {}
    void markLanded() { if (!state()) setState(true); }
    void markSeen() { if (state()) setState(false); }
};

struct DownloadLocateTarget {
    QString path;
    int seq = 0;
    // True once located, for the item whose id is the path (either slash).
    bool matches(const QString& id) const;
    bool operator==(const DownloadLocateTarget&) const = default;
};

class DownloadLocateNotifier : public StateNotifier<DownloadLocateTarget> {
public:
    DownloadLocateNotifier() : StateNotifier(DownloadLocateTarget{}) {}
    // Locating the same file again still changes the state.
    void locate(const QString& path);
};

// The default folder (before any picked one); tests point it at a temporary folder.
extern const Provider<QString> downloadsFolderProvider;
extern const Provider<std::shared_ptr<DownloadService>> downloadServiceProvider;
extern const NotifierProvider<DownloadsNotifier> downloadsProvider;
extern const Provider<int> downloadingCountProvider;
extern const Provider<QString> downloadDirPathProvider;
extern const NotifierProvider<DownloadsUnseenNotifier> downloadsUnseenProvider;
extern const NotifierProvider<DownloadLocateNotifier> downloadLocateProvider;
extern const StateProvider<DownloadCategory> downloadFilterProvider;
