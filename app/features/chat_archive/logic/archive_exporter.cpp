/*
 * Builds the archive in three phases over one staging folder. The text phase reads each chat,
 * queues its JSON lines on a worker and writes its document. The media phase then fetches the
 * planned files in batches and records which ones came. Packing corrects the lines of chats with
 * missing media, writes the manifest and the conversation list, and hands everything to the
 * zipper. Lines are first written as if every medium will come, so `spans`, `incomplete` and
 * `archived` must agree for the correction to work. Leaving the try block by success or failure
 * removes the staging folder.
 */
#include "app/features/chat_archive/logic/archive_exporter.h"

#include "app/features/history_sync/data/history_sync_rows.h"

#include "app/core/db/message_mapper.h"
#include "app/core/utils/map_bounded.h"
#include "app/features/chat/logic/forwarding/merge_forward.h"
#include "platform/async/worker.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <deque>
#include <memory>

#include <unistd.h>

using json::toQString;
using json::toStd;

// Maps a phase's own count to its stretch of the bar. With 6 of 12 media done, v is 0.5 and the
// result is 0.30 + 0.65 * 0.5 = 0.625.
double ArchiveExportProgress::fraction() const
{
    // A total of 0 gives 0 instead of a division by zero, so an export without media shows 0.30
    // and then jumps to 0.95 when packing starts.
    const double v = total >= 1 ? std::clamp(static_cast<double>(done) / total, 0.0, 1.0) : 0.0;
    switch (phase) {
    case ArchiveExportPhase::text: return 0.30 * v;
    case ArchiveExportPhase::media: return 0.30 + 0.65 * v;
    case ArchiveExportPhase::packing: break;
    }
    return 0.95 + 0.05 * v;
}

namespace {

// Staged files are packed and removed again: written plainly, not flushed to disk one by one.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure too, and the flush makes buffered bytes reach the file
    // here, where an error can still be thrown; the destructor would close the file without
    // reporting one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error("could not write " + QFileInfo(path).fileName().toStdString());
}

// Both forms of a chat travel together because they part later: the messages stay with the
// exporter for the plan and the document, the rows move on to the worker that makes the lines.
struct ChatMessages {
    std::vector<MessageRow> rows; // kept for the chat's lines
    QList<Message> messages;
};

// A chat's rows read and turned into messages on a worker.
Task<ChatMessages> readChatMessages(ArchiveExporter::RowLoader load, QString chatId)
{
    std::vector<MessageRow> rows = co_await load(std::move(chatId));
    if (rows.empty()) co_return ChatMessages{};
    // The lambda is mutable so that the rows can be moved out again after mapping; otherwise the
    // whole chat would be copied once more.
    Task<ChatMessages> mapped = runOnWorker([rows = std::move(rows)]() mutable {
        ChatMessages out;
        out.messages.reserve(static_cast<qsizetype>(rows.size()));
        for (const MessageRow& row : rows) out.messages.append(MessageMapper::fromRow(row));
        out.rows = std::move(rows);
        return out;
    });
    co_return co_await std::move(mapped);
}

