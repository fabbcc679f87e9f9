#pragma once
// The stored history as the source reads it: the chats, the count of their messages, one
// chat's rows in order a page at a time, and a stored row as the message record that travels.
//
//   HistorySyncMessage m = historySyncMessageFromRow(row, ArchivedMedia::strip);

#include "app/core/db/app_database.h"
#include "app/core/network/hub/history_sync_ports.h"

#include <QString>

#include <vector>

// Live transfer drops the archive importer's "archived_media": its paths belong to the source
// machine. An archive line keeps it.
enum class ArchivedMedia { keep, strip };

// Throws for a body or mentions column that decodes to something other than a list; any other
// malformed column reads as absent (an empty body).
HistorySyncMessage historySyncMessageFromRow(const MessageRow& row, ArchivedMedia media = ArchivedMedia::keep);

// Every chat id of the chats table, in the table's order.
Task<std::vector<QString>> loadHistoryChatIds(AppDatabase& db);
// The messages that belong to a known chat, recalled ones included.
Task<int64_t> countHistoryMessages(AppDatabase& db);
// The messages of one chat, recalled ones included.
Task<int64_t> countHistoryRows(AppDatabase& db, QString chatId);

// Where a page of a chat's rows starts: after this row in emission time, then id order.
struct HistoryRowCursor {
    int64_t emittedAt = 0;
    QString id;
};
inline constexpr int64_t kHistoryRowsPerPage = 500;
// Up to `limit` rows of the chat (no limit: all) by emission time, then id: the first ones, or
// those after `after`. A page shorter than `limit` is the chat's last.
Task<std::vector<MessageRow>> loadHistoryRows(AppDatabase& db, QString chatId, std::optional<HistoryRowCursor> after,
                                              std::optional<int64_t> limit = kHistoryRowsPerPage);
