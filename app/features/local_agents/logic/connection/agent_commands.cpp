/*
 * Recognises slash commands in a chat message, reads their arguments and words the replies to
 * them. parseAgentCommand settles only which command was meant and hands the argument on as plain
 * text; the timeout and effort readers then give it a meaning, and the render functions turn the
 * result into localised text. Reading a number and checking its range are separate steps, so a
 * well-formed timeout outside the limits can get a different reply from an unreadable one. Nothing
 * here keeps state beyond constant tables and patterns built on first use.
 */
#include "app/features/local_agents/logic/connection/agent_commands.h"

#include "app/l10n/agent_texts.h"

#include <QRegularExpression>

namespace {

// Each mention needs whitespace after it to match, so a trimmed message that is only "@bot" stays
// whole and then fails the slash test in parseAgentCommand.
const QRegularExpression& leadingMentions()
{
    static const QRegularExpression re(QStringLiteral("^(@\\S+\\s+)+"));
    return re;
}

const QRegularExpression& commandWhitespace()
{
    static const QRegularExpression re(QStringLiteral("\\s+"));
    return re;
}

// The closing anchor makes the short units at the front of the list harmless: for "5min" the match
// first tries "m", fails at the end of the text and goes on to "min". Nine digits at most keep the
// later multiplication by 60 far inside 64 bits.
const QRegularExpression& timeoutPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^([0-9]{1,9})\\s*(m|min|mins|minute|minutes|minuto|minutos|分|分钟|分鐘|분|"
                       "s|sec|secs|second|seconds|segundo|segundos|秒|초)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Compares exactly and in lower case, so the caller lowers the word first; "/newer" is not "/new".
std::optional<AgentCommandKind> commandWord(const QString& word)
{
    if (word == QLatin1String("/help"))
        return AgentCommandKind::help;
    if (word == QLatin1String("/new"))
        return AgentCommandKind::newChain;
    if (word == QLatin1String("/model"))
        return AgentCommandKind::model;
    if (word == QLatin1String("/effort"))
        return AgentCommandKind::effort;
    if (word == QLatin1String("/timeout"))
        return AgentCommandKind::timeout;
    if (word == QLatin1String("/stop"))
        return AgentCommandKind::stop;
    return std::nullopt;
}

// An empty unit is not in the list, which is how a bare number comes to count as minutes.
bool isSecondsUnit(const QString& unit)
{
    static const QStringList seconds{QStringLiteral("s"),       QStringLiteral("sec"),      QStringLiteral("secs"),
                                     QStringLiteral("second"),  QStringLiteral("seconds"),  QStringLiteral("segundo"),
                                     QStringLiteral("segundos"), QStringLiteral("秒"),       QStringLiteral("초")};
    return seconds.contains(unit.toLower());
}

} // namespace

const QStringList& defaultEffortLevels()
{
    static const QStringList levels{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                    QStringLiteral("xhigh"), QStringLiteral("max")};
    return levels;
}

// For "@bot /Model  a   b" the mention goes, the rest splits into "/Model", "a" and "b", and the
// result is the model command with the argument "a b". Runs of whitespace, line breaks included,
// thus become single spaces in the argument.
std::optional<AgentCommand> parseAgentCommand(const QString& text)
{
    QString rest = text.trimmed();
    rest.remove(leadingMentions());
    rest = rest.trimmed();
    if (!rest.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList words = rest.split(commandWhitespace(), Qt::SkipEmptyParts);
    // The text starts with a slash here, so the list holds at least one word and takeFirst has
    // something to take.
    const std::optional<AgentCommandKind> kind = commandWord(words.takeFirst().toLower());
    if (!kind)
        return std::nullopt;
    const QString argument = words.join(QLatin1Char(' ')).trimmed();
    if (argument.isEmpty())
        return AgentCommand{*kind, std::nullopt};
    if (*kind == AgentCommandKind::newChain || *kind == AgentCommandKind::stop)
        return std::nullopt;
    return AgentCommand{*kind, argument};
}

// The whole argument has to be one of these words; "reset now" does not count.
bool isResetArgument(const QString& argument)
{
    static const QStringList words{QStringLiteral("默认"), QStringLiteral("默認"), QStringLiteral("預设"),
                                   QStringLiteral("預設"), QStringLiteral("default"), QStringLiteral("reset"),
                                   QStringLiteral("clear"), QStringLiteral("清除"), QStringLiteral("取消")};
    return words.contains(argument.trimmed().toLower());
}

// "90s" gives 90, while "5" and "5 min" both give 300. The limits are not applied here, so a
// caller must still ask isTimeoutInRange: 90 is read without trouble but lies below the minimum of
// 180.
std::optional<int64_t> parseTimeoutArgument(const QString& argument)
{
    const QRegularExpressionMatch match = timeoutPattern().match(argument.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int64_t number = match.captured(1).toLongLong();
    if (number == 0)
        return std::nullopt;
    return isSecondsUnit(match.captured(2)) ? number : number * 60;
}

// Both ends are included: "3" (180 seconds) and "30" (1800) pass, "31" (1860) does not.
bool isTimeoutInRange(int64_t seconds)
{
    return seconds >= kTurnTimeoutMinSeconds && seconds <= kTurnTimeoutMaxSeconds;
}

std::optional<QString> normalizeEffort(const QString& argument, const QStringList& levels)
{
    const QString wanted = argument.trimmed().toLower();
    for (const QString& level : levels.isEmpty() ? defaultEffortLevels() : levels) {
        if (level.toLower() == wanted)
            return level;
    }
    return std::nullopt;
}

// The default five levels are cut to three for the card, and a longer host list to its first four.
// This limits only what is offered: normalizeEffort still takes a typed "max" when the default
// list applies.
QStringList effortCardOptions(const QStringList& levels)
{
    if (levels.isEmpty() || levels == defaultEffortLevels())
        return {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    return levels.size() > 4 ? levels.mid(0, 4) : levels;
}

QString formatTurnTimeout(const AppLocalizations& l, int64_t seconds)
{
    return l10n::durationText(l, seconds);
}

// Call it only for a value that isTimeoutInRange refused, since whatever is not above the maximum
// is reported as too short.
QString renderTimeoutOutOfRange(const AppLocalizations& l, int64_t seconds)
{
    if (seconds > kTurnTimeoutMaxSeconds)
        return l.localAgentTimeoutTooLong(formatTurnTimeout(l, seconds), formatTurnTimeout(l, kTurnTimeoutMaxSeconds));
    return l.localAgentTimeoutTooShort(formatTurnTimeout(l, seconds), formatTurnTimeout(l, kTurnTimeoutMinSeconds));
}

QString renderTimeoutRejected(const AppLocalizations& l, const QString& argument)
{
    return l.localAgentTimeoutRejected(argument);
}

// No value means the owner went back to the default, and the text then names that default of 600
// seconds.
QString renderTimeoutSet(const AppLocalizations& l, std::optional<int64_t> seconds)
{
    if (!seconds)
        return l.localAgentTimeoutSetDefault(formatTurnTimeout(l, kTurnTimeoutDefaultSeconds));
    return l.localAgentTimeoutSet(formatTurnTimeout(l, *seconds));
}

QString renderEffortRejected(const AppLocalizations& l, const QString& argument, const QStringList& levels)
{
    return l.localAgentEffortRejected(argument,
                                      (levels.isEmpty() ? defaultEffortLevels() : levels).join(QStringLiteral(" / ")));
}

QString renderEffortSet(const AppLocalizations& l, const std::optional<QString>& effort)
{
    if (!effort)
        return l.localAgentEffortSetDefault();
    QString text = l.localAgentEffortSet(*effort);
    if (*effort == QLatin1String("low"))
        text += l.localAgentEffortSetLowNote();
    return text;
}

// The first paragraph gives the reason when there is one, the second says what stays in use: the
// previous model, or the default when there was none.
QString renderModelRejected(const AppLocalizations& l, const QString& detail, const std::optional<QString>& previous)
{
    const QString trimmed = detail.trimmed();
    const QString head = trimmed.isEmpty() ? l.localAgentModelRejected() : l.localAgentModelRejectedDetail(trimmed);
    const QString tail =
        previous ? l.localAgentModelRejectedFallbackModel(*previous) : l.localAgentModelRejectedFallbackDefault();
    return head + QStringLiteral("\n\n") + tail;
}

QString renderModelStatus(const AppLocalizations& l, const std::optional<QString>& model)
{
    const QString head = model ? l.localAgentModelStatusSet(*model) : l.localAgentModelStatusUnset();
    return head + QStringLiteral("\n\n") + l.localAgentModelStatusHow();
}
