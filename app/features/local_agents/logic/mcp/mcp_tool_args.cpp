/*
 * Turns the loosely typed JSON arguments of a tool call into trimmed text, integers, lists,
 * conversation ids and path segments, and formats file names and sizes. The text readers share one
 * conversion, so a number sent where text is expected still reads as its JSON form. The optional
 * readers return nothing for input they cannot use, while requiredString, resolveChatId and
 * pathIdArgument throw McpToolError with a message for the agent.
 */
#include "app/features/local_agents/logic/mcp/mcp_tool_args.h"

#include "app/core/network/path_segment.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"

#include <QRegularExpression>

#include <cmath>

namespace mcpargs {

namespace {

// Null becomes empty text, so an explicit null counts as a missing argument; true reads as "true"
// and an object as its compact JSON.
QString mcpArgsText(const Json& value)
{
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

} // namespace

std::optional<QString> optionalString(const Json& arguments, const char* key)
{
    const Json* value = json::find(arguments, key);
    if (!value) return std::nullopt;
    QString text = mcpArgsText(*value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString requiredString(const Json& arguments, const char* key)
{
    std::optional<QString> text = optionalString(arguments, key);
    if (!text) throw McpToolError("Missing argument " + std::string(key) + ".");
    return *text;
}

std::optional<qint64> optionalInt(const Json& arguments, const char* key)
{
    const Json* value = json::find(arguments, key);
    if (!value) return std::nullopt;
    if (value->is_number()) {
        const double number = value->get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        // llround takes halves away from zero, so 2.5 gives 3, while the text "2.5" fails the
        // parse below and gives nothing.
        return qint64(std::llround(number));
    }
    if (value->is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok) return parsed;
    }
    return std::nullopt;
}

QStringList stringList(const Json& value)
{
    QStringList list;
    if (!value.is_array()) return list;
    for (const Json& item : value) {
        const QString text = mcpArgsText(item).trimmed();
        if (!text.isEmpty()) list << text;
    }
    return list;
}

QString baseName(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Skipping empty parts lets a trailing separator pass: "a/b/" gives "b". A path of separators
    // alone has no parts and comes back whole.
    const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

QString humanSize(qint64 bytes)
{
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    // Units step by 1024, so 1536 gives "1.5 KB".
    if (bytes < 1048576) return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

bool isConversationId(const QString& text)
{
    static const QRegularExpression format(QStringLiteral("^cnv_[A-Za-z0-9_-]+$"));
    return format.match(text).hasMatch();
}

QString resolveChatId(const Json& arguments, const QString& turnChatId)
{
    const std::optional<QString> given = optionalString(arguments, "chat_id");
    // A blank or null chat_id also ends here; the turn's id is returned as it is, without a format
    // check.
    if (!given) return turnChatId;
    if (given->startsWith(QLatin1String("usr_")))
        throw McpToolError("The destination must be a cnv_ conversation id, not a user id. Use list_conversations to "
                           "find your conversation with this person, then use its chat_id.");
    if (isConversationId(*given)) return *given;
    throw McpToolError("Unrecognised chat_id: " + given->toStdString() +
                       ". It should be a cnv_ conversation id (list_conversations has them).");
}

QString pathIdArgument(const QString& key, const QString& id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')) ||
        id.contains(QLatin1String("..")))
        throw McpToolError("Invalid " + key.toStdString() + ": " + id.toStdString() + ".");
    return encodePathSegment(id);
}

} // namespace mcpargs
