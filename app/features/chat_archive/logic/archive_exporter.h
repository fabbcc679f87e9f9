#pragma once
// Writes a chat archive: reads each conversation's rows, writes its Markdown document, obtains
// its media six at a time, streams "messages.jsonl", writes the manifest and the conversation
// list into a staging folder and has the zip writer pack those with the media from where they lie. Reading rows and obtaining media
// are handed in by the caller; progress runs in three phases on one bar.
//
//   ArchiveExporter exporter(loadRows, fetchMedia);
//   ArchiveExportOutcome out = co_await exporter.exportArchive(request);

#include "app/core/db/tables/message_tables.h"
#include "app/core/zip/zip_writer.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QDateTime>
#include <QHash>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

struct ArchiveMarkdownDoc {
    QString fileName;
    QString text;
};

struct ArchiveChatSource {
    QString chatId;
    QString type;
    QString title;
    QString avatarUrl;
    QString documentTitle;
    // The conversation's messages and the attachment names by message id to the document.
    std::function<ArchiveMarkdownDoc(const QList<Message>&, const QHash<QString, QStringList>&)> markdown;
};

enum class ArchiveExportPhase { text, media, packing };

struct ArchiveExportProgress {
    ArchiveExportPhase phase = ArchiveExportPhase::text;
    int done = 0;
    int total = 0;
    QString title; // the conversation being read, first pass only
    // 0..0.30 reading, 0.30..0.95 media, 0.95..1.0 packing.
    double fraction() const;
};

struct ArchiveExportOutcome {
    QString zipPath;
    ArchiveManifest manifest;
};

class ArchiveExportCancelled : public std::runtime_error {
public:
    ArchiveExportCancelled() : std::runtime_error("ArchiveExportCancelled") {}
};

struct ArchiveExportRequest {
    QString appVersion;
    std::shared_ptr<ZipCancelToken> cancel;
    std::vector<ArchiveChatSource> sources;
    QDateTime exportTime;
    std::function<void(const ArchiveExportProgress&)> onProgress;
    QString outputPath;
    QString ownerUserId;
    int offered = 0;
    QString stagingFolder;
};

// One stored row as a "messages.jsonl" record, keys in the history-transit order.
Json archiveRecordFromRow(const MessageRow& row);

class ArchiveExporter {
public:
    using RowLoader = std::function<Task<std::vector<MessageRow>>(QString chatId)>;
    // A readable local copy of the medium, or none when it cannot be had.
    using MediaFetcher = std::function<Task<std::optional<QString>>(ArchiveMediaRef ref)>;
    using Zipper = std::function<Task<ZipResult>(QStringList sources, std::vector<ZipPlacedFile> placed, QString outputPath,
                                                 std::shared_ptr<ZipCancelToken> cancel)>;

    static constexpr int kMediaBatch = 6;

    // Without a zipper, createZip with both limits at 2^62.
    ArchiveExporter(RowLoader rows, MediaFetcher media, Zipper zipper = {});

    // Fails with ArchiveExportCancelled, or passes the failure on; the staging folder is gone
    // afterwards either way.
    Task<ArchiveExportOutcome> exportArchive(ArchiveExportRequest request);

private:
    RowLoader rows_;
    MediaFetcher media_;
    Zipper zipper_;
};
