/*
 * Answers read-mark, newest-message, unread and mention questions with SQL over `messages` and
 * `chat_cursors`; markRead is the one write and touches only the cursor table. The unread queries
 * share one join whose first placeholder is the user's own id, so that id must lead their
 * arguments. Unread results are computed afresh on each call, so a moved mark shows in the next
 * count. Methods taking a list of chats run one query per slice and merge the rows, so a long list
 * is not read as a single snapshot.
 */
#include "app/core/db/caches/chat_cursor_repository.h"

#include "app/core/db/sql_lists.h"

namespace {

// Messages of others, not revoked, after the chat's read mark (m: messages, c: chat_cursors).
const QString kUnreadJoin = QString(
    " FROM messages m LEFT JOIN chat_cursors c ON c.chat_id = m.chat_id"
    " WHERE m.sender_id <> ? AND m.revoked = 0 AND m.emitted_at > COALESCE(c.last_read_emitted_at, 0)");

// LIKE pattern of the stored mention JSON text {"kind":"mention","user_id":"<id>",...}.
QString mentionPattern(const QString& userId)
{
    // The dump adds the quotes and JSON escapes; its closing quote keeps id u1 from matching u12.
    // The match relies on the stored text having no space after the colon.
    const QString member = QString("\"user_id\":") + json::toQString(Json(json::toStd(userId)).dump());
    return "%" + chatsql::likeLiteral(member) + "%";
}

} // namespace

Task<void> ChatCursorRepository::markRead(QString chatId, int64_t emittedAtMs)
{
    std::vector<SqlValue> args{chatId, emittedAtMs};
    // A conflict leaves last_emitted_at alone and keeps the larger mark: with 500 stored, 300
    // leaves 500 and 700 gives 700. COALESCE is needed because SQLite's two-argument max returns
    // NULL when either argument is NULL.
    co_await db_->execute(
        QString("INSERT INTO chat_cursors (chat_id, last_emitted_at, last_read_emitted_at) VALUES (?, 0, ?) "
                       "ON CONFLICT (chat_id) DO UPDATE SET last_read_emitted_at = "
                       "max(COALESCE(chat_cursors.last_read_emitted_at, 0), excluded.last_read_emitted_at)"),
        std::move(args));
}

Task<int64_t> ChatCursorRepository::readWatermark(QString chatId)
{
    std::vector<SqlValue> args{chatId};
    auto rows = co_await db_->select(
        QString("SELECT COALESCE(last_read_emitted_at, 0) AS mark FROM chat_cursors WHERE chat_id = ? LIMIT 1"),
        std::move(args));
    // A chat without a cursor row reads as 0, like a row whose mark is NULL.
    if (rows.empty()) co_return 0;
    co_return rows.front().read<int64_t>("mark");
}

Task<std::optional<int64_t>> ChatCursorRepository::latestEmittedAt(QString chatId)
{
    std::vector<SqlValue> args{chatId};
    auto rows = co_await db_->select(QString("SELECT MAX(emitted_at) AS latest FROM messages WHERE chat_id = ?"),
                                     std::move(args));
    if (rows.empty()) co_return std::nullopt;
    // MAX without GROUP BY returns one row even when nothing matches, so a chat without messages
    // shows up as NULL here.
    co_return rows.front().readNullable<int64_t>("latest");
}

Task<QMap<QString, int64_t>> ChatCursorRepository::latestEmittedAts(std::vector<QString> chatIds)
{
    QMap<QString, int64_t> out;
    for (const auto& slice : chatsql::slices(chatIds)) {
        std::vector<SqlValue> args;
        chatsql::appendIds(args, slice);
        auto rows = co_await db_->select("SELECT chat_id, MAX(emitted_at) AS latest FROM messages WHERE chat_id IN (" +
                                             chatsql::placeholders(slice.size()) + ") GROUP BY chat_id",
                                         std::move(args));
        for (const SqlRow& row : rows) out.insert(row.read<QString>("chat_id"), row.read<int64_t>("latest"));
    }
    co_return out;
}

