#pragma once
// Binds the doors of other features ("Export chats" of a conversation row and of the privacy
// page, "Restore from archive") to the archive pages.

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> chatArchivePagesBindings();
