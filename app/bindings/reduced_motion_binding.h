#pragma once
// Reads the desktop's animation setting once at start-up, so the kit's motion feedback follows
// a request for reduced motion. Never blocks the first window.

void startReducedMotionRead();
