/*
 * Carries out the chat tools an agent calls during a turn and answers each with a sentence or list
 * the agent reads. runChatTool picks the function by exact tool name; that function takes its
 * arguments from JSON, fills in the turn's conversation where none is given, and acts through the
 * McpChatPort. Arguments are read and checked before the port is called, so a refused call has
 * sent nothing. Refusals are thrown as McpToolError rather than returned. The turn scope is shared
 * between calls, and the mention tool changes it.
 */
#include "app/features/local_agents/logic/mcp/chat_tools.h"

#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_tool_args.h"
#include "app/features/local_agents/logic/mcp/social_tools.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace chattools {

namespace {

std::string chatToolsQuoted(const QString& text)
{
    return "\"" + text.toStdString() + "\"";
}

// Turns a JSON value into trimmed text. Numbers and other non-text values use their JSON form, so
// a user id given as 1001 reads as "1001"; null reads as empty, which callers treat as missing.
QString chatToolsItemText(const Json& value)
{
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed();
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump()).trimmed();
}

QString chatToolsMember(const Json& object, const char* key)
{
    const Json* value = json::find(object, key);
    return value ? chatToolsItemText(*value) : QString();
}

// Shared by send_image and send_file, which differ only in fallback type and label. The coroutine
// takes its parameters by value so that its own frame keeps port, scope and arguments alive while
// the upload is suspended.
Task<QString> chatToolsSendFileLike(std::shared_ptr<McpChatPort> port, std::shared_ptr<McpTurnScope> scope,
                                    Json arguments, QString fallbackMime, QString label)
{
    const QString chatId = mcpargs::resolveChatId(arguments, scope->chatId);
    const QString path = mcpargs::requiredString(arguments, "path");
    // Throws for a missing, empty or oversized file, so nothing is uploaded in those cases.
    const QByteArray bytes = readCapped(path);
    const QString caption = mcpargs::optionalString(arguments, "caption").value_or(QString());
    const QString name = mcpargs::baseName(path);
    Task<QString> sending = port->sendMedia(bytes, chatId, name, mimeForPath(path, fallbackMime), caption, std::nullopt);
    const QString kind = co_await std::move(sending);
    // The four texts are filled in by one arg call, so a "%2" inside a file name is not taken for
    // a placeholder.
    co_return QStringLiteral("Sent: %1 %2 (%3, the server identified it as %4).")
        .arg(label, name, mcpargs::humanSize(bytes.size()), kind);
}

// Works like the file tools, but falls back to audio/wav, sends no caption and passes the optional
// duration on to the port.
Task<QString> chatToolsSendVoice(std::shared_ptr<McpChatPort> port, std::shared_ptr<McpTurnScope> scope, Json arguments)
{
    const QString chatId = mcpargs::resolveChatId(arguments, scope->chatId);
    const QString path = mcpargs::requiredString(arguments, "path");
    const QByteArray bytes = readCapped(path);
    const std::optional<qint64> duration = mcpargs::optionalInt(arguments, "duration_ms");
    const QString name = mcpargs::baseName(path);
    Task<QString> sending =
        port->sendMedia(bytes, chatId, name, mimeForPath(path, QStringLiteral("audio/wav")), QString(), duration);
    co_await std::move(sending);
    // The message has already gone out at this point; the missing duration only changes the
    // answer, which tells the agent what to pass next time.
    if (!duration)
        co_return QStringLiteral("Sent: voice message %1. No duration_ms was given, so the bubble will show 0 seconds — "
                                 "pass the duration (in milliseconds) next time.")
            .arg(name);
    // Milliseconds are shown as seconds with one decimal: 2500 gives "2.5s".
    co_return QStringLiteral("Sent: voice message %1 (%2s).").arg(name, QString::number(double(*duration) / 1000.0, 'f', 1));
}

