#pragma once
// The agent's "schedule.md" read as schedule entries, the wake-up section's standing orders
// and every other line kept as the owner wrote it. Edits change one line per entry and keep all
// other lines byte for byte, apart from line ends, which are written as "\n".
//
//   AgentSchedule s = AgentSchedule::parse(text);
//   for (const ScheduleEntry& e : s.dueAt(now)) wake(e.task);
//   QString out = s.add(entry).render();

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class ScheduleRepeat { once, daily, weekdays, weekends, mon, tue, wed, thu, fri, sat, sun };

// "once", "daily", …, "sun".
QString repeatLabel(ScheduleRepeat repeat);
// A keyword of the English or Chinese table, trimmed and lower-cased, then as written.
std::optional<ScheduleRepeat> repeatFromArgument(const QString& text);

struct ScheduleEntry {
    int timeOfDay = 0;  // minutes after midnight, 0 to 1439
    ScheduleRepeat repeat = ScheduleRepeat::daily;
    QString task;       // trimmed, never empty
    int line = -1;      // index in the schedule's lines; -1 when built outside a file
    std::optional<QDate> date;  // present exactly for once

    bool operator==(const ScheduleEntry&) const = default;

    // "- 2026-08-12 18:30 once · task" / "- 09:00 daily · task"
    QString render() const;
    QString timeLabel() const;
    std::optional<QString> dateLabel() const;
    // Same key, same entry (for removal and the scheduler's bookkeeping).
    QString key() const;
    std::optional<QDateTime> runAt() const;
    bool matchesDay(const QDate& day) const;
    std::optional<QDateTime> nextRunAfter(const QDateTime& moment) const;
};

class AgentSchedule {
public:
    static AgentSchedule parse(const QString& text);
    // The default "schedule.md": no entries and no standing orders.
    static const QString& templateText();

    const QStringList& lines() const { return lines_; }
    const QList<ScheduleEntry>& entries() const { return entries_; }
    const QString& standingOrders() const { return standingOrders_; }
    bool trailingNewline() const { return trailingNewline_; }
    bool isEmpty() const { return entries_.isEmpty(); }

    QString render() const;
    // After the last entry's line, or at the end of the list region of a file without entries.
    AgentSchedule add(const ScheduleEntry& entry) const;
    // An index out of range gives the same schedule.
    AgentSchedule removeAt(int lineIndex) const;
    // The single entry at that time (and date, when given) whose task starts with the trimmed
    // prefix; none when no entry or several qualify.
    std::optional<ScheduleEntry> findOne(const std::optional<QDate>& date, int timeOfDay, const QString& taskPrefix) const;
    QList<ScheduleEntry> dueAt(const QDateTime& moment) const;
    std::optional<QDateTime> nextRunAfter(const QDateTime& moment) const;
    // One-offs whose run time lies more than a day before the moment.
    QList<ScheduleEntry> staleOnceAt(const QDateTime& moment) const;
    // Without the lines of the given entries (an entry whose key matches several lines stays);
    // none when nothing was removed.
    std::optional<AgentSchedule> dropAll(const QList<ScheduleEntry>& entries) const;

private:
    static AgentSchedule fromLines(QStringList lines, bool trailingNewline);
    QString joined(const QStringList& lines) const;
    int listRegionEnd() const;

    QStringList lines_;
    QList<ScheduleEntry> entries_;
    QString standingOrders_;
    bool trailingNewline_ = false;
};
