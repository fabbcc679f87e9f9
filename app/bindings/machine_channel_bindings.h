#pragma once
// The machine channel's place in the root scope: the auto-start rule that keeps the loopback
// service running while local agents are enabled, released and the owner is signed in, and
// what the local agents take from the channel.

#include "platform/state/state.h"

#include <vector>

class ProviderContainer;

// Lets the local agents' connections hand owner messages of a scope's conversation to the
// channel, keep what they receive for its sessions and read the run commands of declared
// services; lets the creator make agents on a declared service with its scope's identity.
std::vector<ProviderOverride> machineChannelBindings();

// Starts the rule (and installs the helper files); true when it runs.
bool startMachineChannel(ProviderContainer& scope);
