#pragma once
// Ties the Local Agents tab's view of the device channel to the machine channel runtime: its
// identities and their states, away mode, live sessions, settings files and helper texts.

#include "platform/state/state.h"

ProviderOverride localAgentsChannelPortBinding();
