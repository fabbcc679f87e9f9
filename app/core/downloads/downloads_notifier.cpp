/*
 * Publishes one list made of the downloads in flight followed by the files in the folder. A
 * download adds an entry, updates it as bytes arrive, and on success removes it, lists the folder
 * again and reports the landing. A failed entry stays until it is retried, dismissed or cleared by
 * a refresh. Downloads can outlast the notifier, so they hold a weak reference to alive_ and check
 * it before touching any member after a suspension.
 */
#include "app/core/downloads/downloads_notifier.h"

#include "app/core/downloads/sticker_suggestion.h"
#include "app/core/providers/platform_providers.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

DownloadsNotifier::DownloadsNotifier(std::shared_ptr<DownloadService> service, Landed landed)
    : StateNotifier(std::vector<DownloadItem>{}), service_(std::move(service)), landed_(std::move(landed))
{
    refresh();
}

void DownloadsNotifier::publish(std::vector<DownloadItem> folderItems)
{
    std::vector<DownloadItem> items;
    // New downloads are appended, so walking backwards puts the newest first.
    for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it) items.push_back(it->second);
    for (DownloadItem& item : folderItems) items.push_back(std::move(item));
    setState(std::move(items));
}

// Takes the folder part from the current state instead of reading the disk, which keeps frequent
// progress updates cheap. Only completed items are kept, because publish adds those in flight
// again from inFlight_.
void DownloadsNotifier::republish()
{
    std::vector<DownloadItem> listed;
    for (const DownloadItem& item : state())
        if (item.status == DownloadStatus::completed) listed.push_back(item);
    publish(std::move(listed));
}

void DownloadsNotifier::refresh()
{
    // Each refresh does this, so a finished download, an import or a deletion also clears the
    // failed entries of other downloads.
    std::erase_if(inFlight_, [](const auto& entry) { return entry.second.status == DownloadStatus::failed; });
    publish(service_->listDownloadItems());
}

void DownloadsNotifier::onProgress(const QString& id, int64_t received, int64_t total)
{
    const auto entry = std::find_if(inFlight_.begin(), inFlight_.end(), [&id](const auto& e) { return e.first == id; });
    // A dismissed download keeps reporting progress, but its entry is gone.
    if (entry == inFlight_.end()) return;
    const int64_t last = progress_.value(id, 0);
    entry->second.receivedBytes = received;
    entry->second.totalBytes = total > 0 ? total : 0;
    // The counts are stored on every call but published only after another 102,400 bytes or at a
    // known end. From 0, a report at 60,000 stays unpublished, one at 110,000 is published, and
    // the next is due at 212,400.
    if ((total > 0 && received >= total) || received - last >= kProgressStep) {
        progress_[id] = received;
        republish();
    }
}

Task<QString> DownloadsNotifier::download(QString url, QString fileName)
{
    const QString id = QStringLiteral("dl-") + QString::number(nextNumber_++);
    inFlight_.emplace_back(id, DownloadItem{.id = id, .fileName = fileName, .remoteUrl = url});
    progress_[id] = 0;
    republish();
    // Expires when the notifier is destroyed. It must be taken before the co_await, since
    // afterwards alive_ itself may no longer exist.
    std::weak_ptr<bool> alive = alive_;
    QString path;
    std::exception_ptr failure;
    try {
        auto progress = [this, alive, id](int64_t received, int64_t total) {
            if (!alive.expired()) onProgress(id, received, total);
        };
        path = co_await service_->downloadToLocal(url, fileName, progress);
    } catch (const std::exception& e) {
        failure = std::current_exception();
        if (!alive.expired()) {
            // Finds nothing if the entry was dismissed meanwhile; the exception still reaches the
            // caller.
            for (auto& [key, item] : inFlight_)
                if (key == id) {
                    item.status = DownloadStatus::failed;
                    item.errorMessage = QString::fromUtf8(e.what());
                }
            progress_.remove(id);
            republish();
        }
    }
    if (failure) std::rethrow_exception(failure);
    // The file is saved even though the notifier is gone, so the path is returned without touching
    // the list or calling landed_.
    if (alive.expired()) co_return path;
    // Removed before the refresh, or the same file would show both as in flight and as a folder
    // item.
    std::erase_if(inFlight_, [&id](const auto& e) { return e.first == id; });
    progress_.remove(id);
    refresh();
    // Called last, when the published list already reflects the finished download.
    if (landed_) landed_(path);
    co_return path;
}

