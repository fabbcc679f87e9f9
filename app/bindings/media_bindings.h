#pragma once
// Ties the conversation engine's audio-duration probe to the voice player's, so a clip that
// came without a length is measured (at most 3 s) and stored. Loads nothing at start-up: the
// player's multimedia module comes in at the first probe or play.

void installMediaBindings();
