/*
 * Previews an archive and restores its chosen chats. A restore unpacks the message file and the
 * chosen chats' media, then reads the lines on a worker in growing batches, each read while the
 * one before is stored. Before a message goes to the sink, its unpacked media are moved to their
 * final place and its metadata is rewritten to name them. Copies placed for a message that was not
 * newly added are deleted again. Messages already stored stay when a later step fails or is
 * cancelled; only the extraction folder is cleared.
 */
#include "app/features/chat_archive/logic/archive_importer.h"

#include "app/core/zip/zip_reader.h"
#include "app/core/zip/zip_writer.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "platform/async/worker.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

using json::toQString;
using json::toStd;

namespace {

constexpr Logger kImportLog{"chat_archive.import"};

const QString kMessagesEntry = QStringLiteral("messages.jsonl");

// What one trip to the worker reads: up to so many records, or lines of this many bytes. The
// first two trips take 256 records, so the first progress shows soon; then each takes twice the
// one before, up to 1,024: every batch is one commit, and a commit waits for the disk.
constexpr size_t kFirstBatchRecords = 256;
// The trips ask for 256, 256, 512, 1,024 and then 1,024 records each.
constexpr size_t kBatchRecordsAtMost = 1024;
// Counts the lines of chats that were not chosen too, so a trip ends in reasonable time even when
// hardly any line is wanted. The limit is tested after a whole line, so one long line can exceed
// it.
constexpr qint64 kBatchBytes = 4 * 1024 * 1024;
constexpr qint64 kReadChunk = 64 * 1024;

// Accepts only what can be a single path segment, because ids and names from the archive are
// joined into a file path: "photo.jpg" passes, "../photo.jpg" and "a/b" do not.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

void dropExtractionFolder(const QString& folder)
{
    // QDir takes an empty path as the current directory, which must not be deleted.
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

// `next` has a meaning only while `end` is false; it is always the first byte of a line.
struct RecordBatch {
    std::vector<HistorySyncMessage> records; // of the chosen chats, in file order
    qint64 next = 0;                         // where the next batch starts
    bool end = false;
};

// A type of its own, so that the handler in readRecordBatch holds back only bad content. A failed
// read of the file goes up at once, even when records were already collected.
struct BadLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The records of the chosen chats from the line at `from` on; blocking, for the worker. A line
// grows only as long as it is (no room for the longest one is taken for each). A bad line
// fails the batch that begins with it: the records before it are handed over first.
RecordBatch readRecordBatch(const QString& path, qint64 from, size_t most, const QSet<QString>& chosen, const std::atomic<bool>& stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) throw std::runtime_error("could not read messages.jsonl");
    RecordBatch batch;
    QByteArray line;
    qint64 lineStart = from;
    qint64 chunkStart = from;
    qint64 bytes = 0;
    // Decodes the collected line and empties the buffer for the next one. Text that is not UTF-8
    // is an error, while a line that decodes to no record, or to a chat not chosen, is passed over
    // silently.
    const auto take = [&] {
        // A fresh stateless decoder per line reports a character cut off at the line's end as an
        // error instead of waiting for more bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(line);
        if (utf8.hasError()) throw BadLine("a message line of the archive is not UTF-8 text");
        bytes += line.size();
        line.truncate(0);
        std::optional<HistorySyncMessage> record = decodeArchiveRecordLine(text);
        if (record && chosen.contains(toQString(record->payload.value("chat_id", std::string()))))
            batch.records.push_back(std::move(*record));
    };
    try {
        while (true) {
            const QByteArray chunk = file.read(kReadChunk);
            if (chunk.isEmpty()) {
                // An empty read means either the end or a failure; only atEnd() tells them apart,
                // and taking a failure for the end would drop the remaining messages unnoticed.
                if (!file.atEnd()) throw std::runtime_error("could not read messages.jsonl");
                break;
            }
            qsizetype at = 0;
            while (at < chunk.size()) {
                const char* start = chunk.constData() + at;
                const auto* newline = static_cast<const char*>(std::memchr(start, '\n', size_t(chunk.size() - at)));
                const qsizetype length = newline ? newline - start : chunk.size() - at;
                // Tested before the append, so the buffer never grows past the limit. A line may
                // span many chunks and is put together here piece by piece.
                if (line.size() + length > kArchiveLineLimit) throw BadLine("a message line of the archive is longer than 16 MiB");
                line.append(start, length);
                at += length;
                if (!newline) break;
                ++at;
                take();
                // An offset in the whole file: with the chunk starting at 65,536 and the newline
                // at index 99, `at` is 100 and the next line starts at 65,636.
                lineStart = chunkStart + at;
                // Left only after a complete line, so the next trip can start cleanly at `next`.
                // After a cancel the short batch is harmless, as the importer checks its token
                // before storing a record.
                if (stop.load() || batch.records.size() >= most || bytes >= kBatchBytes) {
                    batch.next = lineStart;
                    return batch;
                }
            }
            chunkStart += chunk.size();
        }
        // If this line is bad, `lineStart` still points at it, so the rule for bad lines holds for
        // the last one as well.
        if (!line.isEmpty()) take(); // the last line may lack its "\n"
    } catch (const BadLine&) {
        // With ten good records before a bad line, this trip returns the ten and points `next` at
        // the bad line. The following trip then starts there, has no records and throws, after the
        // ten were handed over for storing.
        if (batch.records.empty()) throw;
        batch.next = lineStart;
        return batch;
    }
    batch.end = true;
    return batch;
}

} // namespace

