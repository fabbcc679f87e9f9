#pragma once
// The rules of an agent's management page that need no widget: how ids are shortened, which
// name the page shows, when the nickname counts as edited and what a save does, and the
// choices and cost line of the model settings.

#include "app/features/agents_cloud/data/agent_info.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// At most 14 characters whole; longer: the first 8, "…" and the last 4.
QString agentShortImId(const QString& id);

// The page's own value when set, else the profile's when not empty, else the first data's.
QString agentDisplayValue(const std::optional<QString>& own, const std::optional<QString>& profile, const QString& initial);

// The trimmed field is not empty and differs from the name the page last put there.
bool agentNameDirty(const QString& fieldText, const QString& lastSyncedName);

enum class AgentNameSaveStep { refuseEmpty, unchanged, send };
// What Save does with the field's text against the name the page shows now.
AgentNameSaveStep agentNameSaveStep(const QString& fieldText, const QString& displayName);

// The field follows a new profile name only while the owner has not typed in it.
bool agentNameFollowsProfile(const QString& fieldText, const QString& lastSyncedName, const QString& profileName);

// "off" for none, else the minutes as decimal text.
QString agentHeartbeatKey(const std::optional<int>& minutes);
// "off" and anything that is not a whole number give none.
std::optional<int> agentHeartbeatFromKey(const QString& key);
// The wake choices: off, every 30, 60 and 180 minutes (key, label).
QList<QPair<QString, QString>> agentHeartbeatOptions();
// An interval of 0 or less counts as off, like none.
bool agentHeartbeatIsOff(const std::optional<int>& minutes);
// The foot note under the model settings: the "still wakes" hint while off, else the turns a day.
QString agentHeartbeatFootNote(const std::optional<int>& minutes);

inline const QString kAgentCharacterBalanced = QStringLiteral("balanced");
// precise, balanced, lively (key, label).
QList<QPair<QString, QString>> agentCharacterOptions();
// "host default" with the empty key, then each level.
QList<QPair<QString, QString>> agentEffortOptions(const QStringList& levels);

// The mini-app hosts of an agent's apps, none dropped and each once.
QStringList agentZandelHostsOf(const QStringList& urls);
