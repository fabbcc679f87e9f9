#pragma once
// The texts of the activity screens in the catalogue's language: how long a command has run,
// when an agent runs next, when it last took a turn, and a run's state.

#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QString>

#include <chrono>

// A negative span counts as zero.
QString activityElapsedLabel(const AppLocalizations& l, std::chrono::milliseconds elapsed);
// "HH:mm" today, "tomorrow HH:mm", else the month and day with the time.
QString agentNextRunLabel(const AppLocalizations& l, const QDateTime& nextRun, const QDateTime& now);
// "Just now" under a minute (or in the future), then minutes, hours, "Yesterday" and days.
QString agentLastTurnLabel(const AppLocalizations& l, const QDateTime& lastTurn, const QDateTime& now);
QString activityStateLabel(const AppLocalizations& l, const AgentCommandRun& run);
