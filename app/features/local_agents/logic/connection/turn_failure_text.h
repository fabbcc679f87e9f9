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

// One repair text per distinct failure detail and chat: only for a declared service's "other"
// failure whose trimmed detail differs from the one last noted for the chat.
bool shouldAttachRepairPrompt(const std::optional<QString>& lastNoted, const QString& detail, HostTurnFailure failure,
                              bool declaredService);

// The report a declared service's tool gets to fix its own run command.
QString renderDeclaredServiceRepairPrompt(const QString& runCommand, const QString& detail, const QString& path,
                                          int64_t timeoutSeconds, const QString& workFolder);
