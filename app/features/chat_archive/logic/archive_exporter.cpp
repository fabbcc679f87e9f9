/*
 * Builds a chat archive in a staging folder and packs it into one zip. The first pass over the
 * conversations writes their documents and collects the media to fetch; the media are then copied
 * in batches, and a second pass writes the message records, which can by then name the files that
 * were really obtained. The manifest and conversation list follow, since they need the final
 * counts. Cancellation is polled between steps, and failures inside the staged work remove the
 * staging folder before they reach the caller.
 */
#include "app/features/chat_archive/logic/archive_exporter.h"

#include "app/features/history_sync/data/history_sync_rows.h"

#include "app/core/db/message_mapper.h"
#include "app/core/utils/map_bounded.h"
#include "app/features/chat/logic/forwarding/merge_forward.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

using json::toQString;
using json::toStd;

double ArchiveExportProgress::fraction() const
{
    // A total of 0 gives 0 rather than a division by zero, and the clamp keeps each phase inside
    // its own stretch of the bar. With 6 of 12 media done the result is 0.30 + 0.65 * 0.5 = 0.625;
    // packing at 1 of 2 gives 0.975.
    const double v = total >= 1 ? std::clamp(static_cast<double>(done) / total, 0.0, 1.0) : 0.0;
    switch (phase) {
    case ArchiveExportPhase::text: return 0.30 * v;
    case ArchiveExportPhase::media: return 0.30 + 0.65 * v;
    case ArchiveExportPhase::packing: break;
    }
    return 0.95 + 0.05 * v;
}

