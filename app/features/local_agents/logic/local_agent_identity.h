#pragma once
// The name a local agent is shown under: the live name the user cache knows, else the name
// stored at creation.

#include "app/core/models/user_profile.h"
#include "app/core/services/local_agent/local_agent_binding.h"

#include <QString>

#include <optional>

QString localAgentDisplayNameOf(const std::optional<SessionPeer>& peer, const QString& fallback);
QString localAgentDisplayName(const std::optional<SessionPeer>& peer, const LocalAgentBinding& binding);
