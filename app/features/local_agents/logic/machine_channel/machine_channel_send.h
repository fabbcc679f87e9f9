#pragma once
// The rules of a session's send as its scope's identity: mentions, file checks and the MIME
// types of uploads.
//
//   auto [mentions, error] = parseSendMentions(body["mentions"]);
//   if (auto bad = validateSendFiles(files)) reject(*bad);

#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

inline constexpr int kMachineSendMaxFiles = 9;
inline constexpr int64_t kMachineSendMaxBytes = 104'857'600;

// Mention fragments {"kind": "mention", "user_id", "display"}, or the error text.
std::pair<Json, std::optional<QString>> parseSendMentions(const Json* value);
// The mentions, then the text (after one space when there are mentions).
Json mentionLeadFragments(const Json& mentions, const QString& text);
// Absolute: beginning with "/" or a drive letter, a colon and a slash or backslash.
bool isAbsoluteSendPath(const QString& path);
// The first missing or too large file, as the error text; none when all are fine.
std::optional<QString> validateSendFiles(const QStringList& paths);
QString sendMimeTypeOf(const QString& fileName);
// The last segment of the path split at "/" or "\".
QString sendFileNameOf(const QString& path);
