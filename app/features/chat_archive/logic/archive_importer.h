#pragma once
// Reads chat archives back: the preview of an archive file (whose is it, is its format known,
// which chats does it hold), and the restore of chosen chats, which unpacks only what it needs,
// copies each packed medium to a lasting place and hands every message line to a sink that
// adds it like a message from another device unless it is stored already. The message file is
// read on a worker, a batch of lines at a time.
//
//   ArchivePreview p = co_await previewArchive(ownerId, path);
//   ArchiveImportOutcome out = co_await ArchiveImporter(sink, relocate).importArchive(request);

#include "app/core/db/app_database.h"
#include "app/core/zip/zip_cancel_token.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat_archive/logic/archive_format.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QSet>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

inline constexpr qint64 kArchiveLineLimit = 16 * 1024 * 1024;

struct ArchiveImportOutcome {
    int64_t messages = 0; // lines of the chosen chats handed to the sink
    int64_t conversations = 0;
    int64_t skipped = 0;      // of those, already stored here and left as they were
    int64_t damagedMedia = 0; // attachments left out: their entries fail their CRC or do not unpack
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
    using MessageSink = std::function<Task<ChatMessageRepository::Added>(HistorySyncMessage message)>;
    // A batch of lines at once, in one transaction (added[i] is messages[i]'s; a shorter answer
    // with `stoppedBy` ends the restore after the ones it handled).
    using BatchSink = std::function<Task<ChatMessageRepository::AddedMany>(std::vector<HistorySyncMessage> messages)>;
    // The file's lasting path, or none when it could not be placed.
    using MediaRelocator = std::function<Task<std::optional<QString>>(QString file, QString chatId, QString fileName)>;

    ArchiveImporter(MessageSink sink, MediaRelocator relocate);
    ArchiveImporter(BatchSink sink, MediaRelocator relocate);

    // Fails with ArchiveImportCancelled or passes the failure on (a damaged "messages.jsonl"
    // before anything is stored); what the sink stored stays.
    Task<ArchiveImportOutcome> importArchive(ArchiveImportRequest request);

private:
    // placed: the paths the relocator gave, for taking them back when the message is not stored.
    Task<HistorySyncMessage> relocateMedia(HistorySyncMessage message, QString extractionFolder, QStringList* placed);
    Task<void> storeOneByOne(std::vector<HistorySyncMessage> records, const ArchiveImportRequest& r, ArchiveImportOutcome& outcome,
                             QSet<QString>& seen);
    Task<void> storeBatch(std::vector<HistorySyncMessage> records, const ArchiveImportRequest& r, ArchiveImportOutcome& outcome,
                          QSet<QString>& seen);

    MessageSink sink_;
    BatchSink batchSink_;
    MediaRelocator relocate_;
};
