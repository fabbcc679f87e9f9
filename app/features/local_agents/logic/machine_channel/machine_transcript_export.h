#pragma once
// A conversation of the owner exported, after their approval, as a Markdown file for a coding
// session: the newest 2,000 messages of the last 1 to 90 days from the local message
// database, oldest first, under a header comment that no title can close early.
//
//   std::optional<OwnerTranscriptExport> e = co_await exportOwnerTranscript(db, "cnv_42", title, 7);
//   const QString text = renderTranscriptExport(*e, "cnv_42", 7, now);

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class Database;

struct OwnerTranscriptExport {
    QString title;
    QStringList lines; // oldest first
    bool capped = false;
};

inline constexpr int kTranscriptMaxMessages = 2'000;

// Only "cnv_" followed by letters, digits, "_" and "-": the id goes into a REST path and a file name.
bool isMachineConversationId(const QString& id);
// "days" of a request: a number rounded and clamped to 1..90; absent or not a number: 7.
int transcriptDaysOf(const Json* value);
// Line breaks to spaces and "-->" shortened until none is left, so a header comment stays closed.
QString transcriptHeadSafe(const QString& text);
// conversation + "-YYYYMMDD-HHMMSS.md" in local time.
QString transcriptFileName(const QString& conversation, const QDateTime& now);
QString renderTranscriptExport(const OwnerTranscriptExport& e, const QString& conversation, int days,
                               const QDateTime& exportedAt);
// The messages of the conversation emitted within `days` before now, one line each.
Task<OwnerTranscriptExport> exportOwnerTranscript(Database& db, QString conversation, QString title, int days);