Task<ArchivePreview> previewArchive(QString ownerUserId, QString archivePath)
{
    // The paths are captured by value because the lambda runs on another thread.
    auto read = [ownerUserId, archivePath] {
        const std::optional<QString> manifest = readZipEntryAsString(archivePath, QStringLiteral("manifest.json"));
        // The manifest is judged alone first; the conversation list is read only when the manifest
        // is accepted.
        ArchivePreview preview = decideArchivePreview(ownerUserId, manifest, std::nullopt);
        if (preview.status != ArchivePreviewStatus::ok) return preview;
        return decideArchivePreview(ownerUserId, manifest, readZipEntryAsString(archivePath, QStringLiteral("conversations.json")));
    };
    co_return co_await runOnWorker(std::move(read));
}

// Makes sure a chat has a row. With insertOrIgnore an existing row keeps its title, avatar and
// time.
Task<void> ensureChatRow(AppDatabase& db, QString chatId, QString type, QString title, QString avatarUrl)
{
    ChatsCompanion row;
    row.chatId = chatId;
    row.type = type;
    row.title = title;
    row.avatarUrl = avatarUrl;
    row.cachedAt = Clock::current().nowMs();
    co_await db.chats().insert(row, sqltable::InsertMode::insertOrIgnore);
}

// Each constructor sets one of the two sinks, and importArchive chooses its way of storing by
// whether the batch sink is set.
ArchiveImporter::ArchiveImporter(MessageSink sink, MediaRelocator relocate) : sink_(std::move(sink)), relocate_(std::move(relocate)) {}

ArchiveImporter::ArchiveImporter(BatchSink sink, MediaRelocator relocate)
    : batchSink_(std::move(sink)), relocate_(std::move(relocate))
{
}

