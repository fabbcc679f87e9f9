#include "app/features/chat_archive/logic/archive_importer.h"

#include "app/core/zip/zip_reader.h"
#include "app/core/zip/zip_writer.h"
#include "platform/async/worker.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using json::toQString;
using json::toStd;

namespace {

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

void dropExtractionFolder(const QString& folder)
{
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

} // namespace

Task<ArchivePreview> previewArchive(QString ownerUserId, QString archivePath)
{
    co_return co_await runOnWorker([ownerUserId, archivePath] {
        const std::optional<QString> manifest = readZipEntryAsString(archivePath, QStringLiteral("manifest.json"));
        ArchivePreview preview = decideArchivePreview(ownerUserId, manifest, std::nullopt);
        if (preview.status != ArchivePreviewStatus::ok) return preview;
        return decideArchivePreview(ownerUserId, manifest, readZipEntryAsString(archivePath, QStringLiteral("conversations.json")));
    });
}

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

ArchiveImporter::ArchiveImporter(MessageSink sink, MediaRelocator relocate) : sink_(std::move(sink)), relocate_(std::move(relocate)) {}

Task<HistorySyncMessage> ArchiveImporter::relocateMedia(HistorySyncMessage message, QString extractionFolder)
{
    Json& payload = message.payload;
    const auto meta = payload.find("metadata");
    if (meta == payload.end() || !meta->is_object()) co_return message;
    const auto archived = meta->find("archived_media");
    if (archived == meta->end() || !archived->is_object() || archived->empty()) co_return message;
    const QString chatId = toQString(payload.value("chat_id", std::string()));
    Json relocated = Json::object();
    for (const auto& [position, value] : archived->items()) {
        if (!value.is_string() || !isPlainName(chatId)) continue;
        const QString name = toQString(value.get<std::string>());
        if (!isPlainName(name)) continue;
        const QString file = QDir(extractionFolder).filePath(QStringLiteral("media/") + chatId + u'/' + name);
        if (!QFileInfo(file).isFile()) continue;
        const std::optional<QString> placed = co_await relocate_(file, chatId, name);
        if (placed && !placed->isEmpty()) relocated[position] = toStd(*placed);
    }
    Json newMeta = *meta;
    if (relocated.empty()) newMeta.erase("archived_media");
    else newMeta["archived_media"] = std::move(relocated);
    if (newMeta.empty()) payload.erase("metadata");
    else payload["metadata"] = std::move(newMeta);
    co_return message;
}

Task<ArchiveImportOutcome> ArchiveImporter::importArchive(ArchiveImportRequest r)
{
    const auto check = [&r] {
        if (r.cancel && r.cancel->cancelled()) throw ArchiveImportCancelled();
    };
    check();
    try {
        if (!QDir().mkpath(r.extractionFolder)) throw std::runtime_error("could not create the extraction folder");
        QStringList wanted{QStringLiteral("messages.jsonl")};
        for (const QString& id : std::as_const(r.selected)) wanted << QStringLiteral("media/") + id + u'/';
        try {
            co_await extractZip(r.cancel, wanted, r.extractionFolder, r.archivePath);
        } catch (const ZipCancelledException&) {
            throw ArchiveImportCancelled();
        }
        check();
        QFile lines(QDir(r.extractionFolder).filePath(QStringLiteral("messages.jsonl")));
        if (!lines.exists()) {
            dropExtractionFolder(r.extractionFolder);
            co_return ArchiveImportOutcome{};
        }
        if (!lines.open(QIODevice::ReadOnly)) throw std::runtime_error("could not read messages.jsonl");
        ArchiveImportOutcome outcome;
        QSet<QString> seen;
        while (!lines.atEnd()) {
            check();
            const QByteArray raw = lines.readLine(kArchiveLineLimit + 2);
            if (raw.size() > kArchiveLineLimit + 1 || (raw.size() == kArchiveLineLimit + 1 && !raw.endsWith('\n')))
                throw std::runtime_error("a message line of the archive is longer than 16 MiB");
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString line = utf8(raw);
            if (utf8.hasError()) throw std::runtime_error("a message line of the archive is not UTF-8 text");
            std::optional<HistorySyncMessage> message = decodeArchiveRecordLine(line);
            if (!message) continue;
            const QString chatId = toQString(message->payload.value("chat_id", std::string()));
            if (!r.selected.contains(chatId)) continue;
            HistorySyncMessage relocated = co_await relocateMedia(std::move(*message), r.extractionFolder);
            co_await sink_(std::move(relocated));
            seen.insert(chatId);
            ++outcome.messages;
            if (r.onProgress) r.onProgress(outcome.messages, r.expected);
        }
        lines.close();
        outcome.conversations = seen.size();
        dropExtractionFolder(r.extractionFolder);
        co_return outcome;
    } catch (...) {
        dropExtractionFolder(r.extractionFolder);
        throw;
    }
}
