/*
 * Saves files into one downloads folder and records them in the notifier's list. download and
 * importFile begin alike: the name is checked, the folder made and a free path chosen. Then one
 * awaits the fetch given at construction and the other copies a local file. Entries go through
 * replaceItem, which publishes a whole new list; a download is listed as downloading before it
 * ends as completed or failed, while an import is listed only once it is done.
 */
#include "app/features/chat/logic/attachments/downloads_notifier.h"

#include "app/core/network/download/segmented_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

DownloadsNotifier::DownloadsNotifier(QString folder, Fetch fetch)
    : StateNotifier(std::vector<DownloadItem>{}), folder_(std::move(folder)), fetch_(std::move(fetch))
{
    // An empty fetch is filled in here, so download can call fetch_ without a check.
    if (!fetch_)
        fetch_ = [](QString url, QString path) -> Task<void> { co_await downloadToPath(std::move(url), std::move(path), {}, std::nullopt); };
}

QString DownloadsNotifier::freePath(const QString& fileName) const
{
    const QDir dir(folder_);
    QString candidate = dir.filePath(fileName);
    const QFileInfo info(fileName);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // The number goes before the last suffix only: when taken, "report.pdf" becomes "report
    // (1).pdf" and "a.tar.gz" becomes "a.tar (1).gz".
    for (int n = 1; QFileInfo::exists(candidate); ++n) candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
    return candidate;
}

void DownloadsNotifier::replaceItem(const DownloadItem& item)
{
    std::vector<DownloadItem> items = state();
    bool found = false;
    for (DownloadItem& existing : items)
        if (existing.fileName == item.fileName && existing.url == item.url && existing.status == DownloadStatus::downloading) {
            existing = item;
            found = true;
        }
    if (!found) items.push_back(item);
    setState(std::move(items));
}

Task<QString> DownloadsNotifier::download(QString url, QString fileName)
{
    if (!downloadNameStaysInFolder(fileName)) throw DownloadNameError("The file name leaves the downloads folder: " + fileName.toStdString());
    QDir().mkpath(folder_);
    const QString path = freePath(fileName);
    // The resolved path must still sit directly in the folder.
    if (QFileInfo(path).absolutePath() != QFileInfo(folder_).absoluteFilePath())
        throw DownloadNameError("The file name leaves the downloads folder: " + fileName.toStdString());
    // fileName keeps the requested name even when localPath got a " (n)"; replaceItem relies on it
    // and the url to find this entry again.
    DownloadItem item{.url = url, .fileName = fileName, .localPath = path};
    replaceItem(item);
    try {
        auto fetch = fetch_(url, path);
        co_await std::move(fetch);
    } catch (...) {
        // The entry is marked failed before the rethrow, so the list is already up to date when
        // the caller sees the exception.
        item.status = DownloadStatus::failed;
        replaceItem(item);
        throw;
    }
    item.status = DownloadStatus::completed;
    replaceItem(item);
    co_return path;
}

Task<QString> DownloadsNotifier::importFile(QString sourcePath, QString fileName)
{
    if (!downloadNameStaysInFolder(fileName)) throw DownloadNameError("The file name leaves the downloads folder: " + fileName.toStdString());
    QDir().mkpath(folder_);
    const QString path = freePath(fileName);
    if (!QFile::copy(sourcePath, path)) throw std::runtime_error("could not copy " + fileName.toStdString() + " into the downloads folder");
    // Listed under the final name, "a (1).txt" when "a.txt" was taken, unlike download, which
    // lists the requested one. Since the copy came first, a failed import leaves no entry.
    replaceItem(DownloadItem{.url = {}, .fileName = QFileInfo(path).fileName(), .localPath = path, .status = DownloadStatus::completed,
                             .received = QFileInfo(path).size(), .total = QFileInfo(path).size()});
    co_return path;
}

const Provider<QString> downloadsFolderProvider{"downloadsFolder", [](Ref&) {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}};

const NotifierProvider<DownloadsNotifier> downloadsProvider{
    "downloads", [](Ref& ref) { return std::make_shared<DownloadsNotifier>(ref.read(downloadsFolderProvider)); }};
