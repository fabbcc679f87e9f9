#pragma once
// The chat archive: one zip with "manifest.json", "messages.jsonl" (one history-transit message
// per line), "conversations.json", media under "media/<chat id>/" and one Markdown document per
// conversation under "chats/". The records, their JSON, the saved file's name and the verdicts
// of a preview.
//
//   std::optional<ArchiveManifest> m = ArchiveManifest::fromJson(json);
//   QString name = archiveFileName(12, first, last, ownerId, ArchiveScope::all, std::nullopt);

#include "app/core/network/hub/history_sync_ports.h"
#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int kArchiveFormatVersion = 1;

enum class ArchiveScope { all, selection, single };
QString archiveScopeWire(ArchiveScope scope);
ArchiveScope archiveScopeFromWire(const QString& wire); // unknown: selection
ArchiveScope archiveScopeOf(int selected, int offered);

struct ArchiveManifest {
    int64_t formatVersion = kArchiveFormatVersion;
    QString appVersion;
    QString ownerUserId;
    int64_t exportedAt = 0;
    ArchiveScope scope = ArchiveScope::selection;
    int64_t conversationCount = 0;
    int64_t messageCount = 0;
    int64_t firstEmittedAt = 0;
    int64_t lastEmittedAt = 0;
    int64_t mediaIncluded = 0;
    int64_t mediaExpired = 0;

    Json toJson() const;
    // None without a readable "format_version" or a non-empty "owner_user_id".
    static std::optional<ArchiveManifest> fromJson(const Json& j);
    bool operator==(const ArchiveManifest&) const = default;
};

struct ArchiveConversationEntry {
    QString chatId;
    QString type = QStringLiteral("direct");
    QString title;
    QString avatarUrl;
    int64_t messageCount = 0;
    int64_t firstEmittedAt = 0;
    int64_t lastEmittedAt = 0;

    Json toJson() const;
    static std::optional<ArchiveConversationEntry> fromJson(const Json& j);
    bool operator==(const ArchiveConversationEntry&) const = default;
};

QString encodeArchiveConversations(const std::vector<ArchiveConversationEntry>& entries);
// Not an array: empty; items that are no object or lack a chat id dropped.
std::vector<ArchiveConversationEntry> decodeArchiveConversations(const QString& text);

// A history-transit message: "chat_id", "message_id" and "sender_id" strings and a numeric
// "emitted_at" present.
bool isHistorySyncMessageJson(const Json& j);
// One "messages.jsonl" line, or none for a blank, malformed or incomplete one.
std::optional<HistorySyncMessage> decodeArchiveRecordLine(const QString& line);

bool archiveBelongsTo(const ArchiveManifest& manifest, const QString& userId);

// total + count for counts read from an archive: a negative count adds nothing, and the sum
// stops at the largest number instead of wrapping.
int64_t addArchiveCount(int64_t total, int64_t count);
// A count as a text argument: within 0..INT_MAX.
int archiveShownCount(int64_t count);

// Letters and digits of the id, its last 4 lower-cased; "unknown" when none.
QString accountTail(const QString& userId);
QString archiveFileName(int64_t conversationCount, int64_t firstEmittedAt, int64_t lastEmittedAt, const QString& ownerUserId,
                        ArchiveScope scope, const std::optional<QString>& documentTitle);

enum class ArchivePreviewStatus { ok, tooNew, wrongAccount, notAnArchive };
struct ArchivePreview {
    ArchivePreviewStatus status = ArchivePreviewStatus::notAnArchive;
    std::optional<ArchiveManifest> manifest;
    std::vector<ArchiveConversationEntry> conversations;
    bool isRestorable() const { return status == ArchivePreviewStatus::ok && !conversations.empty(); }
};
// The verdict over the two entries' texts (none: missing or unreadable).
ArchivePreview decideArchivePreview(const QString& ownerUserId, const std::optional<QString>& manifestText,
                                    const std::optional<QString>& conversationsText);
