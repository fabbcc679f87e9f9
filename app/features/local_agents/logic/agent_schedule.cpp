/*
 * Turns schedule text into timed entries and standing orders in one pass over its lines, and
 * answers when those entries run. Each entry remembers the index of its line, and edits insert or
 * remove whole lines in a copy, join them and parse the result again, so these indexes fit the new
 * text. A line that does not read fully as an entry raises no error and stays as plain text. The
 * time queries look only at the parsed entries and take the moment from the caller.
 */
#include "app/features/local_agents/logic/agent_schedule.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// With this option \s also takes Unicode spaces such as the ideographic one. It would widen \d to
// the digits of other scripts too, which is why the patterns spell out [0-9].
constexpr QRegularExpression::PatternOptions kUnicode = QRegularExpression::UseUnicodePropertiesOption;

// Groups: 1 to 3 the optional date, 4 hour, 5 minute, 6 the repeat keyword, 7 the task. The
// pattern checks only the shape, so "- 99:99 daily · x" matches here and is refused in
// entryOfLine. The task is matched lazily so that blanks at the line's end stay out of it.
const QRegularExpression& entryPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*[-*]\\s+(?:([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\\s+)?([0-9]{1,2}):([0-9]{2})\\s+(\\S+)"
                       "\\s*[\u00B7\\-\u2014|]\\s*(.+?)\\s*$"),
        kUnicode);
    return re;
}

// The whole line has to be the heading: "## On waking", "# wake-up" and "### wakeup" match, "## On
// waking early" does not.
const QRegularExpression& wakeHeadingPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*#{1,6}\\s*(\u9192\u6765\u65F6?|on\\s+wak(e|ing)|wake[- ]?up)\\s*$"),
        kUnicode | QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A blank is required after the signs, so a line such as "#tag" inside the wake section does not
// end it.
const QRegularExpression& anyHeadingPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*#{1,6}\\s+"), kUnicode);
    return re;
}

// A line wholly in parentheses, ASCII or full-width, is example text and not an order.
const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*[\uFF08(].*[\uFF09)]\\s*$"), kUnicode);
    return re;
}

// Starts at level two, so the "# Schedule" title does not end the list region before it has begun.
const QRegularExpression& subHeadingPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*#{2,6}\\s"), kUnicode);
    return re;
}

// English keywords are stored in lower case because repeatFromArgument looks up the lower-cased
// text. Each name given by repeatLabel must be a key here, or a rendered entry would not parse
// back.
const QHash<QString, ScheduleRepeat>& keywordTable()
{
    static const QHash<QString, ScheduleRepeat> table = [] {
        QHash<QString, ScheduleRepeat> t;
        auto add = [&t](ScheduleRepeat r, std::initializer_list<const char*> words) {
            for (const char* w : words) t.insert(QString::fromUtf8(w), r);
        };
        add(ScheduleRepeat::once, {"once", "一次", "一次性"});
        add(ScheduleRepeat::daily, {"daily", "每天", "每日"});
        add(ScheduleRepeat::weekdays, {"weekdays", "工作日"});
        add(ScheduleRepeat::weekends, {"weekends", "周末"});
        add(ScheduleRepeat::mon, {"mon", "每周一"});
        add(ScheduleRepeat::tue, {"tue", "每周二"});
        add(ScheduleRepeat::wed, {"wed", "每周三"});
        add(ScheduleRepeat::thu, {"thu", "每周四"});
        add(ScheduleRepeat::fri, {"fri", "每周五"});
        add(ScheduleRepeat::sat, {"sat", "每周六"});
        add(ScheduleRepeat::sun, {"sun", "每周日", "每周天"});
        return t;
    }();
    return table;
}

// Lines split at "\n", "\r\n" or "\r"; a final line end opens no further line.
QStringList splitScheduleLines(const QString& text)
{
    QStringList out;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r') continue;
        out.push_back(text.mid(start, i - start));
        // Steps over the second half of "\r\n"; otherwise the pair would count as two line ends
        // and add an empty line.
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) out.push_back(text.mid(start));
    return out;
}

