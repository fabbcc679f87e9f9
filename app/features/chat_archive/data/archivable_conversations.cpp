/*
 * Lists the chats that have stored messages, busiest first, and loads the rows of one chat. One
 * grouped query supplies each chat with its message count, and archivableChatFrom turns a result
 * row into a list entry, taking from the stored peer JSON what the row leaves empty.
 */
#include "app/features/chat_archive/data/archivable_conversations.h"

#include "app/features/history_sync/data/history_sync_rows.h"
#include "platform/json/json.h"

#include <algorithm>

using json::toQString;

ArchivableChat archivableChatFrom(const QString& chatId, const QString& type, const QString& title, const QString& avatarUrl,
                                  const std::optional<QString>& peerJson, int64_t count)
{
    std::optional<Json> peer;
    // Absent, malformed or non-object JSON leaves peer unset, so the lookups below yield empty
    // strings instead of failing.
    if (peerJson && !peerJson->isEmpty())
        if (std::optional<Json> j = json::tryParse(peerJson->toStdString()); j && j->is_object()) peer = std::move(j);
    const auto peerText = [&peer](const char* key) {
        return peer ? toQString(json::read<std::string>(*peer, key, std::string())).trimmed() : QString();
    };
    ArchivableChat chat{chatId, type, title, avatarUrl, false, count};
    // The title falls back to the peer's nickname, then to the last six characters of the id:
    // "room-123456" shows as "123456", while "ab12" stays whole.
    if (chat.title.isEmpty()) chat.title = peerText("nickname");
    if (chat.title.isEmpty()) chat.title = chatId.size() <= 6 ? chatId : chatId.right(6);
    if (chat.avatarUrl.isEmpty()) chat.avatarUrl = peerText("avatar_url");
    chat.isAgent = peerText("type") == u"agent";
    return chat;
}

Task<std::vector<ArchivableChat>> loadArchivableChats(AppDatabase& db)
{
    // The inner join already leaves out chats without messages, so n is at least 1 for a listed
    // chat.
    const std::vector<SqlRow> rows = co_await db.select(QStringLiteral(
        "SELECT c.chat_id AS chat_id, c.type AS type, c.title AS title, c.avatar_url AS avatar_url, c.peer_json AS peer_json, "
        "COUNT(m.id) AS n FROM chats c JOIN messages m ON m.chat_id = c.chat_id GROUP BY c.chat_id HAVING n > 0 ORDER BY n DESC"));
    std::vector<ArchivableChat> chats;
    chats.reserve(rows.size());
    for (const SqlRow& r : rows)
        chats.push_back(archivableChatFrom(r.read<QString>("chat_id"), r.read<QString>("type"), r.read<QString>("title"),
                                           r.read<QString>("avatar_url"), r.readNullable<QString>("peer_json"),
                                           r.read<int64_t>("n")));
    co_return chats;
}

Task<std::vector<MessageRow>> loadArchiveRows(AppDatabase& db, QString chatId)
{
    co_return co_await loadHistoryRows(db, std::move(chatId), std::nullopt, std::nullopt);
}
