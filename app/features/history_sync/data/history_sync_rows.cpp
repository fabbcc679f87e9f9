/*
 * Reads chats and messages from the database for a history transfer and turns a stored row into
 * the JSON record that is sent. A caller lists the chats, counts their messages, then pages
 * through each chat by passing the last row it got as the next cursor. The JSON columns are parsed
 * one by one, so a bad optional column need not cost the whole message.
 */
#include "app/features/history_sync/data/history_sync_rows.h"

#include "platform/json/json.h"

namespace {

// A null column, text that does not parse and a literal JSON null all give none, so callers test
// for one kind of absence.
std::optional<Json> decoded(const std::optional<QString>& column)
{
    if (!column) return std::nullopt;
    std::optional<Json> j = json::tryParse(column->toStdString());
    if (!j || j->is_null()) return std::nullopt;
    return j;
}

[[noreturn]] void notAList(const QString& id, const char* what)
{
    throw std::runtime_error("message " + id.toStdString() + ": " + what + " is not a list");
}

} // namespace

HistorySyncMessage historySyncMessageFromRow(const MessageRow& row, ArchivedMedia media)
{
    Json j = Json::object();
    j["kind"] = "history_sync_message";
    j["chat_id"] = row.chatId.toStdString();
    j["message_id"] = row.id.toStdString();
    j["sender_id"] = row.senderId.toStdString();
    if (row.senderDisplayName) j["sender_display_name"] = row.senderDisplayName->toStdString();
    j["emitted_at"] = row.emittedAt;
    j["mode"] = row.mode.toStdString();
    std::optional<Json> body = decoded(row.bodyJson);
    // Only a body that parsed to the wrong type throws. An absent one becomes an empty list, so
    // "body" is in each record, while mentions, reply and metadata are left out when absent.
    if (body && !body->is_array()) notAList(row.id, "body");
    j["body"] = body.value_or(Json::array());
    if (std::optional<Json> mentions = decoded(row.mentionsJson)) {
        if (!mentions->is_array()) notAList(row.id, "mentions");
        j["mentions"] = std::move(*mentions);
    }
    if (std::optional<Json> reply = decoded(row.replyJson); reply && reply->is_object()) j["reply"] = std::move(*reply);
    if (std::optional<Json> meta = decoded(row.metadataJson); meta && meta->is_object()) {
        if (media == ArchivedMedia::strip) meta->erase("archived_media");
        j["metadata"] = std::move(*meta);
    }
    return {std::move(j)};
}

Task<std::vector<QString>> loadHistoryChatIds(AppDatabase& db)
{
    const std::vector<SqlRow> rows = co_await db.select(QStringLiteral("SELECT chat_id FROM chats"));
    std::vector<QString> ids;
    ids.reserve(rows.size());
    for (const SqlRow& r : rows) ids.push_back(r.read<QString>("chat_id"));
    co_return ids;
}

Task<int64_t> countHistoryMessages(AppDatabase& db)
{
    // Messages whose chat has no row in chats are left out, so the total covers the same chats
    // that loadHistoryChatIds returns.
    const std::vector<SqlRow> rows = co_await db.select(
        QStringLiteral("SELECT COUNT(*) AS n FROM messages WHERE chat_id IN (SELECT chat_id FROM chats)"));
    co_return rows.empty() ? 0 : rows.front().read<int64_t>("n");
}

Task<int64_t> countHistoryRows(AppDatabase& db, QString chatId)
{
    // Lists are filled before the co_await, here and below: GCC 12 cannot keep a braced list's
    // array in the coroutine frame ("array used as initializer").
    std::vector<SqlValue> args;
    args.emplace_back(std::move(chatId));
    const std::vector<SqlRow> rows =
        co_await db.select(QStringLiteral("SELECT COUNT(*) AS n FROM messages WHERE chat_id = ?"), std::move(args));
    co_return rows.empty() ? 0 : rows.front().read<int64_t>("n");
}

Task<std::vector<MessageRow>> loadHistoryRows(AppDatabase& db, QString chatId, std::optional<HistoryRowCursor> after,
                                              std::optional<int64_t> limit)
{
    sqltable::Expr where = MessagesTable::chatId.eq(chatId);
    // Rows sharing an emission time are told apart by id, so none is skipped or repeated at a page
    // break. After the cursor (1000, "b"), the rows (1000, "c") and (1001, "a") match, but (1000,
    // "a") does not.
    if (after)
        where = where && (MessagesTable::emittedAt.gt(after->emittedAt) ||
                          (MessagesTable::emittedAt.eq(after->emittedAt) && MessagesTable::id.gt(after->id)));
    sqltable::Query query{.where = std::move(where), .limit = limit};
    // The sort must use the same two keys as the cursor condition; otherwise the last row of a
    // page would not mark where the next begins.
    query.orderBy.push_back(MessagesTable::emittedAt.asc());
    query.orderBy.push_back(MessagesTable::id.asc());
    co_return co_await db.messages().select(std::move(query));
}
