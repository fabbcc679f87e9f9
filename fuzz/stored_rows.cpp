// Stored message rows, as a damaged or old database file may hold them. The input is the
// JSON columns one per line: body, metadata, mentions, reply (a missing line is NULL).
#include "app/core/db/message_mapper.h"
#include "app/core/text/message_preview.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
    auto column = [&](qsizetype i) -> std::optional<QString> {
        if (i >= lines.size()) return std::nullopt;
        return QString::fromUtf8(lines[i]);
    };
    MessageRow row;
    row.id = QStringLiteral("m1");
    row.chatId = QStringLiteral("c1");
    row.senderId = QStringLiteral("u1");
    row.bodyJson = column(0).value_or(QString());
    row.metadataJson = column(1);
    row.mentionsJson = column(2);
    row.replyJson = column(3);
    try {
        const Message m = MessageMapper::fromRow(row);
        (void)m.toUplinkPayload(m.mode).dump();
        if (m.metadata) (void)m.metadata->dump();
    } catch (const std::exception&) {
    }
    (void)previewFromBodyJson(row.bodyJson, row.metadataJson);
    return 0;
}
