#pragma once
// Reads chat archives back: the preview of an archive file (whose is it, is its format known,
// which chats does it hold), and the restore of chosen chats, which unpacks only what it needs,
// copies each packed medium to a lasting place and hands every message line to a sink that
// stores it like a message from another device.
//
//   ArchivePreview p = co_await previewArchive(ownerId, path);
//   ArchiveImportOutcome out = co_await ArchiveImporter(sink, relocate).importArchive(request);

#include "app/core/db/app_database.h"
#include "app/core/zip/zip_cancel_token.h"
#include "app/features/chat_archive/logic/archive_format.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QSet>

#include <functional>
#include <memory>
#include <stdexcept>

inline constexpr qint64 kArchiveLineLimit = 16 * 1024 * 1024;

struct ArchiveImportOutcome {
    int64_t messages = 0;
    int64_t conversations = 0;
    bool operator==(const ArchiveImportOutcome&) const = default;
};

class ArchiveImportCancelled : public std::runtime_error {
public:
    ArchiveImportCancelled() : std::runtime_error("ArchiveImportCancelled") {}
};

struct ArchiveImportRequest {
    std::shared_ptr<ZipCancelToken> cancel;
    QSet<QString> selected;
    int64_t expected = 0;
    std::function<void(int64_t done, int64_t total)> onProgress;
    QString extractionFolder;
    QString archivePath;
};

// Reads "manifest.json" and, for the owner's archive, "conversations.json" on a worker; each at
// most 16 MiB.
Task<ArchivePreview> previewArchive(QString ownerUserId, QString archivePath);

// A conversation row for the chat unless one exists; an existing row is never changed.
Task<void> ensureChatRow(AppDatabase& db, QString chatId, QString type, QString title, QString avatarUrl);

class ArchiveImporter {
public:
    using MessageSink = std::function<Task<void>(HistorySyncMessage message)>;
    // The file's lasting path, or none when it could not be placed.
    using MediaRelocator = std::function<Task<std::optional<QString>>(QString file, QString chatId, QString fileName)>;

    ArchiveImporter(MessageSink sink, MediaRelocator relocate);

    // Fails with ArchiveImportCancelled or passes the failure on; what the sink stored stays.
    Task<ArchiveImportOutcome> importArchive(ArchiveImportRequest request);

private:
    Task<HistorySyncMessage> relocateMedia(HistorySyncMessage message, QString extractionFolder);

    MessageSink sink_;
    MediaRelocator relocate_;
};
