#pragma once
// The moments card's images and files reach the image viewer, the downloads list and the
// forward flow of the conversations; other pages open one item in the same viewer.

#include "platform/state/state.h"

ProviderOverride momentMediaPortsBinding();
ProviderOverride fileViewerPortBinding();
