/*
 * Reduces a tool request to the key of a standing grant, tells whether such a grant may be kept,
 * and reads the owner's typed answers. subjectOf picks what a request is about, and both the key
 * and the blocker check build on it, so they judge the same subject. grantKey does not ask
 * persistBlocker; a caller that wants to store a key has to make that check itself. Grants travel
 * as a set through renderPermissionsFile and back through parsePermissionsFile. Nothing is kept
 * between calls except constant tables and patterns.
 */
#include "app/features/local_agents/logic/connection/permission_policy.h"

#include "app/core/models/agent_ask.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Gives the trimmed text of a field, or an empty string when the key is missing. Values that are
// no strings come back as their JSON text, so the number 5 gives 5 and a null gives the word null,
// which counts as non-empty.
QString policyText(const Json& input, std::string_view key)
{
    const Json* value = json::find(input, key);
    if (!value)
        return {};
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>()).trimmed();
    return QString::fromStdString(value->dump()).trimmed();
}

QString firstWord(const QString& text)
{
    // value(0) gives an empty string when there is no word, where indexing the list would be out
    // of bounds.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.split(space, Qt::SkipEmptyParts).value(0);
}

bool isShellName(const QString& program)
{
    static const QSet<QString> shells{QStringLiteral("sh"),          QStringLiteral("bash"),
                                      QStringLiteral("zsh"),         QStringLiteral("fish"),
                                      QStringLiteral("dash"),        QStringLiteral("ksh"),
                                      QStringLiteral("cmd"),         QStringLiteral("cmd.exe"),
                                      QStringLiteral("powershell"),  QStringLiteral("powershell.exe"),
                                      QStringLiteral("pwsh"),        QStringLiteral("pwsh.exe")};
    return shells.contains(program);
}

// Programs whose first word says nothing of what finally runs.
bool isLauncherName(const QString& program)
{
    static const QSet<QString> launchers{QStringLiteral("env"),   QStringLiteral("sudo"),   QStringLiteral("doas"),
                                         QStringLiteral("xargs"), QStringLiteral("nohup"),  QStringLiteral("nice"),
                                         QStringLiteral("timeout"), QStringLiteral("time"), QStringLiteral("exec"),
                                         QStringLiteral("command")};
    return launchers.contains(program);
}

