/*
 * Defines the provider behind the application-wide refresh counter, which starts at 0.
 */
#include "app/core/providers/refresh_flash_provider.h"

const NotifierProvider<RefreshFlashNotifier> refreshFlashProvider{"refreshFlash"};
