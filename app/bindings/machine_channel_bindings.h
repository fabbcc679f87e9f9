#pragma once
// The machine channel's place in the root scope: the auto-start rule that keeps the loopback
// service running while local agents are enabled, released and the owner is signed in.

class ProviderContainer;

// Starts the rule (and installs the helper files); true when it runs.
bool startMachineChannel(ProviderContainer& scope);
