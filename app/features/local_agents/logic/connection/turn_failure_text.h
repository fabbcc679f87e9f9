#pragma once
// The line a chat sees when a host turn fails, and where a group turn's details go instead.

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/l10n/app_localizations.h"

#include <QString>

// The sign-in text names the bound host and its login command.
QString renderNotLoggedIn(const AppLocalizations& l, const LocalAgentHost& host);

// The failure line of a turn; in a group the detail is left out (it goes to the owner's direct
// chat, see failureDetailForOwner).
QString renderTurnFailure(const AppLocalizations& l, const LocalAgentHost& host, HostTurnFailure failure,
                          bool resumable, const QString& detail, bool inGroup);

// What a failed group turn tells the owner in the direct chat with the agent, or nothing when
// the plain group line already says all of it.
std::optional<QString> failureDetailForOwner(const AppLocalizations& l, const LocalAgentHost& host,
                                             HostTurnFailure failure, bool resumable, const QString& detail);
