#pragma once
// A connection of our own to an X display with the root window of its default screen, for the
// runner parts that talk to the X server whatever the toolkit's platform plug-in is.

#include <cstdint>

struct xcb_connection_t;

struct XcbRoot {
    xcb_connection_t* conn = nullptr; // null when the display cannot be reached
    uint32_t root = 0;
};

// `display` null: the one DISPLAY names. The caller disconnects a connection it got.
XcbRoot connectXcbRoot(const char* display = nullptr);
