#pragma once
// Binds the conversation launcher's group tools to the group pages: the announcements and the
// management of the user's agents in a group, each in a sheet.

#include "platform/state/state.h"

ProviderOverride conversationToolPagesBinding();
