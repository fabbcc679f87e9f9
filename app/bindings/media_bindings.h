#pragma once
// Ties the conversation engine's audio-duration probe to the voice player's, so a clip that
// came without a length is measured (at most 3 s) and stored. Loads nothing at start-up: the
// player's multimedia module comes in at the first probe or play.

#include "platform/state/state.h"

void installMediaBindings();
// Voice clips play and are measured from the scope's opened-file cache (fetched once, with the
// access token for the service's media).
void bindAudioCache(ProviderContainer& scope);

// The image viewer learns of recalled messages from the recall purger's bus.
ProviderOverride recalledMessagesBinding();

// The image viewer's and the moments' Forward open the chat feature's target picker for a saved file.
ProviderOverride viewerFileForwardBinding();