// Gives none for anything that is not a complete, valid entry; index becomes the entry's line.
std::optional<ScheduleEntry> entryOfLine(const QString& line, int index)
{
    // Every entry opens with a bullet and has a ":"; most prose lines are refused without the
    // pattern (the tick parses every agent's file each minute).
    qsizetype first = 0;
    while (first < line.size() && line.at(first).isSpace()) ++first;
    if (first == line.size() || (line.at(first) != u'-' && line.at(first) != u'*') || !line.contains(u':'))
        return std::nullopt;
    const QRegularExpressionMatch m = entryPattern().match(line);
    if (!m.hasMatch()) return std::nullopt;
    const int hour = m.capturedView(4).toInt();
    const int minute = m.capturedView(5).toInt();
    if (hour > 23 || minute > 59) return std::nullopt;
    const std::optional<ScheduleRepeat> repeat = repeatFromArgument(m.captured(6));
    if (!repeat) return std::nullopt;
    const QString task = m.captured(7).trimmed();
    if (task.isEmpty()) return std::nullopt;
    std::optional<QDate> date;
    if (m.capturedLength(1) > 0) {
        const int y = m.capturedView(1).toInt(), mo = m.capturedView(2).toInt(), d = m.capturedView(3).toInt();
        if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
        // Days that the range check lets through but the month lacks are refused here, such as
        // 2026-02-30.
        const QDate built(y, mo, d);
        if (!built.isValid() || built.year() != y || built.month() != mo || built.day() != d) return std::nullopt;
        date = built;
    }
    // A date and "once" need each other: "- 09:00 once · x" and "- 2026-08-12 09:00 daily · x" are
    // both refused.
    if (date.has_value() != (*repeat == ScheduleRepeat::once)) return std::nullopt;
    // 18:30 is stored as 18 * 60 + 30 = 1110.
    return ScheduleEntry{hour * 60 + minute, *repeat, task, index, date};
}

