/*
 * Converts chats to and from rows of `chats` and runs the list's writes. Whole-list reads and
 * writes hand rowToChat and chatToCompanion to the shared table helpers, while changes to single
 * chats go to the table directly. The peer is stored as one JSON text, written by peerJson and
 * read back by decodePeer. A write touches just the columns assigned in its companion, which the
 * two apply methods use to leave the rest of a row alone.
 */
#include "app/core/db/caches/chat_list_cache_repository.h"

#include "app/core/db/app_database.h"
#include "app/core/db/caches/cache_table_ops.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

TableRef<ChatsTable> chats(SqlExecutor& db) { return TableRef<ChatsTable>(db); }

// A missing, empty or unreadable peer gives a chat without a peer. The error ends here, so one bad
// row cannot make loadAll fail for the whole list.
std::optional<ChatPeer> decodePeer(const ChatRow& row)
{
    if (!row.peerJson || row.peerJson->isEmpty()) return std::nullopt;
    try {
        const Json j = json::parse(row.peerJson->toStdString());
        // Text such as `[]` or `3` parses without error but is no peer; throwing sends it down the
        // same logged path as a syntax error.
        if (!j.is_object()) throw json::JsonTypeError("peer_json", "object", json::typeName(j));
        return ChatPeer::fromJson(j);
    } catch (const std::exception& e) {
        debugPrint("[chats-cache] peer decode failed for " + row.chatId.toStdString() + ": " + errorText(e));
        return std::nullopt;
    }
}

} // namespace

QString ChatListCacheRepository::peerJson(const ChatPeer& peer)
{
    Json j = Json::object();
    j["id"] = json::toStd(peer.id);
    j["nickname"] = json::toStd(peer.nickname);
    j["avatar_url"] = peer.avatarUrl ? Json(json::toStd(*peer.avatarUrl)) : Json();
    j["type"] = json::toStd(peer.type);
    return json::toQString(j.dump());
}

ChatsCompanion ChatListCacheRepository::chatToCompanion(const Chat& chat, int64_t writtenAtMs)
{
    ChatsCompanion c;
    c.chatId = chat.id;
    c.type = chat.type;
    c.title = chat.title;
    c.avatarUrl = chat.avatarUrl;
    // With no peer an empty optional is still assigned, which clears a peer stored earlier instead
    // of keeping it.
    c.peerJson = chat.peer ? std::optional<QString>(peerJson(*chat.peer)) : std::nullopt;
    c.createdAt = chat.createdAt;
    c.updatedAt = chat.updatedAt;
    c.updatedAtRaw = chat.updatedAtRaw;
    c.unreadCount = chat.unreadCount;
    c.lastMessageEmittedAt = chat.lastMessageEmittedAt;
    c.lastMessagePreview = chat.lastMessagePreview;
    c.cachedAt = writtenAtMs;
    return c;
}

Chat ChatListCacheRepository::rowToChat(const ChatRow& row)
{
    Chat chat;
    chat.id = row.chatId;
    chat.type = row.type;
    chat.title = row.title;
    chat.peer = decodePeer(row);
    chat.createdAt = row.createdAt;
    chat.updatedAt = row.updatedAt;
    chat.updatedAtRaw = row.updatedAtRaw;
    chat.unreadCount = row.unreadCount;
    chat.lastMessageEmittedAt = row.lastMessageEmittedAt;
    chat.lastMessagePreview = row.lastMessagePreview;
    chat.avatarUrl = row.avatarUrl;
    chat.mentionedMe = false;
    return chat;
}

Task<std::vector<Chat>> ChatListCacheRepository::loadAll()
{
    sqltable::Query newestFirst;
    // The chat id breaks ties, so chats with equal message times keep the same order on each load:
    // "a" and "b" at time 1000 come back as "b", "a".
    newestFirst.orderBy = {ChatsTable::lastMessageEmittedAt.desc(), ChatsTable::chatId.desc()};
    co_return co_await loadAllRows<ChatsTable>(*db_, rowToChat, std::move(newestFirst));
}

Task<void> ChatListCacheRepository::replaceAll(std::vector<Chat> list)
{
    co_await replaceAllRecords<ChatsTable>(*db_, list, chatToCompanion);
}

Task<void> ChatListCacheRepository::upsertOne(Chat chat)
{
    co_await chats(*db_).insertOnConflictUpdate(chatToCompanion(chat, Clock::current().nowMs()));
}

Task<void> ChatListCacheRepository::deleteByIds(std::vector<QString> chatIds)
{
    if (chatIds.empty()) co_return;
    co_await chats(*db_).deleteWhere(ChatsTable::chatId.isIn(chatIds));
}

Task<void> ChatListCacheRepository::applyIncoming(QString chatId, int64_t emittedAtMs, QString preview,
                                                  int64_t unreadCount)
{
    const int64_t now = Clock::current().nowMs();
    ChatsCompanion c;
    c.updatedAt = emittedAtMs;
    c.unreadCount = unreadCount;
    c.lastMessageEmittedAt = emittedAtMs;
    c.lastMessagePreview = preview;
    c.cachedAt = now;
    // Tries the update first, so title, type and peer of a known chat stay as they are. A count of
    // 0 means there is no row yet, and only then is the chat id added and a row inserted. Should
    // another writer create the row between the two awaits, the insert turns into an update
    // instead of failing.
    const int64_t changed = co_await chats(*db_).update(c, ChatsTable::chatId.eq(chatId));
    if (changed > 0) co_return;
    c.chatId = chatId;
    co_await chats(*db_).insertOnConflictUpdate(std::move(c));
}

Task<void> ChatListCacheRepository::applyMarkRead(QString chatId)
{
    ChatsCompanion c;
    c.unreadCount = int64_t{0};
    // An update without an insert: marking an unknown chat as read creates no row.
    co_await chats(*db_).update(c, ChatsTable::chatId.eq(chatId));
}
