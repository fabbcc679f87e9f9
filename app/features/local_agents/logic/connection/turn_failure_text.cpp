#include "app/features/local_agents/logic/connection/turn_failure_text.h"

QString renderNotLoggedIn(const AppLocalizations& l, const LocalAgentHost& host)
{
    if (host.id() == QLatin1String("claudecode"))
        return l.localAgentFailureNotLoggedIn();
    const QString command = host.loginCommand().value_or(host.terminalCommand().value_or(host.id()));
    return l.localAgentFailureNotLoggedInHost(host.displayName(), command);
}

QString renderTurnFailure(const AppLocalizations& l, const LocalAgentHost& host, HostTurnFailure failure,
                          bool resumable, const QString& detail, bool inGroup)
{
    switch (failure) {
    case HostTurnFailure::timeout:
        return resumable ? l.localAgentFailureTimeoutResumable() : l.localAgentFailureTimeout();
    case HostTurnFailure::notLoggedIn:
        return renderNotLoggedIn(l, host);
    case HostTurnFailure::quotaExhausted:
        return l.localAgentFailureQuotaExhausted();
    case HostTurnFailure::other:
        break;
    }
    const QString trimmed = detail.trimmed();
    if (inGroup || trimmed.isEmpty())
        return l.localAgentFailureOther();
    return l.localAgentFailureOtherDetail(trimmed);
}

std::optional<QString> failureDetailForOwner(const AppLocalizations& l, const LocalAgentHost& host,
                                             HostTurnFailure failure, bool resumable, const QString& detail)
{
    if (failure != HostTurnFailure::other || detail.trimmed().isEmpty())
        return std::nullopt;
    return renderTurnFailure(l, host, failure, resumable, detail, false);
}
