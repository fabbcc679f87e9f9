/*
 * Picks catalogue texts for time spans, operation names and outcomes. Each function tests its
 * cases from top to bottom and returns at the first match, so the order of the tests is part of
 * the result. Numbers are split by integer division, which drops the remainder unless a function
 * rounds up itself.
 */
#include "app/l10n/agent_texts.h"

#include <algorithm>

namespace l10n {

QString durationText(const AppLocalizations& l, int64_t seconds)
{
    if (seconds < 60)
        return l.localAgentDurationSeconds(QString::number(seconds));
    // There is no form for hours: 3600 gives 60 minutes, and 5400 gives 90.
    if (seconds % 60 == 0)
        return l.localAgentDurationMinutes(QString::number(seconds / 60));
    return l.localAgentDurationMinutesSeconds(QString::number(seconds / 60), QString::number(seconds % 60));
}

QString activityElapsedText(const AppLocalizations& l, int64_t seconds)
{
    seconds = std::max<int64_t>(seconds, 0);
    // Seconds are dropped from an hour on: 7265 leaves 65 after the hours, so it reads 2 hours and
    // 1 minute.
    if (seconds >= 3600)
        return l.localAgentActivityElapsedHours(QString::number(seconds / 3600), QString::number(seconds % 3600 / 60));
    if (seconds >= 60)
        return l.localAgentActivityElapsedMinutes(QString::number(seconds / 60), QString::number(seconds % 60));
    return l.localAgentActivityElapsedSeconds(QString::number(seconds));
}

QString askCountdownText(const AppLocalizations& l, int64_t secondsLeft)
{
    if (secondsLeft < 0)
        secondsLeft = 0;
    // Adding 3599 before dividing rounds up: 3600 stays 1 hour, 3601 becomes 2.
    if (secondsLeft >= 3600)
        return l.agentAskCardCountdownHours(QString::number((secondsLeft + 3599) / 3600));
    if (secondsLeft >= 120) {
        // Rounds up in the same way, so 121 gives 3 minutes. From 3541 on the result would be 60;
        // the clamp holds it at 59, as a full hour belongs to the branch above.
        const int64_t minutes = std::clamp<int64_t>((secondsLeft + 59) / 60, 1, 59);
        return l.agentAskCardCountdownMinutes(QString::number(minutes));
    }
    // Seconds run from 119 down to 0, so there is no "1 minute" step.
    return l.localAgentDurationSeconds(QString::number(secondsLeft));
}

QString governanceActivityLabel(const AppLocalizations& l, std::optional<int> delaySeconds)
{
    // A missing delay is not the same as 0, which ends up in the seconds form at the bottom.
    if (!delaySeconds)
        return l.agentGovernanceActivityMention();
    const int s = *delaySeconds;
    if (s == 1)
        return l.agentGovernanceActivityRealtime();
    // The largest unit that divides evenly wins: 7200 is 2 hours, 5400 is 90 minutes, 90 stays 90
    // seconds. Zero divides by everything, so s > 0 keeps it from reading as 0 hours.
    if (s > 0 && s % 3600 == 0)
        return l.agentGovernanceActivityHours(s / 3600);
    if (s > 0 && s % 60 == 0)
        return l.agentGovernanceActivityMinutes(s / 60);
    return l.agentGovernanceActivitySeconds(s);
}

QString permissionOperationLabel(const AppLocalizations& l, const QString& operation)
{
    if (operation == QLatin1String("friend.add"))
        return l.agentPermissionOpFriendAdd();
    if (operation == QLatin1String("friend.accept"))
        return l.agentPermissionOpFriendAccept();
    if (operation == QLatin1String("friend.remove"))
        return l.agentPermissionOpFriendRemove();
    if (operation == QLatin1String("moment.publish"))
        return l.agentPermissionOpMomentPublish();
    if (operation == QLatin1String("moment.comment"))
        return l.agentPermissionOpMomentComment();
    if (operation == QLatin1String("moment.delete"))
        return l.agentPermissionOpMomentDelete();
    if (operation == QLatin1String("moment.react"))
        return l.agentPermissionOpMomentReact();
    if (operation == QLatin1String("group.manage"))
        return l.agentPermissionOpGroupManage();
    return operation;
}

std::optional<QString> permissionReceiptText(const AppLocalizations& l, const QString& outcome,
                                             const QString& operationLabel)
{
    if (outcome.isEmpty() || operationLabel.isEmpty())
        return std::nullopt;
    // The prefix test takes every outcome that begins with "allow", the next one every outcome
    // that begins with "deny". "auto_allowed" and "auto_denied" begin differently and so reach
    // their own tests below.
    if (outcome == QLatin1String("approved") || outcome.startsWith(QLatin1String("allow")))
        return l.agentPermissionResultAllowed(operationLabel);
    if (outcome == QLatin1String("denied") || outcome.startsWith(QLatin1String("deny")))
        return l.agentPermissionResultDenied(operationLabel);
    if (outcome == QLatin1String("failed"))
        return l.agentPermissionResultFailed(operationLabel);
    if (outcome == QLatin1String("expired"))
        return l.agentPermissionResultExpired(operationLabel);
    if (outcome == QLatin1String("auto_allowed"))
        return l.agentPermissionResultAutoAllowed(operationLabel);
    if (outcome == QLatin1String("auto_denied"))
        return l.agentPermissionResultAutoDenied(operationLabel);
    return std::nullopt;
}

} // namespace l10n