// This and the other plain functions below never suspend, so they can take references;
// runChatTool's frame keeps the objects alive during the call.
QString chatToolsReact(McpChatPort& port, const McpTurnScope& scope, const Json& arguments)
{
    const QString chatId = mcpargs::resolveChatId(arguments, scope.chatId);
    std::optional<QString> messageId = mcpargs::optionalString(arguments, "message_id");
    // Without a message_id the reaction goes to the message that woke the turn. Scheduled and
    // event turns have no such message, so there the agent must name one.
    if (!messageId) messageId = scope.triggerMessageId;
    if (!messageId || messageId->isEmpty())
        throw McpToolError("There is no target message to react to this turn; pass a message_id.");
    const QString emoji = mcpargs::optionalString(arguments, "emoji").value_or(QStringLiteral("👍"));
    port.react(chatId, emoji, *messageId);
    return QStringLiteral("Reacted ") + emoji +
           QStringLiteral(". If there is nothing else to say, output only <halvorn:no-reply/> for this turn.");
}

QString chatToolsMention(McpChatPort& port, McpTurnScope& scope, const Json& arguments)
{
    const QString chatId = mcpargs::resolveChatId(arguments, scope.chatId);
    const Json* given = json::find(arguments, "mentions");
    // A missing member becomes a null value, which normalizeMentions refuses just like an empty
    // list.
    const QList<MentionTarget> targets = normalizeMentions(given ? *given : Json());
    const QString text = mcpargs::optionalString(arguments, "text").value_or(QString());
    port.sendMention(chatId, targets, text);
    // Set only after the send returned: if sendMention throws, the turn is still free to reply
    // with text of its own.
    scope.markMentionSent();
    QStringList names;
    for (const MentionTarget& t : targets) names << t.display;
    return QStringLiteral("Sent, mentioning: ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(". That message is already in the group, so do not return the body again this turn.");
}

QString chatToolsSendMessage(McpChatPort& port, const McpTurnScope& scope, const Json& arguments)
{
    const QString chatId = mcpargs::resolveChatId(arguments, scope.chatId);
    const QString text = mcpargs::requiredString(arguments, "text");
    port.sendText(chatId, text);
    // Compares the resolved id, so naming the current conversation explicitly gives the same
    // answer as leaving it out.
    if (chatId == scope.chatId) return QStringLiteral("Sent to the current conversation.");
    return QStringLiteral("Sent to ") + chatId + QLatin1Char('.');
}

Task<QString> chatToolsGroupMembers(std::shared_ptr<McpChatPort> port, std::shared_ptr<McpTurnScope> scope, Json arguments)
{
    const QString chatId = mcpargs::resolveChatId(arguments, scope->chatId);
    Task<QList<AgentGroupMember>> listing = port->groupMembers(chatId);
    const QList<AgentGroupMember> members = co_await std::move(listing);
    // An explicit text keeps the agent from reading an empty result as a failed call.
    if (members.isEmpty()) co_return QStringLiteral("(nobody else is in this conversation)");
    QStringList lines;
    for (const AgentGroupMember& m : members) {
        QString line = m.userId + QStringLiteral("  ") + m.name;
        // The role is added only when it has text: "u1  Ann  [admin]" against "u1  Ann".
        if (m.role && !m.role->isEmpty()) line += QStringLiteral("  [") + *m.role + QLatin1Char(']');
        lines << line;
    }
    co_return lines.join(QLatin1Char('\n'));
}

// Gives one line per conversation, id first, so that the agent can pass the id as the target of
// another tool. The turn's own conversation is marked.
Task<QString> chatToolsConversations(std::shared_ptr<McpChatPort> port, std::shared_ptr<McpTurnScope> scope)
{
    Task<QList<AgentConversationRow>> listing = port->listConversations();
    const QList<AgentConversationRow> rows = co_await std::move(listing);
    if (rows.isEmpty()) co_return QStringLiteral("(no conversations)");
    QStringList lines;
    for (const AgentConversationRow& row : rows) {
        QString line = row.id + QStringLiteral("  [") + row.type + QStringLiteral("]  ") + row.displayName();
        if (row.id == scope->chatId) line += QStringLiteral("  ← current conversation");
        lines << line;
    }
    co_return lines.join(QLatin1Char('\n'));
}

// Puts a choice card to the owner and waits for the outcome. Options are parsed first, so a
// malformed list throws before any card appears. The answer is one of three texts: refused as
// busy, unanswered, or the chosen option.
Task<QString> chatToolsAskOwner(std::shared_ptr<McpChatPort> port, std::shared_ptr<McpTurnScope> scope, Json arguments)
{
    const QString question = mcpargs::requiredString(arguments, "question");
    const Json* given = json::find(arguments, "options");
    QList<AskOption> options = parseAskOptions(given ? *given : Json());
    Task<AskAnswer> asking = port->askOwnerChoice(options, question, *scope);
    const AskAnswer answer = co_await std::move(asking);
    // Tested before the index, so that a question that was never sent is not reported as one the
    // owner left unanswered.
    if (answer.busy)
        co_return QStringLiteral(
            "The previous question is still waiting on the owner, so this one was not sent. Ask again once the previous "
            "one has an answer — there is no need to merge two questions into one, and you may ask as many times as you "
            "like, just not two at once.");
    if (!answer.index)
        co_return QStringLiteral("The owner did not answer within 90 seconds. Do not choose on their behalf — either say "
                                 "plainly that you are waiting on them, or do the part that does not need their call.");
    // The index counts from zero and the text from one: index 0 is reported as option 1.
    co_return QStringLiteral("The owner chose \"%1\" (option %2). Go with that.").arg(answer.label).arg(*answer.index + 1);
}

} // namespace

