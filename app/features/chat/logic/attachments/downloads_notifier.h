#pragma once
// The downloads list of this run: files fetched into the downloads folder by name, each with
// its status, so that pages can tell whether an attachment was saved before and reveal it.
//
//   co_await scope.read(downloadsProvider.notifier)->download(url, name);
//   std::optional<QString> saved = downloadedCopyPath(scope.read(downloadsProvider), url, name);

#include "app/features/chat/logic/attachments/attachment_files.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

// A download name that would leave the downloads folder.
class DownloadNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DownloadsNotifier : public StateNotifier<std::vector<DownloadItem>> {
public:
    // fetch writes url to the path; the default is the plain one-request download.
    using Fetch = std::function<Task<void>(QString url, QString path)>;
    DownloadsNotifier(QString folder, Fetch fetch = {});

    const QString& folder() const { return folder_; }
    // folder/fileName, or the first free " (n)" name beside it.
    QString freePath(const QString& fileName) const;
    // Saves url as folder/fileName (a free name " (n)" when taken) and returns the path.
    // Throws DownloadNameError before anything is written for a name that is not a plain file
    // name, and the fetch's failure after marking the item failed.
    Task<QString> download(QString url, QString fileName);
    // Copies a local file in as folder/fileName (a free name " (n)" when taken), listed as
    // completed; gives the new path. Throws DownloadNameError or std::runtime_error.
    Task<QString> importFile(QString sourcePath, QString fileName);

private:
    void replaceItem(const DownloadItem& item);

    QString folder_;
    Fetch fetch_;
};

// The folder downloads go to: the user's downloads location unless overridden.
extern const Provider<QString> downloadsFolderProvider;
extern const NotifierProvider<DownloadsNotifier> downloadsProvider;
