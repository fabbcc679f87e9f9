#pragma once
// Taps on push notifications go through the application's router: the moments feed reloads
// first when the tap asks for it.

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

ProviderOverride pushTapRouteBinding();
