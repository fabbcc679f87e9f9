#pragma once
// Opens one local agent's activity timeline from the chat with it (the title's command line).

#include "platform/state/state.h"

ProviderOverride agentHistoryOpenerBinding();
