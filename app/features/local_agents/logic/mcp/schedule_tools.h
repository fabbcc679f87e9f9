#pragma once
// The agent's schedule tools: add, list and remove entries of its "schedule.md". Every change
// runs on the folder's schedule chain (HalvornDir::updateSchedule), the same one the
// scheduler's tick edits through, so no call undoes another's entry. Refusals are
// McpToolError texts the agent reads; "now" is the clock in force.

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

namespace scheduletools {

inline constexpr int kMaxScheduleEntries = 20;

Task<QString> scheduleAdd(QString agentFolder, Json arguments);
Task<QString> scheduleList(QString agentFolder);
Task<QString> scheduleRemove(QString agentFolder, Json arguments);

// Minutes after midnight of "HH:MM" (the full-width colon accepted).
int parseClockTime(const QString& text);
// "YYYY-MM-DD" checked against the calendar; none for empty text.
std::optional<QDate> parseScheduleDate(const std::optional<QString>& text);

} // namespace scheduletools
