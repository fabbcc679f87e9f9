#pragma once
// The moments card's images and files open in the image viewer (a file with the desktop's
// handler).

#include "platform/state/state.h"

ProviderOverride momentMediaPortsBinding();