// Returns the message with "archived_media" naming the final copies instead of archive file names.
// Each copy made is appended to `placed`, which must outlive the await, so that the caller can
// delete the copies if the message is not stored.
Task<HistorySyncMessage> ArchiveImporter::relocateMedia(HistorySyncMessage message, QString extractionFolder, QStringList* placed)
{
    Json& payload = message.payload;
    const auto meta = payload.find("metadata");
    if (meta == payload.end() || !meta->is_object()) co_return message;
    const auto archived = meta->find("archived_media");
    if (archived == meta->end() || !archived->is_object() || archived->empty()) co_return message;
    const QString chatId = toQString(payload.value("chat_id", std::string()));
    Json relocated = Json::object();
    for (const auto& [position, value] : archived->items()) {
        // A chat id that is no plain name loses all its media here, but the message itself is
        // still restored.
        if (!value.is_string() || !isPlainName(chatId)) continue;
        const QString name = toQString(value.get<std::string>());
        if (!isPlainName(name)) continue;
        const QString file = QDir(extractionFolder).filePath(QStringLiteral("media/") + chatId + u'/' + name);
        // The file is absent when its entry was damaged and removed after unpacking, or was not in
        // the archive.
        if (!QFileInfo(file).isFile()) continue;
        // Landed under a name that shows what it is: no line breaks, no reversed extension.
        const std::optional<QString> path = co_await relocate_(file, chatId, archiveSafeFileName(name));
        if (!path || path->isEmpty()) continue;
        // The position stays the key, so the remaining media keep their places: {"0": "a.jpg",
        // "1": "b.jpg"} without b.jpg becomes {"0": path of a}.
        relocated[position] = toStd(*path);
        placed->append(*path);
    }
    // Worked on as a copy, because `meta` and `archived` point into the payload that is changed
    // below.
    Json newMeta = *meta;
    // No empty shells are left: the key goes when no medium was placed, and "metadata" goes when
    // nothing else was in it.
    if (relocated.empty()) newMeta.erase("archived_media");
    else newMeta["archived_media"] = std::move(relocated);
    if (newMeta.empty()) payload.erase("metadata");
    else payload["metadata"] = std::move(newMeta);
    co_return message;
}

Task<void> ArchiveImporter::storeOneByOne(std::vector<HistorySyncMessage> records, const ArchiveImportRequest& r,
                                          ArchiveImportOutcome& outcome, QSet<QString>& seen)
{
    for (HistorySyncMessage& record : records) {
        if (r.cancel && r.cancel->cancelled()) throw ArchiveImportCancelled();
        // Read before the record is moved into relocateMedia.
        const QString chatId = toQString(record.payload.value("chat_id", std::string()));
        QStringList placed;
        HistorySyncMessage relocated = co_await relocateMedia(std::move(record), r.extractionFolder, &placed);
        const ChatMessageRepository::Added added = co_await sink_(std::move(relocated));
        if (added != ChatMessageRepository::Added::added)
            for (const QString& copy : std::as_const(placed)) QFile::remove(copy); // no stored message names it
        // A message that was already there counts as skipped and also as handled, so running the
        // same restore again still brings progress up to the expected number.
        if (added == ChatMessageRepository::Added::alreadyStored) ++outcome.skipped;
        seen.insert(chatId);
        ++outcome.messages;
        if (r.onProgress) r.onProgress(outcome.messages, r.expected);
    }
}

Task<void> ArchiveImporter::storeBatch(std::vector<HistorySyncMessage> records, const ArchiveImportRequest& r,
                                       ArchiveImportOutcome& outcome, QSet<QString>& seen)
{
    std::vector<QString> chats;
    std::vector<QStringList> placed;
    chats.reserve(records.size());
    placed.reserve(records.size());
    ChatMessageRepository::AddedMany stored;
    try {
        for (HistorySyncMessage& record : records) {
            if (r.cancel && r.cancel->cancelled()) throw ArchiveImportCancelled();
            chats.push_back(toQString(record.payload.value("chat_id", std::string())));
            // The list is added before the move starts, so copies placed for a record that fails
            // halfway are already known to the handler below.
            placed.emplace_back();
            record = co_await relocateMedia(std::move(record), r.extractionFolder, &placed.back());
        }
        if (r.cancel && r.cancel->cancelled()) throw ArchiveImportCancelled();
        stored = co_await batchSink_(std::move(records));
    } catch (...) {
        // Nothing of the batch is stored: no message names the copies placed for it.
        for (const QStringList& copies : placed)
            for (const QString& copy : copies) QFile::remove(copy);
        throw;
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        // The sink may have stopped early. With 256 records and 100 results, records 100 to 255
        // lose their copies and are not counted.
        const bool handled = i < stored.added.size();
        if (!handled || stored.added[i] != ChatMessageRepository::Added::added)
            for (const QString& copy : std::as_const(placed[i])) QFile::remove(copy);
        if (!handled) continue;
        if (stored.added[i] == ChatMessageRepository::Added::alreadyStored) ++outcome.skipped;
        seen.insert(chats[i]);
        ++outcome.messages;
    }
    // One report per batch, and none for an empty one, such as the last trip when the batch before
    // ended exactly at the end of the file.
    if (r.onProgress && !stored.added.empty()) r.onProgress(outcome.messages, r.expected);
    // Thrown only now, so that leftover copies are gone and the stored part has been reported
    // before the import fails.
    if (stored.stoppedBy) std::rethrow_exception(stored.stoppedBy);
}

