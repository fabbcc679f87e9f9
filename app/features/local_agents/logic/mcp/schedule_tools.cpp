/*
 * Checks the arguments of a schedule call, then works on the stored schedule through a callback
 * given to HalvornDir::updateSchedule. The callback returns the changed schedule, or nullopt when
 * nothing is to be changed, and leaves its findings in locals of the waiting coroutine. Those
 * locals are read only after the co_await, and a refusal found by the callback is thrown there.
 * Argument refusals come earlier, before the stored schedule is touched. Answers and refusals
 * describe entries through one shared label helper.
 */
#include "app/features/local_agents/logic/mcp/schedule_tools.h"

#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_tool_args.h"
#include "platform/time/clock.h"

#include <QRegularExpression>

namespace scheduletools {

namespace {

std::string scheduleToolsQuoted(const QString& text)
{
    return "\"" + text.toStdString() + "\"";
}

// Month and day are padded to two digits and the time is local, so 5 March 2026 at 9:05 reads
// "2026-03-05 09:05".
QString scheduleToolsStamp(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    return QStringLiteral("%1-%2-%3 %4")
        .arg(local.date().year())
        .arg(local.date().month(), 2, 10, QLatin1Char('0'))
        .arg(local.date().day(), 2, 10, QLatin1Char('0'))
        .arg(local.time().toString(QStringLiteral("HH:mm")));
}

QString scheduleToolsWhen(const QDateTime& target)
{
    const QDateTime local = target.toLocalTime();
    const QString clock = local.time().toString(QStringLiteral("HH:mm"));
    // Compares local calendar dates rather than elapsed hours: at 23:50, a target twenty minutes
    // later is one day away and reads "tomorrow 00:10".
    const qint64 days = Clock::current().now().toLocalTime().date().daysTo(local.date());
    if (days == 0) return QStringLiteral("today ") + clock;
    if (days == 1) return QStringLiteral("tomorrow ") + clock;
    // Later days land here, and so would a past one, whose day count is negative.
    return scheduleToolsStamp(target);
}

QString scheduleToolsEntryLabel(const ScheduleEntry& entry)
{
    QString label;
    if (const std::optional<QString> date = entry.dateLabel()) label = *date + QLatin1Char(' ');
    return label + entry.timeLabel() + QLatin1Char(' ') + repeatLabel(entry.repeat) + QStringLiteral(" · ") + entry.task;
}

QString scheduleToolsAllLabels(const AgentSchedule& schedule)
{
    if (schedule.entries().isEmpty()) return QStringLiteral("(nothing scheduled)");
    QStringList lines;
    for (const ScheduleEntry& entry : schedule.entries()) lines << scheduleToolsEntryLabel(entry);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Returns 0 to 1439: "18:30" gives 18 * 60 + 30 = 1110. Text that does not fit is refused with a
// McpToolError, so callers need no check of their own.
int parseClockTime(const QString& text)
{
    // One digit is enough on either side and blanks may surround the colon, so "9 : 5" is read as
    // 09:05, or 545.
    static const QRegularExpression format(QStringLiteral("^(\\d{1,2})\\s*[:\\x{FF1A}]\\s*(\\d{1,2})$"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = format.match(trimmed);
    if (!match.hasMatch())
        throw McpToolError("A time is written as 24-hour HH:MM (e.g. 09:00 / 18:30); got " + scheduleToolsQuoted(text) +
                           ".");
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    // The pattern lets two digits through up to 99, so the range is checked here; 24:00 is
    // refused, and midnight is 00:00.
    if (hours > 23 || minutes > 59) throw McpToolError("Time out of range: " + scheduleToolsQuoted(text) + ".");
    return hours * 60 + minutes;
}

// Missing and blank text mean no date and are not an error; text that is present but malformed
// throws.
std::optional<QDate> parseScheduleDate(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    static const QRegularExpression format(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    const QRegularExpressionMatch match = format.match(text->trimmed());
    if (!match.hasMatch())
        throw McpToolError("A date is written YYYY-MM-DD (e.g. 2026-08-12); got " + scheduleToolsQuoted(*text) + ".");
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern only counts digits: 2026-02-30 matches it, and QDate is what finds that the day
    // does not exist.
    if (!date.isValid())
        throw McpToolError("There is no such day as " + scheduleToolsQuoted(*text) + " on the calendar.");
    return date;
}

Task<QString> scheduleAdd(QString agentFolder, Json arguments)
{
    const int timeOfDay = parseClockTime(mcpargs::requiredString(arguments, "time"));
    const QString repeatText = mcpargs::requiredString(arguments, "repeat");
    const std::optional<ScheduleRepeat> repeat = repeatFromArgument(repeatText);
    if (!repeat)
        throw McpToolError("Unknown repeat " + scheduleToolsQuoted(repeatText) +
                           ". It must be one of once / daily / weekdays / weekends / mon…sun.");
    const QString what = mcpargs::requiredString(arguments, "what");
    const std::optional<QDate> date = parseScheduleDate(mcpargs::optionalString(arguments, "date"));
    // One reading serves the past check and the refusal texts, so they agree; scheduleToolsWhen
    // takes its own reading later.
    const QDateTime now = Clock::current().now();
    if (*repeat == ScheduleRepeat::once && !date)
        throw McpToolError("A `once` task needs a `date` (YYYY-MM-DD). It is " + scheduleToolsStamp(now).toStdString() +
                           " now — work the day out from that and call again.");
    if (*repeat != ScheduleRepeat::once && date)
        throw McpToolError("Only `once` takes a `date` — `" + repeatText.toStdString() +
                           "` repeats, so it has no single day. Either drop the date or set repeat to `once`.");
    ScheduleEntry entry;
    entry.timeOfDay = timeOfDay;
    entry.repeat = *repeat;
    entry.task = what;
    entry.date = date;
    const std::optional<QDateTime> next = entry.nextRunAfter(now);
    // No next run for a one-off means its moment has gone by, so it is refused before being
    // stored. At 15:00, for example, an entry for 14:00 the same day is turned away.
    if (*repeat == ScheduleRepeat::once && !next)
        throw McpToolError(entry.dateLabel().value_or(QString()).toStdString() + " " + entry.timeLabel().toStdString() +
                           " is already in the past (it is " + scheduleToolsStamp(now).toStdString() +
                           " now). A one-off set in the past never fires. Work the time out again.");

    // Set by the callback through a reference; it lives in the coroutine frame, so it is still
    // there while the update is awaited.
    bool full = false;
    // Named first: GCC 12 may destroy a temporary inside a co_await expression twice.
    std::function<std::optional<AgentSchedule>(AgentSchedule)> change =
        [entry, &full](AgentSchedule schedule) -> std::optional<AgentSchedule> {
        // Counted inside the callback, on the very schedule about to be changed, so the limit does
        // not rest on an older count. With 19 entries the twentieth goes in; with 20 nothing is
        // added.
        if (schedule.entries().size() >= kMaxScheduleEntries) {
            full = true;
            return std::nullopt;
        }
        return schedule.add(entry);
    };
    Task<AgentSchedule> update = HalvornDir::updateSchedule(agentFolder, std::move(change));
    co_await std::move(update);
    if (full)
        throw McpToolError("Your scheduled tasks are full (20). Run `schedule_list`, drop one you no longer need, then "
                           "add this.");
    QString result = QStringLiteral("Set: ") + scheduleToolsEntryLabel(entry) + QLatin1Char('.');
    if (next)
        result += QLatin1Char(' ') + QString::fromLatin1(*repeat == ScheduleRepeat::once ? "Fires" : "Next") +
                  QLatin1Char(' ') + scheduleToolsWhen(*next) + QLatin1Char('.');
    result += QStringLiteral(" **Say that exact time back to the owner** so he can confirm you heard him right. "
                             "Whatever it produces goes to his direct chat with you.");
    co_return result;
}

Task<QString> scheduleList(QString agentFolder)
{
    // Read on the chain too, so a list never sees a half-made change.
    std::function<std::optional<AgentSchedule>(AgentSchedule)> keep = [](AgentSchedule) {
        // Asks for no change, which makes the update call a plain read; the list is built from the
        // schedule the await yields.
        return std::optional<AgentSchedule>();
    };
    Task<AgentSchedule> read = HalvornDir::updateSchedule(agentFolder, std::move(keep));
    const AgentSchedule schedule = co_await std::move(read);
    if (schedule.entries().isEmpty()) co_return QStringLiteral("(nothing scheduled)");
    const QDateTime now = Clock::current().now();
    QStringList upcoming;
    QStringList over;
    for (const ScheduleEntry& entry : schedule.entries()) {
        // An entry with a next run is upcoming; one without is kept apart, so the agent is not led
        // to run a missed task late.
        if (const std::optional<QDateTime> next = entry.nextRunAfter(now))
            upcoming << scheduleToolsEntryLabel(entry) + QStringLiteral(" (") +
                            QString::fromLatin1(entry.repeat == ScheduleRepeat::once ? "fires" : "next") +
                            QLatin1Char(' ') + scheduleToolsWhen(*next) + QLatin1Char(')');
        else
            over << scheduleToolsEntryLabel(entry);
    }
    QString result = upcoming.isEmpty() ? QStringLiteral("(nothing scheduled)") : upcoming.join(QLatin1Char('\n'));
    if (!over.isEmpty())
        result += QStringLiteral("\n\nAlready over — these did NOT run (Halvorn was closed then) and are NOT made up "
                                 "afterwards. Do not run them now; they disappear on their own:\n") +
                  over.join(QLatin1Char('\n'));
    while (!result.isEmpty() && result.back().isSpace()) result.chop(1);
    co_return result;
}

Task<QString> scheduleRemove(QString agentFolder, Json arguments)
{
    const int timeOfDay = parseClockTime(mcpargs::requiredString(arguments, "time"));
    const QString what = mcpargs::optionalString(arguments, "what").value_or(QString());
    const std::optional<QDate> date = parseScheduleDate(mcpargs::optionalString(arguments, "date"));
    std::optional<ScheduleEntry> removed;
    QString existing;
    std::function<std::optional<AgentSchedule>(AgentSchedule)> change =
        [&removed, &existing, date, timeOfDay, what](AgentSchedule schedule) -> std::optional<AgentSchedule> {
        // Search and removal share one callback, so the line found still belongs to the schedule
        // it is removed from. Split over two updates, a change in between could shift the lines
        // and the wrong entry would go.
        removed = schedule.findOne(date, timeOfDay, what);
        if (!removed) {
            // Labels come from the schedule that was just searched, so the agent can pick a time,
            // date or text that fits a single entry.
            existing = scheduleToolsAllLabels(schedule);
            return std::nullopt;
        }
        return schedule.removeAt(removed->line);
    };
    Task<AgentSchedule> update = HalvornDir::updateSchedule(agentFolder, std::move(change));
    co_await std::move(update);
    if (!removed)
        throw McpToolError("No single match — nothing was removed. These exist:\n" + existing.toStdString());
    co_return QStringLiteral("Removed: ") + scheduleToolsEntryLabel(*removed) + QLatin1Char('.');
}

} // namespace scheduletools