// A medium is packed from where the fetcher found it: only what can be read counts as obtained.
bool readableFile(const QString& path)
{
    // Checking here turns an unreadable file into a medium that did not come. Left to the zipper
    // it could count as skipped, and a single skipped file fails the whole export.
    return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

// The oldest chat is awaited once a fifth is queued, which bounds the rows and encoded lines held
// in memory.
constexpr size_t kLinesInFlight = 4;
// Chats asked for beyond the current one: at chat 0 the chats 0, 1 and 2 are requested, at chat 1
// only chat 3 is added.
constexpr int kChatsReadAhead = 2;

// The chat's "messages.jsonl" lines: each row's record, with the media packed for it.
QByteArray archiveLines(const std::vector<MessageRow>& rows, const QHash<QString, Json>& archived)
{
    QByteArray out;
    for (const MessageRow& row : rows) {
        Json record = archiveRecordFromRow(row);
        // Rows are matched by message id. A row without an entry keeps its record just as
        // archiveRecordFromRow made it, which is how a message whose media all failed ends up
        // naming none of them.
        if (const auto it = archived.constFind(row.id); it != archived.constEnd()) {
            // Existing metadata is taken over and only "archived_media" is set in it, so the
            // message's other metadata survives.
            Json meta = record.contains("metadata") ? record["metadata"] : Json::object();
            meta["archived_media"] = *it;
            record["metadata"] = std::move(meta);
        }
        out += QByteArray::fromStdString(record.dump());
        out += '\n';
    }
    return out;
}

// A medium's entry in its message's "archived_media": {position: file name}.
void noteArchivedMedium(QHash<QString, Json>& archived, const ArchiveMediaRef& ref)
{
    // Looking up a new id creates a null value, which is turned into an object before use. Further
    // media of the same message join it: fragments 0 and 2 give {"0": "a.jpg", "2": "b.pdf"}.
    Json& map = archived[ref.messageId];
    if (!map.is_object()) map = Json::object();
    map[std::to_string(ref.fragmentIndex)] = toStd(ref.fileName);
}

// Where one chat's lines are in "messages.jsonl".
struct LinesSpan {
    // The byte range is half open: `from` is the first byte of the chat's lines and `to` the first
    // byte after them, so one span's end is the next one's start.
    QString chatId;
    qint64 from = 0;
    qint64 to = 0;
};

void writeLines(QFile& file, const QByteArray& chunk)
{
    if (file.write(chunk) != chunk.size()) throw std::runtime_error("could not write messages.jsonl");
}

void removeQuietly(const QString& folder)
{
    // An empty path means the current directory to QDir, so without this test an unset folder
    // would have the working directory deleted. The result is ignored so that leftovers never
    // replace the export's own outcome.
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

} // namespace

Json archiveRecordFromRow(const MessageRow& row)
{
    // An archive line keeps "archived_media": the importer places those files itself.
    return historySyncMessageFromRow(row, ArchivedMedia::keep).payload;
}

ArchiveExporter::ArchiveExporter(RowLoader rows, MediaFetcher media, Zipper zipper)
    : rows_(std::move(rows)), media_(std::move(media)), zipper_(std::move(zipper))
{
    // An empty function is replaced here, so exportArchive can call the zipper without testing it.
    if (!zipper_)
        zipper_ = [](QStringList sources, std::vector<ZipPlacedFile> placed, QString outputPath, std::shared_ptr<ZipCancelToken> cancel) {
            return createZip(kZipArchiveLimit, std::move(outputPath), std::move(sources),
                             {.cancel = std::move(cancel), .maxSourceBytes = kZipArchiveLimit, .placed = std::move(placed)});
        };
}

// The request is taken by value and lives in the coroutine's frame, which is why the lambdas below
// may hold it by reference across suspensions. The exporter itself must outlive the task, since
// its loaders are read again after each wait.
Task<ArchiveExportOutcome> ArchiveExporter::exportArchive(ArchiveExportRequest r)
{
    const auto check = [&r] {
        if (r.cancel && r.cancel->cancelled()) throw ArchiveExportCancelled();
    };
    const auto report = [&r](ArchiveExportPhase phase, int done, int total, QString title = {}) {
        if (r.onProgress) r.onProgress({phase, done, total, std::move(title)});
    };
    // A cancel that came before the start ends the export before the staging folder is created.
    check();
    const QDir staging(r.stagingFolder);
    try {
        if (!QDir().mkpath(r.stagingFolder)) throw std::runtime_error("could not create the staging folder");
        const int n = static_cast<int>(r.sources.size());
        std::vector<ArchiveConversationEntry> entries;
        // The media of all chats in plan order, each with its chat id, which later names the
        // folder in the zip and marks the chat as incomplete.
        std::vector<std::pair<QString, ArchiveMediaRef>> pending;
        QStringList documentNames;
        QStringList writtenDocuments; // as named in the staging folder's "chats"
        int64_t messageCount = 0;
        // Each chat's rows are read once: its lines are made on a worker with every planned
        // medium taken as packed, while its document is made here, and a chat whose media do
        // not all come is written again once they are staged. A few chats' lines at most are in
        // flight; they are written in order.
        const QString linesPath = staging.filePath(QStringLiteral("messages.jsonl"));
        QFile lines(linesPath);
        if (!lines.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("could not write messages.jsonl");
        std::vector<LinesSpan> spans;
        std::deque<std::pair<QString, Task<QByteArray>>> encoding;
        // Appends the finished lines of the oldest queued chat and notes their range. The entry is
        // removed last because its chat id is still needed for the span; its task has already been
        // awaited by the caller.
        const auto writeFront = [&lines, &spans, &encoding](QByteArray chunk) {
            const qint64 from = lines.pos();
            writeLines(lines, chunk);
            spans.push_back({encoding.front().first, from, lines.pos()});
            encoding.pop_front();
        };
        // The next chats are read and mapped on workers while this one's document is made: the
        // database reads one while a worker maps the one before.
        std::deque<Task<ChatMessages>> ahead;
        int asked = 0;
        for (int i = 0; i < n; ++i) {
            const ArchiveChatSource& source = r.sources[static_cast<size_t>(i)];
            check();
            report(ArchiveExportPhase::text, i, n, source.title);
            // Requests are queued in source order and one is taken per turn, so the front of
            // `ahead` is the chat of this turn. Skipping a turn without taking its task would pair
            // later chats with the wrong rows.
            for (; asked < n && asked <= i + kChatsReadAhead; ++asked)
                ahead.push_back(readChatMessages(rows_, r.sources[static_cast<size_t>(asked)].chatId));
            Task<ChatMessages> reading = std::move(ahead.front());
            ahead.pop_front();
            ChatMessages read = co_await std::move(reading);
            // An empty chat leaves no lines, document or entry, but it still counts in `n`, for
            // progress and for the manifest's scope.
            if (read.messages.isEmpty()) continue;
            const QList<Message>& messages = read.messages;
            if (auto entry = conversationEntryOf(source.avatarUrl, source.chatId, messages, source.title, source.type))
                entries.push_back(std::move(*entry));
            const std::vector<ArchiveMediaRef> plan = planConversationMedia(messages);
            QHash<QString, Json> planned;
            for (const ArchiveMediaRef& ref : plan) {
                // The same plan feeds both the fetch list and the optimistic map. A medium missing
                // from `pending` would be named in the lines but never fetched.
                pending.emplace_back(source.chatId, ref);
                noteArchivedMedium(planned, ref);
            }
            encoding.emplace_back(source.chatId, runOnWorker([rows = std::move(read.rows), planned = std::move(planned)] {
                                      return archiveLines(rows, planned);
                                  }));
            // Awaiting the front, not whichever task ends first, keeps the file in chat order and
            // the spans in step with it.
            if (encoding.size() > kLinesInFlight) {
                QByteArray chunk = co_await std::move(encoding.front().second);
                writeFront(std::move(chunk));
            }
            if (source.markdown) {
                const ArchiveMarkdownDoc doc = source.markdown(messages, markdownAttachmentNames(plan));
                // Two chats of the same title and last day keep both documents.
                documentNames.append(doc.fileName);
                // The whole list goes through again and the last name is this chat's. The name is
                // also kept in `writtenDocuments`, so packing looks for the file under the name it
                // was written with, whatever a later pass does to the list.
                documentNames = dedupeAttachmentNames(documentNames);
                QDir().mkpath(staging.filePath(QStringLiteral("chats")));
                writeWhole(staging.filePath(QStringLiteral("chats/") + documentNames.last()), doc.text.toUtf8());
                writtenDocuments.append(documentNames.last());
            }
            messageCount += static_cast<int64_t>(messages.size());
        }
        // Up to four chats are still queued when the loop ends; their lines must be on file before
        // the media phase can rely on the spans.
        while (!encoding.empty()) {
            QByteArray chunk = co_await std::move(encoding.front().second);
            writeFront(std::move(chunk));
        }
        // Flushed explicitly because close() reports no error, and the file is read again below or
        // by the zipper.
        if (!lines.flush()) throw std::runtime_error("could not write messages.jsonl");
        lines.close();
        report(ArchiveExportPhase::text, n, n);

        const int p = static_cast<int>(pending.size());
        report(ArchiveExportPhase::media, 0, p);
        QHash<QString, Json> archived; // message id -> {position: file name}
        QSet<QString> incomplete;      // the chats with a medium that did not come
        std::vector<ZipPlacedFile> packed;
        int64_t expired = 0;
        // With 14 media the batches are 0 to 5, 6 to 11 and 12 to 13, and progress shows 6, 12 and
        // 14. A cancel is noticed between batches, so files already being fetched are waited for.
        for (int start = 0; start < p; start += kMediaBatch) {
            check();
            std::vector<std::pair<QString, ArchiveMediaRef>> batch(pending.begin() + start,
                                                                   pending.begin() + std::min(p, start + kMediaBatch));
            MediaFetcher fetch = media_;
            // A lambda coroutine reads its captures from the closure object, not from its own
            // frame, and `item` is a reference. Both `obtain` and `batch` therefore have to live
            // until the await below is over.
            const auto obtain = [fetch](const std::pair<QString, ArchiveMediaRef>& item, int) -> Task<std::optional<QString>> {
                try {
                    std::optional<QString> file = co_await fetch(item.second);
                    if (!file || !readableFile(*file)) co_return std::nullopt;
                    co_return file;
                } catch (const std::exception&) {
                    // One failed fetch costs only that medium. Passed on, the exception would end
                    // the export and throw away everything staged so far.
                    co_return std::nullopt;
                }
            };
            const std::vector<std::optional<QString>> obtained = co_await mapBounded(batch, obtain);
            for (size_t k = 0; k < batch.size(); ++k) {
                // Results are matched to the batch by index. A missing medium is counted and its
                // chat marked, since the lines already written for that chat name a file that will
                // not be in the zip.
                if (!obtained[k]) {
                    ++expired;
                    incomplete.insert(batch[k].first);
                    continue;
                }
                const ArchiveMediaRef& ref = batch[k].second;
                packed.push_back({*obtained[k], QStringLiteral("media/") + batch[k].first + u'/' + ref.fileName});
                noteArchivedMedium(archived, ref);
            }
            report(ArchiveExportPhase::media, std::min(p, start + kMediaBatch), p);
        }
        const auto included = static_cast<int64_t>(packed.size());

        check();
        report(ArchiveExportPhase::packing, 0, 2);
        // If chat A has bytes 0 to 100 and chat B 100 to 250, and only B lacks a medium, A's 100
        // bytes are copied and B's lines are made again. With no medium missing, the first file
        // stays as it is.
        if (!incomplete.isEmpty()) {
            // The chats with a medium left out get their lines again, naming only what is
            // packed; the others' lines are taken over as they are.
            const QString remade = linesPath + QStringLiteral(".part");
            QFile before(linesPath);
            QFile after(remade);
            if (!before.open(QIODevice::ReadOnly) || !after.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("could not write messages.jsonl");
            // `archived` holds only what was packed. It is moved into one constant shared map so
            // that each worker call can read it without a copy; the local map must not be used
            // after this.
            auto media = std::make_shared<const QHash<QString, Json>>(std::move(archived));
            for (const LinesSpan& span : spans) {
                check();
                if (!incomplete.contains(span.chatId)) {
                    if (!before.seek(span.from)) throw std::runtime_error("could not read messages.jsonl");
                    writeLines(after, before.read(span.to - span.from));
                    continue;
                }
                // The rows were moved to the worker in the text phase, so they have to be loaded
                // again.
                std::vector<MessageRow> rows = co_await rows_(span.chatId);
                Task<QByteArray> making = runOnWorker([rows = std::move(rows), media] { return archiveLines(rows, *media); });
                const QByteArray chunk = co_await std::move(making);
                writeLines(after, chunk);
            }
            if (!after.flush()) throw std::runtime_error("could not write messages.jsonl");
            after.close();
            before.close();
            // The old file goes first because QFile::rename does not replace an existing one. Both
            // files are closed by then, and the zipper finds the corrected lines under the usual
            // name.
            if (!QFile::remove(linesPath) || !QFile::rename(remade, linesPath)) throw std::runtime_error("could not write messages.jsonl");
        }

        check();
        ArchiveManifest manifest;
        manifest.appVersion = r.appVersion;
        manifest.ownerUserId = r.ownerUserId;
        manifest.exportedAt = r.exportTime.toMSecsSinceEpoch();
        // Uses the number of requested chats, empty ones included, whereas the conversation count
        // below covers only chats that got an entry.
        manifest.scope = archiveScopeOf(n, r.offered);
        manifest.conversationCount = static_cast<int64_t>(entries.size());
        manifest.messageCount = messageCount;
        for (const ArchiveConversationEntry& e : entries) {
            // Zero means no time known. Entries with times 0, 500 and 300 give 300; a plain
            // minimum would stay at 0.
            if (e.firstEmittedAt > 0 && (manifest.firstEmittedAt == 0 || e.firstEmittedAt < manifest.firstEmittedAt))
                manifest.firstEmittedAt = e.firstEmittedAt;
            manifest.lastEmittedAt = std::max(manifest.lastEmittedAt, e.lastEmittedAt);
        }
        manifest.mediaIncluded = included;
        manifest.mediaExpired = expired;
        writeWhole(staging.filePath(QStringLiteral("manifest.json")), QByteArray::fromStdString(manifest.toJson().dump()));
        writeWhole(staging.filePath(QStringLiteral("conversations.json")), encodeArchiveConversations(entries).toUtf8());

        check();
        report(ArchiveExportPhase::packing, 1, 2);
        // The media are packed from where they lie, the documents after them from the staging folder.
        QStringList zipSources;
        // These three are handed over as plain sources; media and documents carry their path
        // inside the zip with them.
        for (const char* name : {"manifest.json", "messages.jsonl", "conversations.json"})
            zipSources << staging.filePath(QString::fromLatin1(name));
        for (const QString& name : std::as_const(writtenDocuments))
            packed.push_back({staging.filePath(QStringLiteral("chats/") + name), QStringLiteral("chats/") + name});
        ZipResult zipped;
        try {
            zipped = co_await zipper_(zipSources, std::move(packed), r.outputPath, r.cancel);
        } catch (const ZipCancelledException&) {
            // Translated so that callers meet one cancel exception, whichever step was
            // interrupted.
            throw ArchiveExportCancelled();
        }
        // A file left out would be an archive without its messages or its counted media.
        if (zipped.skipped > 0) {
            QFile::remove(zipped.outputPath);
            throw std::runtime_error(QStringLiteral("the archive is incomplete: %1 files could not be packed").arg(zipped.skipped).toStdString());
        }
        report(ArchiveExportPhase::packing, 2, 2);
        removeQuietly(r.stagingFolder);
        co_return ArchiveExportOutcome{zipped.outputPath, manifest};
    } catch (...) {
        // The open files are locals of the try block and already closed when this runs, so none of
        // them is held while the folder is removed. The original exception then goes on unchanged.
        removeQuietly(r.stagingFolder);
        throw;
    }
}