// Looks up the last extension, in lower case: "Photo.JPG" gives image/jpeg, while "a.tar.gz" is
// looked up as ".gz", which is not in the table, and gives the fallback. A name without a dot also
// gets the fallback.
QString mimeForPath(const QString& path, const QString& fallback)
{
    static const QHash<QString, QString> table{
        {".png", "image/png"},        {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},         {".heic", "image/heic"},
        {".bmp", "image/bmp"},        {".svg", "image/svg+xml"},       {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},       {".m4a", "audio/mp4"},           {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},        {".mp4", "video/mp4"},           {".mov", "video/quicktime"},
        {".pdf", "application/pdf"},  {".txt", "text/plain"},          {".log", "text/plain"},
        {".md", "text/markdown"},     {".json", "application/json"},   {".csv", "text/csv"},
        {".yaml", "text/yaml"},       {".yml", "text/yaml"},           {".zip", "application/zip"},
    };
    const QString name = mcpargs::baseName(path).toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return fallback;
    return table.value(name.mid(dot), fallback);
}

// Checks the size from the file information before reading, so an oversized file is refused
// without being loaded. A file of exactly capBytes passes; the default cap is 100 MiB.
QByteArray readCapped(const QString& path, qint64 capBytes)
{
    const QFileInfo info(path);
    // A folder or other non-regular entry gets -1 and is reported like a missing file, which keeps
    // it apart from an empty file with size 0.
    const qint64 size = info.exists() && info.isFile() ? info.size() : -1;
    if (size < 0)
        throw McpToolError("No such file: " + path.toStdString() +
                           ". What you send must be an absolute path that really exists on this machine.");
    if (size == 0) throw McpToolError("This file is empty: " + path.toStdString() + ".");
    if (size > capBytes)
        throw McpToolError("This file is " + mcpargs::humanSize(size).toStdString() + ", over the " +
                           mcpargs::humanSize(capBytes).toStdString() + " cap, so it cannot be sent.");
    QFile file(path);
    // The file can exist and still fail to open, for example for lack of permission; the agent
    // gets the same text as for a missing one.
    if (!file.open(QIODevice::ReadOnly))
        throw McpToolError("No such file: " + path.toStdString() +
                           ". What you send must be an absolute path that really exists on this machine.");
    return file.readAll();
}

// Builds the mention targets in input order. One malformed entry refuses the whole list, and its
// error names the zero-based position, such as "mentions[0]".
QList<MentionTarget> normalizeMentions(const Json& value)
{
    if (!value.is_array() || value.empty())
        throw McpToolError("Give at least one mention target (use list_group_members to get a user_id first).");
    QList<MentionTarget> targets;
    QSet<QString> taken;
    for (size_t i = 0; i < value.size(); ++i) {
        const Json& item = value[i];
        const std::string at = "mentions[" + std::to_string(i) + "]";
        if (!item.is_object()) throw McpToolError(at + " is not an object.");
        QString userId = chatToolsMember(item, "user_id");
        // Both spellings are accepted; the second is read when the first is missing or blank.
        if (userId.isEmpty()) userId = chatToolsMember(item, "userId");
        if (userId.isEmpty()) throw McpToolError(at + " is missing user_id.");
        // The first entry of a user wins. The test comes before the display checks, so a repeated
        // user without a name is skipped rather than refused.
        if (taken.contains(userId)) continue;
        QString display = chatToolsMember(item, "display");
        if (display.isEmpty()) display = chatToolsMember(item, "name");
        // Strips one leading "@", so "@Ann" becomes "Ann"; a lone "@" becomes empty and is refused
        // below.
        if (display.startsWith(QLatin1Char('@'))) display = display.mid(1);
        if (display.isEmpty()) throw McpToolError(at + " is missing display (the shown name).");
        taken.insert(userId);
        targets << MentionTarget{userId, display};
    }
    return targets;
}

