#pragma once
// Copying an attachment to the clipboard as a file under its own name: the saved copy, the
// local file or the opened-file cache's copy, staged under the attachment's name when its own
// name differs. Copies run one after another, so a later one's clean-up never deletes the
// file an earlier one is putting on the clipboard.
//
//   bool ok = co_await clipboard.copy({.fileName = "c.txt", .url = url}, [] { showPreparing(); });

#include "app/core/files/open_file_cache.h"

#ifndef Q_MOC_RUN
#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#endif

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct ClipboardCopyRequest {
    std::optional<QString> downloadedCopy;
    std::optional<QString> fileName;
    std::optional<QString> localPath;
    std::optional<QString> url;
};

class AttachmentClipboard {
public:
    static constexpr int kPreparingDelayMs = 450;
    using FilesWriter = std::function<Task<bool>(QStringList paths)>;

    // tempDir: where "clipboard_files" lives; writer: the platform's file-list clipboard.
    AttachmentClipboard(std::shared_ptr<OpenFileCache> cache, QString tempDir, FilesWriter writer);

    // True once the file list is on the clipboard; onPreparing runs when the file is not ready
    // after 450 ms. Never throws.
    Task<bool> copy(ClipboardCopyRequest request, std::function<void()> onPreparing = {});
    // The path the clipboard would get; none when there is no file.
    Task<std::optional<QString>> resolvePath(ClipboardCopyRequest request);

private:
    Task<bool> copyNow(ClipboardCopyRequest request, std::shared_ptr<bool> resolved);

    std::shared_ptr<OpenFileCache> cache_;
    QString tempDir_;
    FilesWriter writer_;
    SerialChain chain_;
};