Task<QMap<QString, QString>> ChatCursorRepository::latestPreviews(std::vector<QString> chatIds)
{
    QMap<QString, QString> out;
    for (const auto& slice : chatsql::slices(chatIds)) {
        std::vector<SqlValue> args;
        chatsql::appendIds(args, slice);
        // Numbers each chat's messages from the newest and keeps number 1; at equal times the
        // greater id wins, which makes the choice repeatable. Revoked messages are ranked too.
        auto rows = co_await db_->select(
            "SELECT chat_id, body_json, metadata_json FROM (SELECT chat_id, body_json, metadata_json, "
            "ROW_NUMBER() OVER (PARTITION BY chat_id ORDER BY emitted_at DESC, id DESC) AS rn FROM messages "
            "WHERE chat_id IN (" + chatsql::placeholders(slice.size()) + ")) WHERE rn = 1",
            std::move(args));
        for (const SqlRow& row : rows) {
            const QString preview = preview_(row.read<QString>("body_json"), row.readNullable<QString>("metadata_json"));
            if (!preview.isEmpty()) out.insert(row.read<QString>("chat_id"), preview);
        }
    }
    co_return out;
}

Task<QMap<QString, int64_t>> ChatCursorRepository::unreadCounts(std::vector<QString> chatIds, QString ownId)
{
    QMap<QString, int64_t> out;
    for (const auto& slice : chatsql::slices(chatIds)) {
        std::vector<SqlValue> args{ownId};
        chatsql::appendIds(args, slice);
        // With the mark at 500, messages from others at 400, 500 and 600 count as 1. The LEFT JOIN
        // keeps chats that have no cursor row, and since chat_id is unique there, it cannot count
        // a message twice.
        auto rows = co_await db_->select("SELECT m.chat_id AS chat_id, COUNT(*) AS unread" + kUnreadJoin +
                                             " AND m.chat_id IN (" + chatsql::placeholders(slice.size()) +
                                             ") GROUP BY m.chat_id",
                                         std::move(args));
        for (const SqlRow& row : rows) {
            const int64_t unread = row.read<int64_t>("unread");
            if (unread > 0) out.insert(row.read<QString>("chat_id"), unread);
        }
    }
    co_return out;
}

Task<int64_t> ChatCursorRepository::unreadCountFor(QString chatId, QString ownId)
{
    std::vector<SqlValue> args{ownId, chatId};
    auto rows = co_await db_->select("SELECT COUNT(*) AS unread" + kUnreadJoin + " AND m.chat_id = ?", std::move(args));
    co_return rows.empty() ? 0 : rows.front().read<int64_t>("unread");
}

Task<QSet<QString>> ChatCursorRepository::mentionedChatIds(std::vector<QString> chatIds, QString ownId)
{
    QSet<QString> out;
    // An empty id would let messages from every sender with a non-empty id pass the join's sender
    // test.
    if (ownId.isEmpty()) co_return out;
    const QString mine = mentionPattern(ownId);
    const QString everybody = mentionPattern(QString("all"));
    for (const auto& slice : chatsql::slices(chatIds)) {
        std::vector<SqlValue> args{ownId};
        chatsql::appendIds(args, slice);
        // The patterns go last because their placeholders follow the IN list.
        args.insert(args.end(), {mine, everybody});
        auto rows = co_await db_->select(
            "SELECT DISTINCT m.chat_id AS chat_id" + kUnreadJoin + " AND m.chat_id IN (" +
                chatsql::placeholders(slice.size()) +
                ") AND m.mentions_json IS NOT NULL AND (m.mentions_json LIKE ? ESCAPE '\\' OR m.mentions_json LIKE ? "
                "ESCAPE '\\')",
            std::move(args));
        for (const SqlRow& row : rows) out.insert(row.read<QString>("chat_id"));
    }
    co_return out;
}