QDateTime atTimeOfDay(const QDate& day, int timeOfDay)
{
    return QDateTime(day, QTime(timeOfDay / 60, timeOfDay % 60));
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

// The labels are indexed by enum value, so their order must follow ScheduleRepeat.
QString repeatLabel(ScheduleRepeat repeat)
{
    static const char* const labels[] = {"once", "daily", "weekdays", "weekends", "mon", "tue",
                                         "wed",  "thu",   "fri",      "sat",      "sun"};
    return QString::fromLatin1(labels[static_cast<int>(repeat)]);
}

std::optional<ScheduleRepeat> repeatFromArgument(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QHash<QString, ScheduleRepeat>& table = keywordTable();
    if (const auto it = table.constFind(trimmed.toLower()); it != table.constEnd()) return *it;
    if (const auto it = table.constFind(trimmed); it != table.constEnd()) return *it;
    return std::nullopt;
}

QString ScheduleEntry::timeLabel() const
{
    return twoDigits(timeOfDay / 60) + u':' + twoDigits(timeOfDay % 60);
}

std::optional<QString> ScheduleEntry::dateLabel() const
{
    if (!date) return std::nullopt;
    return QStringLiteral("%1").arg(date->year(), 4, 10, QLatin1Char('0')) + u'-' + twoDigits(date->month()) + u'-' +
           twoDigits(date->day());
}

// The form must stay one that entryPattern accepts, because add parses the rendered line again.
QString ScheduleEntry::render() const
{
    QString out = QStringLiteral("- ");
    if (const std::optional<QString> d = dateLabel()) out += *d + u' ';
    return out + timeLabel() + u' ' + repeatLabel(repeat) + QStringLiteral(" \u00B7 ") + task;
}

// The line index is left out, so the key still fits after other lines have moved. Examples:
// "2026-08-12|1110|once|task" and "|540|daily|task".
QString ScheduleEntry::key() const
{
    return dateLabel().value_or(QString()) + u'|' + QString::number(timeOfDay) + u'|' + repeatLabel(repeat) + u'|' + task;
}

std::optional<QDateTime> ScheduleEntry::runAt() const
{
    if (!date) return std::nullopt;
    return atTimeOfDay(*date, timeOfDay);
}

bool ScheduleEntry::matchesDay(const QDate& day) const
{
    const int weekday = day.dayOfWeek(); // 1 Monday … 7 Sunday
    switch (repeat) {
    case ScheduleRepeat::once: return date && *date == day;
    case ScheduleRepeat::daily: return true;
    case ScheduleRepeat::weekdays: return weekday <= 5;
    case ScheduleRepeat::weekends: return weekday >= 6;
    // Relies on mon to sun being consecutive in the enum: wed is 6 and mon is 4, so 6 - 4 + 1 = 3,
    // Qt's number for Wednesday.
    default: return weekday == static_cast<int>(repeat) - static_cast<int>(ScheduleRepeat::mon) + 1;
    }
}

std::optional<QDateTime> ScheduleEntry::nextRunAfter(const QDateTime& moment) const
{
    if (repeat == ScheduleRepeat::once) {
        const std::optional<QDateTime> at = runAt();
        const QTime t = moment.time();
        // A one-off still counts during its own minute: asked at 18:30:40, an entry for 18:30 is
        // compared with 18:30:00 and returned. Repeating entries below must lie strictly after the
        // moment.
        const QDateTime minuteStart = moment.addMSecs(-(t.second() * 1000LL + t.msec()));
        if (at && *at >= minuteStart) return at;
        return std::nullopt;
    }
    const QDate today = moment.date();
    // A weekly entry whose time has passed today is found at offset 7: on Monday at 10:00, "mon"
    // at 09:00 gives next Monday.
    for (int offset = 0; offset <= 8; ++offset) {
        const QDate day = today.addDays(offset);
        const QDateTime candidate = atTimeOfDay(day, timeOfDay);
        if (candidate > moment && matchesDay(day)) return candidate;
    }
    return std::nullopt;
}

// Neither example takes effect: the first opens with a parenthesis instead of a bullet, and the
// second is dropped as a placeholder of the wake section.
const QString& AgentSchedule::templateText()
{
    static const QString text = QString::fromUtf8(
        "# Schedule\n"
        "\n"
        "<!-- Lines like `- HH:MM <repeat> \u00B7 <what>` are read by Halvorn; every\n"
        "     other line is left exactly as you wrote it.\n"
        "     Repeat: daily / weekdays / weekends / mon \u2026 sun\n"
        "     A one-off carries its date and deletes itself once it has run:\n"
        "     `- YYYY-MM-DD HH:MM once \u00B7 <what>` -->\n"
        "\n"
        "(e.g. - 09:00 daily \u00B7 Summarise what the group talked about yesterday)\n"
        "\n"
        "## On waking\n"
        "\n"
        "(e.g. Check whether anyone mentioned me. Stay quiet unless it matters.)\n");
    return text;
}

AgentSchedule AgentSchedule::parse(const QString& text)
{
    return fromLines(splitScheduleLines(text), text.endsWith(u'\n'));
}

// A small state machine: lines under a wake heading go to the standing orders, the others are
// tried as entries. A timed bullet inside the wake section is therefore text and not an entry.
AgentSchedule AgentSchedule::fromLines(QStringList lines, bool trailingNewline)
{
    AgentSchedule s;
    s.lines_ = std::move(lines);
    s.trailingNewline_ = trailingNewline;
    bool inWakeSection = false;
    QString collected;
    for (int i = 0; i < s.lines_.size(); ++i) {
        const QString& line = s.lines_[i];
        // A cheap test that spares lines without "#" the heading patterns.
        const bool heading = line.contains(u'#');
        if (heading && wakeHeadingPattern().match(line).hasMatch()) {
            inWakeSection = true;
            continue;
        }
        // Must come after the wake heading test, since that heading matches this pattern too. The
        // line that ends the section goes on to the entry test below.
        if (inWakeSection && heading && anyHeadingPattern().match(line).hasMatch()) inWakeSection = false;
        if (inWakeSection) {
            if (!placeholderPattern().match(line).hasMatch()) collected += line + u'\n';
            continue;
        }
        if (std::optional<ScheduleEntry> e = entryOfLine(line, i)) s.entries_.push_back(std::move(*e));
    }
    // Blank lines around the orders go, those between them stay.
    s.standingOrders_ = collected.trimmed();
    return s;
}

QString AgentSchedule::joined(const QStringList& lines) const
{
    QString out = lines.join(u'\n');
    if (trailingNewline_) out += u'\n';
    return out;
}

QString AgentSchedule::render() const
{
    return joined(lines_);
}

// The end is the first heading of level two or deeper, or the end of the file, moved back over
// blank lines. In the template the heading is at index 10 and a blank line at 9, so the result is
// 9, right below the example.
int AgentSchedule::listRegionEnd() const
{
    int end = static_cast<int>(lines_.size());
    for (int i = 0; i < lines_.size(); ++i) {
        if (subHeadingPattern().match(lines_[i]).hasMatch()) {
            end = i;
            break;
        }
    }
    while (end > 0 && lines_[end - 1].trimmed().isEmpty()) --end;
    return end;
}

AgentSchedule AgentSchedule::add(const ScheduleEntry& entry) const
{
    QStringList lines = lines_;
    const int at = entries_.isEmpty() ? listRegionEnd() : entries_.last().line + 1;
    lines.insert(at, entry.render());
    return parse(joined(lines));
}

// Takes out whatever line stands at the index, entry or not. Parsing again moves the later
// entries' line numbers up by one.
AgentSchedule AgentSchedule::removeAt(int lineIndex) const
{
    if (lineIndex < 0 || lineIndex >= lines_.size()) return *this;
    QStringList lines = lines_;
    lines.removeAt(lineIndex);
    return parse(joined(lines));
}

// Without a date, dated and repeating entries both qualify; with one, repeating entries drop out.
// An empty prefix fits every task, so the time alone must then single out the entry. The
// comparison is case-sensitive.
std::optional<ScheduleEntry> AgentSchedule::findOne(const std::optional<QDate>& date, int timeOfDay,
                                                    const QString& taskPrefix) const
{
    const QString prefix = taskPrefix.trimmed();
    std::optional<ScheduleEntry> found;
    for (const ScheduleEntry& e : entries_) {
        if (e.timeOfDay != timeOfDay) continue;
        if (date && (!e.date || *e.date != *date)) continue;
        if (!e.task.startsWith(prefix)) continue;
        if (found) return std::nullopt;
        found = e;
    }
    return found;
}

// Seconds are ignored, so two calls within the same minute return the same entries; a caller that
// asks more than once a minute has to remember what it has run.
QList<ScheduleEntry> AgentSchedule::dueAt(const QDateTime& moment) const
{
    QList<ScheduleEntry> out;
    const int minute = moment.time().hour() * 60 + moment.time().minute();
    for (const ScheduleEntry& e : entries_)
        if (e.timeOfDay == minute && e.matchesDay(moment.date())) out.push_back(e);
    return out;
}

// The result can lie slightly before the moment, when a one-off of the running minute is the
// earliest.
std::optional<QDateTime> AgentSchedule::nextRunAfter(const QDateTime& moment) const
{
    std::optional<QDateTime> best;
    for (const ScheduleEntry& e : entries_) {
        const std::optional<QDateTime> next = e.nextRunAfter(moment);
        if (next && (!best || *next < *best)) best = next;
    }
    return best;
}

QList<ScheduleEntry> AgentSchedule::staleOnceAt(const QDateTime& moment) const
{
    QList<ScheduleEntry> out;
    // A one-off of 12 August 18:30 becomes stale just after 18:30 on the 13th; at exactly 24 hours
    // it is still kept.
    const QDateTime limit = moment.addSecs(-86'400);
    for (const ScheduleEntry& e : entries_) {
        if (e.repeat != ScheduleRepeat::once) continue;
        if (const std::optional<QDateTime> at = e.runAt(); at && *at < limit) out.push_back(e);
    }
    return out;
}

// Entries are found by key in the current state, not by their stored line, since every removal
// shifts the lines below it and the given entries may come from an earlier parse.
std::optional<AgentSchedule> AgentSchedule::dropAll(const QList<ScheduleEntry>& entries) const
{
    AgentSchedule current = *this;
    bool changed = false;
    for (const ScheduleEntry& wanted : entries) {
        const QString key = wanted.key();
        int matches = 0, line = -1;
        for (const ScheduleEntry& e : current.entries_) {
            if (e.key() != key) continue;
            ++matches;
            line = e.line;
        }
        // Two identical lines cannot be told apart, so both stay. An entry listed twice finds no
        // match the second time and is skipped.
        if (matches != 1) continue;
        QStringList lines = current.lines_;
        lines.removeAt(line);
        current = parse(current.joined(lines));
        changed = true;
    }
    if (!changed) return std::nullopt;
    return current;
}
