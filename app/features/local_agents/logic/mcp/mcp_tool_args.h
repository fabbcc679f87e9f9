#pragma once
// Readers of tool-call arguments shared by the chat, schedule and social tools. Every refusal
// is an McpToolError, so the agent reads it as a failed tool result.

#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mcpargs {

// The value as trimmed text; missing or empty raises "Missing argument <key>.".
QString requiredString(const Json& arguments, const char* key);
// The same, but missing or empty gives nothing.
std::optional<QString> optionalString(const Json& arguments, const char* key);
// A number rounded to the nearest integer, or a text parsed as a decimal integer.
std::optional<qint64> optionalInt(const Json& arguments, const char* key);
// A JSON array as its items' trimmed texts, empty ones dropped; anything else is empty.
QStringList stringList(const Json& value);
// The last non-empty segment between "/" and "\", or the path itself.
QString baseName(const QString& path);
// "<n> B", "<n.n> KB" or "<n.n> MB".
QString humanSize(qint64 bytes);

// The conversation a tool acts in: "chat_id" when given, else the turn's. Only a well-formed
// conversation id ("cnv_" then letters, digits, "_" or "-") is accepted.
QString resolveChatId(const Json& arguments, const QString& turnChatId);
// Whether text is a well-formed conversation id.
bool isConversationId(const QString& text);

// An id from a tool argument ready for a REST path: refused when it holds "/", "\" or "..",
// then percent-encoded.
QString pathIdArgument(const QString& key, const QString& id);

} // namespace mcpargs
