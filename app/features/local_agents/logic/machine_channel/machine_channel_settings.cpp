/*
 * Reads, edits and stores a scope's settings while leaving the owner's own Markdown in place. Text
 * is split into lines, each line is matched against one pattern, and known keys fill the fields
 * while the lines are kept for rendering. An edit changes or appends one line and then parses the
 * joined text again, so fields, issues and lines agree. The store maps an agent id to a file,
 * creates it from the template on first load, and answers a failed load with defaults but a failed
 * save with an exception.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// indentation, optional bullet, key, colon (also full-width), value up to trailing space.
const QRegularExpression& settingLinePattern()
{
    // Group 1 runs through the colon and the spaces after it, group 2 is the key and group 3 the
    // value. For "- Pipe-Max : 5  " they are "- Pipe-Max : ", "Pipe-Max" and "5". setValue relies
    // on group 1 to keep the owner's prefix.
    static const QRegularExpression re(
        QStringLiteral("^(\\s*(?:[-*]\\s+)?([A-Za-z][A-Za-z0-9-]*)\\s*[:\\x{FF1A}]\\s*)(.*?)\\s*$"));
    return re;
}

// Letter case and outer spaces are ignored, so " ON " is true. A word from neither list gives
// none, which parse turns into an issue.
std::optional<bool> boolWord(const QString& raw)
{
    static const QStringList on{"on", "true", "yes", QStringLiteral("开"), QStringLiteral("开启"), QStringLiteral("是")};
    static const QStringList off{"off", "false", "no", QStringLiteral("关"), QStringLiteral("关闭"), QStringLiteral("否")};
    for (const QString& v : {raw.trimmed().toLower(), raw.trimmed()}) {
        if (on.contains(v)) return true;
        if (off.contains(v)) return false;
    }
    return std::nullopt;
}

QStringList splitSettingLines(const QString& text)
{
    // split would turn an empty text into one empty line, so it is answered here with no lines.
    if (text.isEmpty()) return {};
    QString t = text;
    // The pair goes first; replacing a lone \r before it would make two line ends out of one.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and "". The last entry stands only for the final newline,
    // which endsWithNewline records, so keeping it would make rejoin write one newline too many.
    if (t.endsWith(QLatin1Char('\n'))) lines.removeLast();
    return lines;
}

QString rejoin(const QStringList& lines, bool endsWithNewline)
{
    return lines.join(QLatin1Char('\n')) + (endsWithNewline ? QStringLiteral("\n") : QString());
}

QString settingLine(const QString& key, const QString& value)
{
    return QStringLiteral("- ") + key + QStringLiteral(": ") + value;
}

} // namespace

// Takes a positive whole number with an optional unit; a bare number counts as minutes. "45" gives
// 45 minutes and "2 h" gives 2 * 60 = 120. "1h30m" gives none because what follows the digits must
// be one known unit.
std::optional<std::chrono::minutes> parseMachineInterval(const QString& value)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)\\s*(\\S*)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(value.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 n = m.captured(1).toLongLong(&ok);
    if (!ok || n <= 0) return std::nullopt;
    const QString unit = m.captured(2).toLower();
    static const QStringList minutes{"", "m", "min", "mins", "minute", "minutes", QStringLiteral("分"), QStringLiteral("分钟")};
    static const QStringList hours{"h", "hr", "hrs", "hour", "hours", QStringLiteral("小时"), QStringLiteral("時間")};
    if (hours.contains(unit)) return std::chrono::minutes(n * 60);
    if (minutes.contains(unit)) return std::chrono::minutes(n);
    return std::nullopt;
}

// The result tells whether to ask, so "allow" is a valid false; only none marks an unreadable
// value.
std::optional<bool> parsePipeCreateAsk(const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v == "ask" || v == QStringLiteral("询问") || v == QStringLiteral("詢問") || v == QStringLiteral("问")) return true;
    if (v == "allow" || v == QStringLiteral("允许") || v == QStringLiteral("允許")) return false;
    return std::nullopt;
}

MachineChannelSettings MachineChannelSettings::parse(const QString& text)
{
    MachineChannelSettings s;
    s.lines = splitSettingLines(text);
    s.endsWithNewline = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    // Later lines win: a readable value overwrites the one before it, while an unreadable one
    // changes no field and is listed with its zero-based index. "pipe-max: 5" followed by
    // "pipe-max: 99" leaves 5 and one issue, as the range is 1 to 26.
    for (int i = 0; i < s.lines.size(); ++i) {
        const QRegularExpressionMatch m = settingLinePattern().match(s.lines[i]);
        if (!m.hasMatch()) continue;
        const QString key = m.captured(2).toLower();
        const QString value = m.captured(3);
        bool issue = false;
        if (key == "remote-prompts" || key == "owner-messages" || key == "remote-session") {
            const std::optional<bool> b = boolWord(value);
            if (!b)
                issue = true;
            else if (key == "remote-prompts")
                s.remotePrompts = *b;
            else if (key == "owner-messages")
                s.ownerMessages = *b;
            else
                s.remoteSession = *b;
        } else if (key == "report-interval") {
            // The off words are tested first because the interval parser knows none of them. They
            // clear the field, so an empty reportInterval means switched off, not the default 30
            // minutes.
            const QString v = value.trimmed().toLower();
            if (v == "off" || v == QStringLiteral("关") || v == QStringLiteral("关闭") || v == "none")
                s.reportInterval.reset();
            else if (auto interval = parseMachineInterval(value))
                s.reportInterval = interval;
            else
                issue = true;
        } else if (key == "pipe-create") {
            if (auto ask = parsePipeCreateAsk(value))
                s.pipeCreateAsk = *ask;
            else
                issue = true;
        } else if (key == "pipe-max") {
            bool ok = false;
            const int n = value.trimmed().toInt(&ok);
            if (ok && n >= 1 && n <= 26)
                s.pipeMax = n;
            else
                issue = true;
        } else {
            // An unknown key is no issue, so prose such as "Note: call me" passes without a
            // report.
            continue;
        }
        if (issue) s.issues.append({i, s.lines[i]});
    }
    return s;
}

QString MachineChannelSettings::render() const
{
    return rejoin(lines, endsWithNewline);
}

MachineChannelSettings MachineChannelSettings::setValue(const QString& key, const QString& value) const
{
    QStringList copy = lines;
    // Parsed afresh from the lines so that the issue indexes used below fit the lines in copy.
    const QString wanted = key.toLower();
    // The line in force is the last one whose value parses; without one, the last line of the key.
    const MachineChannelSettings parsed = parse(render());
    int target = -1;
    for (int i = 0; i < copy.size(); ++i) {
        const QRegularExpressionMatch m = settingLinePattern().match(copy[i]);
        if (!m.hasMatch() || m.captured(2).toLower() != wanted) continue;
        const bool isIssue = std::any_of(parsed.issues.begin(), parsed.issues.end(),
                                         [i](const MachineChannelSettingsIssue& is) { return is.line == i; });
        if (!isIssue || target < 0) target = i;
    }
    if (target >= 0) {
        const QRegularExpressionMatch m = settingLinePattern().match(copy[target]);
        // Indentation, bullet, key spelling and colon style survive. The new value is not checked
        // here; a bad one for a known key shows up as an issue in the returned settings.
        copy[target] = copy[target].left(m.capturedEnd(1)) + value;
    } else {
        // A blank line keeps the new setting apart from the text above it, unless the file is
        // empty or already ends with one.
        if (!copy.isEmpty() && !copy.last().trimmed().isEmpty()) copy.append(QString());
        copy.append(settingLine(key, value));
    }
    return parse(rejoin(copy, endsWithNewline));
}

// The values written here equal the field defaults of MachineChannelSettings. Change both
// together, or a new file and a failed load would behave differently.
QString machineChannelSettingsTemplate(const MachineChannelSettingsCopy& c)
{
    const QStringList lines{
        QStringLiteral("# ") + c.title(),
        QString(),
        c.intro(),
        QString(),
        QStringLiteral("## ") + c.remoteHeading(),
        QString(),
        c.remoteBody(),
        QString(),
        settingLine("remote-prompts", "on"),
        QString(),
        QStringLiteral("## ") + c.inboundHeading(),
        QString(),
        c.inboundBody(),
        QString(),
        settingLine("owner-messages", "on"),
        QString(),
        QStringLiteral("## ") + c.intervalHeading(),
        QString(),
        c.intervalBody(),
        QString(),
        settingLine("report-interval", "30m"),
        QString(),
        QStringLiteral("## ") + c.orchestrationHeading(),
        QString(),
        c.orchestrationBody(),
        QString(),
        settingLine("pipe-create", "ask"),
        settingLine("pipe-max", "3"),
        settingLine("remote-session", "on"),
    };
    return rejoin(lines, true);
}

MachineChannelSettingsStore::MachineChannelSettingsStore(QString supportDir) : dir_(std::move(supportDir)) {}

// Characters other than ASCII letters, digits, "_" and "-" become "_", so an id cannot add folders
// or dots to the path: "a/b.c" gives "a_b_c.md".
QString MachineChannelSettingsStore::fileFor(const QString& agentId) const
{
    QString name = agentId;
    for (QChar& ch : name) {
        const char16_t u = ch.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!keep) ch = QLatin1Char('_');
    }
    return QDir(dir_).filePath(QStringLiteral("machine_channel/") + name + QStringLiteral(".md"));
}

// The copy is held by reference and must stay alive until the task is done. Settings returned
// after a failure carry no lines, so rendering them does not give back the owner's text.
Task<MachineChannelSettings> MachineChannelSettingsStore::load(QString agentId, const MachineChannelSettingsCopy& copy)
{
    const QString path = fileFor(agentId);
    if (!QFile::exists(path) &&
        !writeMachineFileAtomically(path, machineChannelSettingsTemplate(copy).toUtf8(), /*privateToUser=*/true))
        co_return MachineChannelSettings{};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) co_return MachineChannelSettings{};
    co_return MachineChannelSettings::parse(QString::fromUtf8(file.readAll()));
}

// Writes the text as given, without parsing it, and replaces the whole file.
Task<void> MachineChannelSettingsStore::save(QString agentId, QString text)
{
    const QString path = fileFor(agentId);
    if (!writeMachineFileAtomically(path, text.toUtf8(), /*privateToUser=*/true))
        throw std::runtime_error("cannot write " + path.toStdString());
    co_return;
}