QString DownloadsNotifier::importFile(const QString& sourcePath, const QString& fileName)
{
    const QString path = service_->importLocalFile(sourcePath, fileName);
    refresh();
    return path;
}

void DownloadsNotifier::retry(const QString& id)
{
    const auto entry = std::find_if(inFlight_.begin(), inFlight_.end(), [&id](const auto& e) { return e.first == id; });
    if (entry == inFlight_.end() || entry->second.status != DownloadStatus::failed || entry->second.remoteUrl.isEmpty()) return;
    // Copied because erasing invalidates the iterator, and the URL and name are still needed for
    // the new download, which gets an id of its own.
    const DownloadItem failed = entry->second;
    inFlight_.erase(entry);
    progress_.remove(id);
    republish();
    // Everything is passed as a parameter because parameters are copied into the coroutine frame.
    // Captures would live in the temporary lambda, which is gone once the first suspension returns
    // here.
    fireAndForget("downloads.retry", [](DownloadsNotifier* self, QString url, QString name) -> Task<void> {
        try {
            co_await self->download(std::move(url), std::move(name));
        } catch (const std::exception&) {
            // The new entry shows the failure.
        }
    }(this, failed.remoteUrl, failed.fileName));
}

// Removes only the entry; a running transfer is not stopped, and its file appears in the list when
// it lands.
void DownloadsNotifier::dismiss(const QString& id)
{
    const auto removed = std::erase_if(inFlight_, [&id](const auto& e) { return e.first == id; });
    if (removed == 0) return;
    progress_.remove(id);
    republish();
}

void DownloadsNotifier::deleteFile(const QString& path)
{
    service_->deleteDownload(path);
    refresh();
}

void DownloadsNotifier::changeDirectory(const QString& path, bool moveFiles)
{
    // Read before setCustomDir, after which this call would return the new folder.
    const QString old = service_->currentDirPath();
    if (moveFiles) service_->migrateFiles(old, path);
    service_->setCustomDir(path);
    refresh();
}

bool DownloadLocateTarget::matches(const QString& id) const
{
    // A seq of 0 is the starting state, in which nothing has been located and no id may match.
    if (seq < 1) return false;
    QString a = id;
    QString b = path;
    // replace changes the copies in place, so "C:\a\b.pdf" equals "C:/a/b.pdf".
    return a.replace(QLatin1Char('\\'), QLatin1Char('/')) == b.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void DownloadLocateNotifier::locate(const QString& path)
{
    if (path.isEmpty()) return;
    setState({path, state().seq + 1});
}

const Provider<QString> downloadsFolderProvider{"downloadsFolder", [](Ref&) { return DownloadsDirService::defaultDownloadDir(); }};

const Provider<std::shared_ptr<DownloadService>> downloadServiceProvider{"downloadService", [](Ref& ref) {
    const QString folder = ref.read(downloadsFolderProvider);
    // The empty Fetch selects the HTTP download. The folder is captured by value, so this service
    // keeps the default resolved when it was built.
    return std::make_shared<DownloadService>(ref.read(preferenceStoreProvider), DownloadService::Fetch{},
                                             [folder] { return folder; });
}};

const NotifierProvider<DownloadsNotifier> downloadsProvider{"downloads", [](Ref& ref) {
    // The callback runs long after this builder returns, so it holds the container rather than
    // ref, and looks both notifiers up at each landing. The container must outlive it.
    ProviderContainer* scope = &ref.container();
    return std::make_shared<DownloadsNotifier>(ref.read(downloadServiceProvider), [scope](const QString& path) {
        scope->read(stickerSuggestionProvider.notifier)->evaluate(path);
        scope->read(downloadsUnseenProvider.notifier)->markLanded();
    });
}};

const Provider<int> downloadingCountProvider{"downloadingCount", [](Ref& ref) {
    int running = 0;
    for (const DownloadItem& item : ref.watch(downloadsProvider))
        if (item.status == DownloadStatus::downloading) ++running;
    return running;
}};

const Provider<QString> downloadDirPathProvider{"downloadDirPath", [](Ref& ref) {
    // Watched only for its changes: changeDirectory ends with a refresh, which makes this provider
    // ask for the folder again.
    ref.watch(downloadsProvider);
    return ref.read(downloadsProvider.notifier)->folder();
}};

const NotifierProvider<DownloadsUnseenNotifier> downloadsUnseenProvider{"downloadsUnseen"};
const NotifierProvider<DownloadLocateNotifier> downloadLocateProvider{"downloadLocate"};
const StateProvider<DownloadCategory> downloadFilterProvider{"downloadFilter", DownloadCategory::all};
