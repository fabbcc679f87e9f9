/*
 * Maps each probe state to one localized status word.
 */
#include "app/features/local_agents/logic/host_probe_copy.h"

#include "app/l10n/app_localizations.h"

QString hostProbeStatusWord(HostProbeState state)
{
    const AppLocalizations& l10n = appL10n();
    switch (state) {
    case HostProbeState::ready: return l10n.localAgentsStatusReady();
    case HostProbeState::notInstalled: return l10n.localAgentsStatusNotDetected();
    case HostProbeState::notRunning: return l10n.localAgentsStatusNotRunning();
    case HostProbeState::needsLogin: return l10n.localAgentsStatusNeedsLogin();
    case HostProbeState::failed: return l10n.localAgentsStatusFailed();
    }
    // A state without a case above reads as failed, so the screen has a word to show and no blank.
    return l10n.localAgentsStatusFailed();
}
