#pragma once
// Binds the conversation row's "Export chats" to the export page.

#include "platform/state/state.h"

ProviderOverride chatArchivePagesBinding();
