/*
 * Turns an agent's ids, names, wake interval and app addresses into the texts, choices and
 * decisions of the management page. The functions keep no state: the arguments decide the result,
 * and labels come from the current localization. The nickname rules compare the field with two
 * different names, the one last put into it and the one on display, so a caller must not swap
 * them.
 */
#include "app/features/agents_cloud/presentation/management/agent_manage_rules.h"

#include "app/l10n/app_localizations.h"

#include <QSet>
#include <QUrl>

QString agentShortImId(const QString& id)
{
    // A cut id has 8 + 1 + 4 = 13 characters, so it is shorter than the shortest id that gets cut,
    // one of 15.
    if (id.size() <= 14) return id;
    return id.left(8) + QStringLiteral("…") + id.right(4);
}

QString agentDisplayValue(const std::optional<QString>& own, const std::optional<QString>& profile, const QString& initial)
{
    // An own value wins even when it is empty, so a text the owner cleared does not fall back to
    // the profile's.
    if (own) return *own;
    if (profile && !profile->isEmpty()) return *profile;
    return initial;
}

bool agentNameDirty(const QString& fieldText, const QString& lastSyncedName)
{
    const QString trimmed = fieldText.trimmed();
    return !trimmed.isEmpty() && trimmed != lastSyncedName;
}

AgentNameSaveStep agentNameSaveStep(const QString& fieldText, const QString& displayName)
{
    const QString trimmed = fieldText.trimmed();
    if (trimmed.isEmpty()) return AgentNameSaveStep::refuseEmpty;
    if (trimmed == displayName) return AgentNameSaveStep::unchanged;
    return AgentNameSaveStep::send;
}

bool agentNameFollowsProfile(const QString& fieldText, const QString& lastSyncedName, const QString& profileName)
{
    // Compared untrimmed: one added space already counts as typing and stops the follow.
    return fieldText == lastSyncedName && !profileName.isEmpty() && profileName != lastSyncedName;
}

QString agentHeartbeatKey(const std::optional<int>& minutes)
{
    return minutes ? QString::number(*minutes) : QStringLiteral("off");
}

std::optional<int> agentHeartbeatFromKey(const QString& key)
{
    bool ok = false;
    const int minutes = key.toInt(&ok);
    // "off" becomes none through this failed conversion; "0" parses and comes back as 0.
    if (!ok) return std::nullopt;
    return minutes;
}

QList<QPair<QString, QString>> agentHeartbeatOptions()
{
    const AppLocalizations& l = appL10n();
    QList<QPair<QString, QString>> out{{QStringLiteral("off"), l.localAgentsHeartbeatOff()}};
    for (int minutes : {30, 60, 180}) out.append({QString::number(minutes), l.localAgentsHeartbeatEvery(QString::number(minutes))});
    return out;
}

bool agentHeartbeatIsOff(const std::optional<int>& minutes) { return !minutes || *minutes <= 0; }

QString agentHeartbeatFootNote(const std::optional<int>& minutes)
{
    const AppLocalizations& l = appL10n();
    // A stored 0 (or less) would divide by zero: it wakes for nothing but its schedule.
    if (agentHeartbeatIsOff(minutes)) return l.localAgentsHeartbeatOffHint();
    // A day has 1440 minutes, so 30 gives 48 turns and 180 gives 8; the division rounds down.
    return l.localAgentsHeartbeatCost(QString::number(1440 / *minutes));
}

QList<QPair<QString, QString>> agentCharacterOptions()
{
    const AppLocalizations& l = appL10n();
    return {{QStringLiteral("precise"), l.localAgentsCharacterPrecise()},
            {kAgentCharacterBalanced, l.localAgentsCharacterBalanced()},
            {QStringLiteral("lively"), l.localAgentsCharacterLively()}};
}

QList<QPair<QString, QString>> agentEffortOptions(const QStringList& levels)
{
    QList<QPair<QString, QString>> out{{QString(), appL10n().localAgentFollowsHostDefault()}};
    for (const QString& level : levels) out.append({level, level});
    return out;
}

QStringList agentZandelHostsOf(const QStringList& urls)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& url : urls) {
        // Strict parsing plus the host test skips addresses without a usable host. Lower case
        // makes "A.example" and "a.example" one entry, and the first one seen sets the order.
        const QUrl parsed(url.trimmed(), QUrl::StrictMode);
        const QString host = parsed.isValid() ? parsed.host().toLower() : QString();
        if (host.isEmpty() || seen.contains(host)) continue;
        seen.insert(host);
        out.append(host);
    }
    return out;
}
