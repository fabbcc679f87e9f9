#pragma once
// The moments card's images and files reach the image viewer, the downloads list and the
// forward flow of the conversations.

#include "platform/state/state.h"

ProviderOverride momentMediaPortsBinding();