namespace {

void writeWhole(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or short
    // write leaves no half-written file under the final name.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error("could not write " + QFileInfo(path).fileName().toStdString());
}

// A staging copy is packed and removed again: it needs no durability, so it is a plain copy
// instead of QFile::copy's temporary file, flush and rename for each medium.
bool copyForPacking(const QString& from, const QString& to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    constexpr qint64 kChunk = 256 * 1024;
    for (;;) {
        const QByteArray chunk = in.read(kChunk);
        // An empty chunk means either the end of the file or a read error; the checks after the
        // loop tell them apart.
        if (chunk.isEmpty()) break;
        if (out.write(chunk) != chunk.size()) break;
    }
    // Buffered bytes may fail only when flushed, so the flush is part of the verdict. A partial
    // copy is deleted below, or it would be packed with the media folder although it was counted
    // as missing.
    const bool whole = in.atEnd() && in.error() == QFileDevice::NoError && out.error() == QFileDevice::NoError && out.flush();
    out.close();
    if (!whole) QFile::remove(to);
    return whole;
}

void removeQuietly(const QString& folder)
{
    // An empty path makes QDir stand for the current directory, which would then be deleted with
    // all its contents.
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
    if (!zipper_)
        zipper_ = [](QStringList sources, QString outputPath, std::shared_ptr<ZipCancelToken> cancel) {
            return createZip(kZipArchiveLimit, std::move(outputPath), std::move(sources),
                             {.cancel = std::move(cancel), .maxSourceBytes = kZipArchiveLimit});
        };
}

// The request is taken by value so that it lives in the coroutine across its suspensions; check
// and report refer to that copy. The exporter itself must outlive the task, because its loaders
// are used after suspensions too.
Task<ArchiveExportOutcome> ArchiveExporter::exportArchive(ArchiveExportRequest r)
{
    const auto check = [&r] {
        if (r.cancel && r.cancel->cancelled()) throw ArchiveExportCancelled();
    };
    const auto report = [&r](ArchiveExportPhase phase, int done, int total, QString title = {}) {
        if (r.onProgress) r.onProgress({phase, done, total, std::move(title)});
    };
    // A cancel that is already set ends the export here, before the staging folder is created.
    check();
    const QDir staging(r.stagingFolder);
    try {
        if (!QDir().mkpath(r.stagingFolder)) throw std::runtime_error("could not create the staging folder");
        const int n = static_cast<int>(r.sources.size());
        std::vector<ArchiveConversationEntry> entries;
        std::vector<std::pair<QString, ArchiveMediaRef>> pending;
        QStringList documentNames;
        int64_t messageCount = 0;
        for (int i = 0; i < n; ++i) {
            const ArchiveChatSource& source = r.sources[static_cast<size_t>(i)];
            check();
            report(ArchiveExportPhase::text, i, n, source.title);
            const std::vector<MessageRow> rows = co_await rows_(source.chatId);
            // An empty conversation gets no entry, document or message count, though it still
            // counts in n for the progress and the scope.
            if (rows.empty()) continue;
            QList<Message> messages;
            messages.reserve(static_cast<qsizetype>(rows.size()));
            for (const MessageRow& row : rows) messages.append(MessageMapper::fromRow(row));
            if (auto entry = conversationEntryOf(source.avatarUrl, source.chatId, messages, source.title, source.type))
                entries.push_back(std::move(*entry));
            const std::vector<ArchiveMediaRef> plan = planConversationMedia(messages);
            // The chat id travels with each medium because it names the folder under "media/" that
            // receives the copy.
            for (const ArchiveMediaRef& ref : plan) pending.emplace_back(source.chatId, ref);
            if (source.markdown) {
                const ArchiveMarkdownDoc doc = source.markdown(messages, markdownAttachmentNames(plan));
                // Two chats of the same title and last day keep both documents.
                documentNames.append(doc.fileName);
                // The new name goes in last and the whole list is deduplicated, so last() is the
                // name to use for this document.
                documentNames = dedupeAttachmentNames(documentNames);
                QDir().mkpath(staging.filePath(QStringLiteral("chats")));
                writeWhole(staging.filePath(QStringLiteral("chats/") + documentNames.last()), doc.text.toUtf8());
            }
            messageCount += static_cast<int64_t>(rows.size());
        }
        report(ArchiveExportPhase::text, n, n);

        const int p = static_cast<int>(pending.size());
        report(ArchiveExportPhase::media, 0, p);
        QHash<QString, Json> archived; // message id -> {position: file name}
        int64_t included = 0;
        int64_t expired = 0;
        // Cancellation is seen between batches, so a batch under way is finished first. Eight
        // media run as batches of 6 and 2, and the progress reads 6, then 8.
        for (int start = 0; start < p; start += kMediaBatch) {
            check();
            std::vector<std::pair<QString, ArchiveMediaRef>> batch(pending.begin() + start,
                                                                   pending.begin() + std::min(p, start + kMediaBatch));
            MediaFetcher fetch = media_;
            const QString root = r.stagingFolder;
            // A coroutine lambda keeps its captures in the closure, not in the coroutine's frame,
            // so the closure has to live until the started tasks end; here it stays in scope until
            // mapBounded has been awaited.
            auto obtain = [fetch, root](const std::pair<QString, ArchiveMediaRef>& item, int) -> Task<bool> {
                // One medium that fails must not end the export: a thrown std::exception becomes
                // false and is counted like a missing file.
                try {
                    const std::optional<QString> file = co_await fetch(item.second);
                    if (!file || !QFileInfo(*file).isFile()) co_return false;
                    const QString folder = QDir(root).filePath(QStringLiteral("media/") + item.first);
                    const QString target = QDir(folder).filePath(item.second.fileName);
                    if (!QDir().mkpath(folder)) co_return false;
                    co_return copyForPacking(*file, target);
                } catch (const std::exception&) {
                    co_return false;
                }
            };
            const std::vector<bool> obtained = co_await mapBounded(batch, obtain);
            // Results are matched to media by position, so obtained has to keep the order of
            // batch. Each medium adds to exactly one of the two counters, whatever the reason it
            // was not obtained.
            for (size_t k = 0; k < batch.size(); ++k) {
                if (!obtained[k]) {
                    ++expired;
                    continue;
                }
                ++included;
                Json& map = archived[batch[k].second.messageId];
                // A new hash entry starts as JSON null and is made an object first. A message
                // whose fragments 0 and 2 were copied ends up as {"0": "a.jpg", "2": "b.png"}.
                if (!map.is_object()) map = Json::object();
                map[std::to_string(batch[k].second.fragmentIndex)] = toStd(batch[k].second.fileName);
            }
            report(ArchiveExportPhase::media, std::min(p, start + kMediaBatch), p);
        }

        check();
        report(ArchiveExportPhase::packing, 0, 2);
        {
            // The enclosing block closes the file before the zip writer reads it. The explicit
            // flush at its end is what lets a late write error be reported, since a destructor
            // could not.
            QFile lines(staging.filePath(QStringLiteral("messages.jsonl")));
            if (!lines.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("could not write messages.jsonl");
            for (const ArchiveChatSource& source : r.sources) {
                check();
                // Rows are loaded again instead of being kept from the first pass, so the rows of
                // just one conversation are held at a time.
                const std::vector<MessageRow> rows = co_await rows_(source.chatId);
                for (const MessageRow& row : rows) {
                    Json record = archiveRecordFromRow(row);
                    if (const auto it = archived.constFind(row.id); it != archived.constEnd()) {
                        // Existing metadata is carried over, and only "archived_media" is set or
                        // replaced.
                        Json meta = record.contains("metadata") ? record["metadata"] : Json::object();
                        meta["archived_media"] = *it;
                        record["metadata"] = std::move(meta);
                    }
                    // dump() without indentation escapes line breaks inside strings, so a record
                    // always takes exactly one line.
                    const QByteArray line = QByteArray::fromStdString(record.dump()) + '\n';
                    if (lines.write(line) != line.size()) throw std::runtime_error("could not write messages.jsonl");
                }
            }
            if (!lines.flush()) throw std::runtime_error("could not write messages.jsonl");
        }

        check();
        ArchiveManifest manifest;
        manifest.appVersion = r.appVersion;
        manifest.ownerUserId = r.ownerUserId;
        manifest.exportedAt = r.exportTime.toMSecsSinceEpoch();
        // The scope compares the requested conversations with those offered, while
        // conversationCount below counts only those that produced an entry.
        manifest.scope = archiveScopeOf(n, r.offered);
        manifest.conversationCount = static_cast<int64_t>(entries.size());
        manifest.messageCount = messageCount;
        for (const ArchiveConversationEntry& e : entries) {
            // 0 stands for an unknown time and must not win as the earliest: entries starting at
            // 0, 500 and 300 give 300.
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
        QStringList zipSources;
        // "media" and "chats" exist only if something called for them, so sources that are not
        // there are left out of the list.
        for (const char* name : {"manifest.json", "messages.jsonl", "conversations.json", "media", "chats"})
            if (QFileInfo::exists(staging.filePath(QString::fromLatin1(name)))) zipSources << staging.filePath(QString::fromLatin1(name));
        ZipResult zipped;
        try {
            zipped = co_await zipper_(zipSources, r.outputPath, r.cancel);
        } catch (const ZipCancelledException&) {
            // Callers get one cancellation type, whether the cancel was noticed here or by the zip
            // writer.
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
        // Removal is synchronous, as co_await is not allowed inside a handler; the bare throw
        // passes on the original exception with its type.
        removeQuietly(r.stagingFolder);
        throw;
    }
}
