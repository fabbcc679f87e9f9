#pragma once
// The word the screens show for a probe state, in the active language.

#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>

QString hostProbeStatusWord(HostProbeState state);