Task<ArchiveImportOutcome> ArchiveImporter::importArchive(ArchiveImportRequest r)
{
    const auto check = [&r] {
        if (r.cancel && r.cancel->cancelled()) throw ArchiveImportCancelled();
    };
    check();
    // The worker reading lines sees a cancel through this flag; the token is the UI thread's.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (r.cancel) r.cancel->addListener([stop] { stop->store(true); });
    try {
        if (!QDir().mkpath(r.extractionFolder)) throw std::runtime_error("could not create the extraction folder");
        QStringList wanted{kMessagesEntry};
        // The closing slash limits the name to one chat's folder: "media/1/" is no prefix of
        // "media/12/a.jpg".
        for (const QString& id : std::as_const(r.selected)) wanted << QStringLiteral("media/") + id + u'/';
        UnzipResult unzipped;
        try {
            unzipped = co_await extractZip(r.cancel, wanted, r.extractionFolder, r.archivePath);
        } catch (const ZipCancelledException&) {
            throw ArchiveImportCancelled();
        }
        check();
        ArchiveImportOutcome outcome;
        for (const QString& name : std::as_const(unzipped.skippedEntries)) {
            // Without the message file there is nothing to restore, so its damage is fatal. A
            // damaged medium is only counted, and its message is restored without it.
            if (name == kMessagesEntry) throw std::runtime_error("the archive is damaged: its messages cannot be unpacked");
            // What was written before the damage showed is no attachment of the user's.
            if (const std::optional<QString> part = safeExtractPath(name, r.extractionFolder)) QFile::remove(*part);
            kImportLog.w("damaged archive entry left out: " + name.toStdString());
            ++outcome.damagedMedia;
        }
        const QString lines = QDir(r.extractionFolder).filePath(kMessagesEntry);
        // An archive without a message file is no error: the outcome has no messages, just the
        // count of damaged media.
        if (!QFileInfo(lines).isFile()) {
            dropExtractionFolder(r.extractionFolder);
            co_return outcome;
        }
        QSet<QString> seen;
        const QSet<QString> chosen = r.selected;
        size_t most = kFirstBatchRecords;
        const auto readFrom = [lines, chosen, stop](qint64 offset, size_t records) {
            return runOnWorker([lines, offset, records, chosen, stop] { return readRecordBatch(lines, offset, records, chosen, *stop); });
        };
        // The next batch is read while this one is stored.
        Task<RecordBatch> reading = readFrom(0, most);
        // `end` is kept before the records are moved away, and the next read starts before storing
        // so the two overlap. The size first doubles in the second turn, for the third trip.
        for (bool end = false, first = true; !end; first = false) {
            check();
            RecordBatch batch = co_await std::move(reading);
            end = batch.end;
            if (!first) most = std::min(most * 2, kBatchRecordsAtMost);
            if (!end) reading = readFrom(batch.next, most);
            if (batchSink_) co_await storeBatch(std::move(batch.records), r, outcome, seen);
            else co_await storeOneByOne(std::move(batch.records), r, outcome, seen);
        }
        // Distinct chats with at least one handled message, including those whose messages were
        // all stored before.
        outcome.conversations = seen.size();
        dropExtractionFolder(r.extractionFolder);
        co_return outcome;
    } catch (...) {
        // Only unpacked files are removed here. Batches already stored are not undone, and a later
        // restore counts their messages as skipped.
        dropExtractionFolder(r.extractionFolder);
        throw;
    }
}
