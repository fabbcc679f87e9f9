#pragma once
// The stored history as the source reads it: the chats, the count of their messages, one
// chat's rows in order, and a stored row as the message record that travels.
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
// Every row of the chat, by emission time, then id.
Task<std::vector<MessageRow>> loadHistoryRows(AppDatabase& db, QString chatId);