// Takes a bullet, then a backquoted key directly after it; text behind the closing backquote is
// ignored, so the owner may add notes there.
const QRegularExpression& grantLinePattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*[-*]\\s*`([^`]+)`"));
    return re;
}

// This text is read back together with the grants. Its own bullets stay out of the set because
// none of them opens with a backquote; Bash:npm stands in mid-sentence and is not matched. New
// bullets must keep to that.
const QString& permissionsHeader()
{
    static const QString header = QStringLiteral(
        "# Allow list\n"
        "\n"
        "Each line below is a category of command you have allowed this agent to run\n"
        "without asking again.\n"
        "\n"
        "- Deleting a line revokes that grant at once; no restart is needed.\n"
        "- The key is the tool plus the command's first word, so `Bash:npm` covers every npm command.\n"
        "- Commands with shell metacharacters never appear here; they can only be approved one at a time.\n"
        "- This file lives in the project and goes into git: do not commit grants that belong only to your own "
        "machine.");
    return header;
}

// The file or files a request names, whole (a path is no command: its words are no category);
// several are joined by ", ".
QString requestedPaths(const Json& input)
{
    // The keys are tried in this order, and the first that yields a non-blank path wins; the
    // others are then not looked at.
    for (const std::string_view key : {"path", "file_path", "paths"}) {
        const Json* value = json::find(input, key);
        if (!value)
            continue;
        QStringList paths;
        if (value->is_array()) {
            for (const Json& item : *value)
                if (item.is_string())
                    paths << QString::fromStdString(item.get<std::string>()).trimmed();
        } else {
            // A single string may hold several paths, one on each line.
            paths = policyText(input, key).split(QLatin1Char('\n'));
        }
        for (QString& path : paths)
            path = path.trimmed();
        paths.removeAll(QString());
        if (!paths.isEmpty())
            return paths.join(QStringLiteral(", "));
    }
    return {};
}

// The flag keeps the shell and launcher check to commands: a requested file named sh is a path and
// must not be taken for a shell.
struct GrantSubject {
    QString text;
    bool program = false; // the first word of a command, not a path or a site
};

std::optional<GrantSubject> subjectOf(const Json& input)
{
    for (const std::string_view key : {"command", "command_head"}) {
        const QString value = policyText(input, key);
        // The value is trimmed and not empty at this point, so firstWord finds a word.
        if (!value.isEmpty())
            return GrantSubject{firstWord(value), true};
    }
    if (const QString origin = policyText(input, "origin"); !origin.isEmpty())
        return GrantSubject{firstWord(origin)};
    if (const QString paths = requestedPaths(input); !paths.isEmpty())
        return GrantSubject{paths};
    return std::nullopt;
}

} // namespace

std::optional<QString> grantSubject(const Json& input)
{
    const std::optional<GrantSubject> subject = subjectOf(input);
    if (!subject)
        return std::nullopt;
    return subject->text;
}

// Bash with the command npm test gives Bash:npm; a request without a subject gives the bare tool
// name.
QString grantKey(const QString& toolName, const Json& input)
{
    const std::optional<QString> subject = grantSubject(input);
    return subject ? toolName + QLatin1Char(':') + *subject : toolName;
}

std::optional<PersistBlocker> persistBlocker(const Json& input)
{
    const std::optional<GrantSubject> subject = subjectOf(input);
    if (!subject)
        return PersistBlocker::noCategory;
    // Drops the directory, so /usr/bin/env is checked as env. A name without a slash stays whole,
    // and split returns at least one part, so last() is valid.
    const QString program = subject->text.split(QLatin1Char('/')).last();
    if (subject->program && (isShellName(program) || isLauncherName(program)))
        return PersistBlocker::shellWrapper;
    // One match anywhere is enough: npm test && npm publish stops at the ampersand, although its
    // first word alone would make a category. Since policyText trims, a newline counts inside the
    // command but not at its end.
    static const QRegularExpression metacharacters(QStringLiteral("[;&|><`$()\\n]"));
    const QString command = policyText(input, "command");
    if (!command.isEmpty() && command.contains(metacharacters))
        return PersistBlocker::shellMetacharacters;
    return std::nullopt;
}

QString describeRequest(const QString& toolName, const Json& input)
{
    const QString command = policyText(input, "command");
    const QString display = policyText(input, "command_display");
    // The display text replaces the command just when the command contains it word for word;
    // otherwise the owner sees the full command.
    if (!display.isEmpty() && command.contains(display))
        return display;
    if (!command.isEmpty())
        return command;
    const Json* message = json::find(input, "message");
    if (message && message->is_string() && !QString::fromStdString(message->get<std::string>()).trimmed().isEmpty())
        return QString::fromStdString(message->get<std::string>()).trimmed();
    QString value;
    const Json* url = json::find(input, "url");
    const Json* query = json::find(input, "query");
    if (url || query) {
        value = policyText(input, url ? "url" : "query");
    } else {
        // Without fields to list, the tool name stands alone. The test also keeps the loop below,
        // which needs it.key(), to objects.
        if (!input.is_object() || input.empty())
            return toolName;
        QStringList entries;
        for (auto it = input.begin(); it != input.end(); ++it) {
            // Strings go in without JSON quotes, other values as JSON: a=1 b=x.
            const QString v = it->is_string() ? QString::fromStdString(it->get<std::string>())
                                              : QString::fromStdString(it->dump());
            entries << QString::fromStdString(it.key()) + QLatin1Char('=') + v;
        }
        value = entries.join(QLatin1Char(' '));
    }
    return toolName + QLatin1Char(' ') + value;
}

QString renderPermissionsFile(const QSet<QString>& grants)
{
    QStringList sorted(grants.begin(), grants.end());
    // A QSet has no fixed order; sorting makes the same grants give the same text, so the file
    // does not change without reason.
    std::sort(sorted.begin(), sorted.end());
    QString text = permissionsHeader() + QStringLiteral("\n\n");
    if (sorted.isEmpty())
        text += QStringLiteral("_(No standing grants yet.)_\n");
    for (const QString& grant : sorted)
        text += QStringLiteral("- `") + grant + QStringLiteral("`\n");
    return text;
}

