#pragma once
// The runner's whole life: prepare the process, hand over to a running instance or become the
// first one, create the main window with its tray icon and channels, start the app library and
// run the event loop. Returns the process exit code.
//
// Every way out runs the same bounded quit steps: the tray's quit item, a close without a tray,
// SIGTERM or SIGHUP, and the event loop ending by itself (the session manager's end).
//
// Three window-level rules of the Windows runner have no counterpart here:
// - Accessibility filter: Qt's accessibility bridge (AT-SPI over D-Bus) stays off unless an
//   assistive technology or QT_LINUX_ACCESSIBILITY_ALWAYS_ON enables it, so the tree is
//   already hidden from a desktop without a screen reader.
// - Keys without a scan code: X11 key events always carry the keycode, from which Qt takes
//   the native scan code; nothing is left to complete.
// - Input-method window hand-over: input methods attach to the focused window through the
//   platform input context (IBus, Fcitx) and own no window of ours that could be destroyed
//   with a secondary window.

int runHalvorn(int argc, char** argv);
