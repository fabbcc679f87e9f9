#pragma once
// The machine channel's place in the root scope: the auto-start rule that keeps the loopback
// service running while local agents are enabled, released and the owner is signed in.

#include "platform/state/state.h"

class ProviderContainer;

// Lets the local agents' connections hand owner messages of a scope's conversation to the
// channel and read the run commands of declared services.
ProviderOverride machineChannelRoutesBinding();

// Starts the rule (and installs the helper files); true when it runs.
bool startMachineChannel(ProviderContainer& scope);