// The inverse of renderPermissionsFile. Lines that do not look like a grant are skipped, among
// them the placeholder for an empty list, and a repeated line counts once.
QSet<QString> parsePermissionsFile(const QString& text)
{
    QSet<QString> grants;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = grantLinePattern().match(line);
        if (!match.hasMatch())
            continue;
        const QString key = match.captured(1).trimmed();
        if (!key.isEmpty())
            grants.insert(key);
    }
    return grants;
}

QString elideMiddle(const QString& text)
{
    if (text.size() <= 220)
        return text;
    // 108 + 4 + 108 makes 220, so a shortened text is exactly as long as the limit: 221 characters
    // become 220.
    return text.left(108) + QStringLiteral(" …… ") + text.right(108);
}

// Brings a typed reply to the form the word sets below use: OK!! becomes ok. Punctuation is
// dropped at the end alone, and a reply of nothing but punctuation becomes empty.
QString normalizeOwnerReply(const QString& text)
{
    static const QRegularExpression trailing(QStringLiteral("[。．.!！~～、，,\\s]+$"));
    QString t = stripAskMarkers(text).trimmed().toLower();
    t.remove(trailing);
    return t.trimmed();
}

std::optional<int> parseChoice(const QString& text, int count)
{
    const QString t = normalizeOwnerReply(text);
    // Nine digits at most keep toInt within a 32-bit int; the largest is 999999999.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(t).hasMatch())
        return std::nullopt;
    const int n = t.toInt();
    // With three options, 0 and 4 are refused, while 3 gives index 2.
    if (n < 1 || n > count)
        return std::nullopt;
    return n - 1;
}

// The whole reply has to equal an entry, so yes please gives no verdict. Entries must be lower
// case and without closing punctuation, or the normalized reply can never match them.
std::optional<AskVerdict> parseVerdict(const QString& text)
{
    static const QSet<QString> always{
        QStringLiteral("一直允许"), QStringLiteral("一直允許"), QStringLiteral("总是允许"), QStringLiteral("總是允許"),
        QStringLiteral("全部允许"), QStringLiteral("全部允許"), QStringLiteral("都允许"),   QStringLiteral("都允許"),
        QStringLiteral("以后都允许"), QStringLiteral("以後都允許"), QStringLiteral("记住"), QStringLiteral("記住"),
        QStringLiteral("always"),   QStringLiteral("always allow"), QStringLiteral("常に許可"),
        QStringLiteral("항상 허용"), QStringLiteral("permitir siempre")};
    static const QSet<QString> allow{
        QStringLiteral("允许"), QStringLiteral("允許"), QStringLiteral("同意"), QStringLiteral("可以"),
        QStringLiteral("好"),   QStringLiteral("好的"), QStringLiteral("行"),   QStringLiteral("通过"),
        QStringLiteral("通過"), QStringLiteral("批准"), QStringLiteral("approve"), QStringLiteral("allow"),
        QStringLiteral("yes"),  QStringLiteral("ok"),   QStringLiteral("y"),    QStringLiteral("許可"),
        QStringLiteral("허용"), QStringLiteral("permitir")};
    static const QSet<QString> deny{
        QStringLiteral("拒绝"), QStringLiteral("拒絕"), QStringLiteral("不行"), QStringLiteral("不要"),
        QStringLiteral("别"),   QStringLiteral("別"),   QStringLiteral("否"),   QStringLiteral("不"),
        QStringLiteral("算了"), QStringLiteral("deny"), QStringLiteral("no"),   QStringLiteral("n"),
        QStringLiteral("拒否"), QStringLiteral("거부"), QStringLiteral("denegar")};
    const QString t = normalizeOwnerReply(text);
    if (t.isEmpty())
        return std::nullopt;
    if (always.contains(t))
        return AskVerdict::allowAlways;
    if (allow.contains(t))
        return AskVerdict::allow;
    if (deny.contains(t))
        return AskVerdict::deny;
    return std::nullopt;
}
