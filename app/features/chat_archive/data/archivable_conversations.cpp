#include "app/features/chat_archive/data/archivable_conversations.h"

#include "platform/json/json.h"

#include <algorithm>

using json::toQString;

ArchivableChat archivableChatFrom(const QString& chatId, const QString& type, const QString& title, const QString& avatarUrl,
                                  const std::optional<QString>& peerJson, int64_t count)
{
    std::optional<Json> peer;
    if (peerJson && !peerJson->isEmpty())
        if (std::optional<Json> j = json::tryParse(peerJson->toStdString()); j && j->is_object()) peer = std::move(j);
    const auto peerText = [&peer](const char* key) {
        return peer ? toQString(json::read<std::string>(*peer, key, std::string())).trimmed() : QString();
    };
    ArchivableChat chat{chatId, type, title, avatarUrl, false, count};
    if (chat.title.isEmpty()) chat.title = peerText("nickname");
    if (chat.title.isEmpty()) chat.title = chatId.size() <= 6 ? chatId : chatId.right(6);
    if (chat.avatarUrl.isEmpty()) chat.avatarUrl = peerText("avatar_url");
    chat.isAgent = peerText("type") == u"agent";
    return chat;
}

Task<std::vector<ArchivableChat>> loadArchivableChats(AppDatabase& db)
{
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
    co_return co_await db.messages().select(
        {.where = MessagesTable::chatId.eq(chatId), .orderBy = {MessagesTable::emittedAt.asc(), MessagesTable::id.asc()}});
}

namespace {

std::optional<QString> jsonColumn(const Json& payload, const char* key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    return toQString(it->dump());
}

int64_t emittedAtOf(const Json& p)
{
    const auto it = p.find("emitted_at");
    if (it == p.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
}

} // namespace

Task<void> ArchiveMessageStore::onMessage(HistorySyncMessage message)
{
    const Json& p = message.payload;
    const QString id = toQString(json::read<std::string>(p, "message_id", std::string()));
    const QString chatId = toQString(json::read<std::string>(p, "chat_id", std::string()));
    Json body = p.contains("body") && p["body"].is_array() ? p["body"] : Json::array();
    for (const Json& fragment : body)
        if (!fragment.is_object()) throw std::runtime_error("message " + id.toStdString() + ": a body element is not an object");
    if (id.isEmpty() || chatId.isEmpty()) co_return;
    if (co_await tombstones_.contains(id)) co_return;
    MessagesCompanion row = MessagesCompanion::insert(id, chatId, toQString(json::read<std::string>(p, "sender_id", std::string())),
                                                      emittedAtOf(p), toQString(body.dump()));
    row.senderDisplayName = json::readOpt<QString>(p, "sender_display_name");
    row.mode = toQString(json::read<std::string>(p, "mode", std::string("normal")));
    row.mentionsJson = jsonColumn(p, "mentions");
    row.replyJson = jsonColumn(p, "reply");
    row.metadataJson = jsonColumn(p, "metadata");
    // In the log at once, on disk with the next flush: a restore writes many rows in a row.
    co_await db_->transaction([&row](Tx& tx) -> Task<void> { co_await table<MessagesTable>(tx).insertOnConflictUpdate(row); },
                              CommitFlush::deferred);
    if (std::find(touched_.begin(), touched_.end(), chatId) == touched_.end()) touched_.push_back(chatId);
}

std::vector<QString> ArchiveMessageStore::takeTouchedChatIds() { return std::exchange(touched_, {}); }