int labelWidth(const QString& label)
{
    int width = 0;
    // Counting UTF-32 code points keeps a character stored as a surrogate pair from being counted
    // twice: U+1F44D is one wide code point, width 2. Two Han characters followed by "ok" give 2 +
    // 2 + 1 + 1 = 6.
    for (const char32_t c : label.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                          (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                          (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F000 && c <= 0x1FAFF) ||
                          (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Accepts two to four options, each either plain text or an object with a label. Order is kept,
// because the owner's answer comes back as an index into this list.
QList<AskOption> parseAskOptions(const Json& value)
{
    if (!value.is_array() || value.empty()) throw McpToolError("options needs at least 2 entries.");
    if (value.size() == 1) throw McpToolError("With only one option there is nothing to ask; just do it.");
    if (value.size() > 4)
        throw McpToolError("At most 4 options are allowed and you gave " + std::to_string(value.size()) +
                           " — this card is one decision, not a picker. Split it into two questions, or just send a list "
                           "message and let the owner reply with a number.");
    QList<AskOption> options;
    for (const Json& entry : value) {
        const QString label = entry.is_object() ? chatToolsMember(entry, "label") : chatToolsItemText(entry);
        if (label.isEmpty()) throw McpToolError("Every option needs a label.");
        // Twelve columns is the limit: six Han characters or twelve Latin letters just fit,
        // thirteen Latin letters do not.
        if (labelWidth(label) > 12)
            throw McpToolError("The option " + chatToolsQuoted(label) +
                               " is too long to fit in a button — keep each one within about six CJK characters or "
                               "twelve Latin characters.");
        // Only a boolean true marks an option as dangerous; the text "true", a number or an entry
        // given as plain text leaves it unmarked.
        const Json* danger = entry.is_object() ? json::find(entry, "danger") : nullptr;
        options << AskOption{label, danger && danger->is_boolean() && danger->get<bool>()};
    }
    return options;
}

// Tool names are matched exactly and case-sensitively. An exception from a tool passes through to
// the caller, which turns it into text for the agent.
Task<QString> runChatTool(std::shared_ptr<McpChatPort> port, std::shared_ptr<McpTurnScope> scope, QString name,
                          Json arguments)
{
    if (name == QLatin1String("ask_owner")) co_return co_await chatToolsAskOwner(port, scope, arguments);
    if (name == QLatin1String("send_image") || name == QLatin1String("send_file")) {
        const bool image = name == QLatin1String("send_image");
        // These are only fallbacks: a known extension decides the type, so send_file with "a.png"
        // still sends image/png.
        QString fallback = QStringLiteral("application/octet-stream");
        QString label = QStringLiteral("file");
        if (image) {
            fallback = QStringLiteral("image/png");
            label = QStringLiteral("image");
        }
        Task<QString> sending = chatToolsSendFileLike(port, scope, arguments, fallback, label);
        co_return co_await std::move(sending);
    }
    if (name == QLatin1String("send_voice")) co_return co_await chatToolsSendVoice(port, scope, arguments);
    if (name == QLatin1String("react_message")) co_return chatToolsReact(*port, *scope, arguments);
    if (name == QLatin1String("mention_message")) co_return chatToolsMention(*port, *scope, arguments);
    if (name == QLatin1String("send_message")) co_return chatToolsSendMessage(*port, *scope, arguments);
    if (name == QLatin1String("list_group_members")) co_return co_await chatToolsGroupMembers(port, scope, arguments);
    if (name == QLatin1String("list_conversations")) co_return co_await chatToolsConversations(port, scope);
    // A name not matched above is handed over unchanged, so a misspelt chat tool name also ends up
    // with the social tools.
    Task<QString> social = socialtools::runSocialTool(port->social(), name, arguments);
    co_return co_await std::move(social);
}

} // namespace chattools
