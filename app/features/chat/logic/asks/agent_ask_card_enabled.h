#pragma once
// Whether a question marker in a message may become a question card: only in a direct
// conversation of the list, and only from one of the signed-in user's own agents. Any other
// message shows its text without the marker.

#include "app/core/models/message.h"

class ProviderContainer;

bool agentAskCardEnabled(ProviderContainer& scope, const Message& message, bool isOwn);
