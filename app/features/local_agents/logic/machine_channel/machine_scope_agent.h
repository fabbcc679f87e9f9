#pragma once
// One activated scope of the machine channel (its identity, realtime link, owner-conversation
// controller and settings) and the gate a session's verb passes before it reaches that scope.
// The runtime owns the agents; the classes that serve its verbs are handed the gate.

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QString>

#include <functional>
#include <memory>

class MachineChannelController;
class MachineChannelLink;

struct MachineScopeAgent {
    QString scope;
    MachineChannelCreds creds;
    std::shared_ptr<MachineChannelLink> link;
    std::shared_ptr<MachineChannelController> controller;
    MachineChannelSettings settings;
    TimerHandle reportTimer;
};

// The scope's agent once a verb may run; else no agent, and the blocked outcome that stops it.
struct MachineVerbGate {
    std::shared_ptr<MachineScopeAgent> agent;
    MachineVerbOutcome stopped;
};
using MachineGate = std::function<Task<MachineVerbGate>(QString scope)>;

// Keeps the owner of a verb class alive while one of its coroutines or cards runs; a card that
// outlives it finds the weak copy expired.
using MachineLifeline = std::function<std::shared_ptr<void>()>;
