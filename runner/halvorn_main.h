#pragma once
// The runner's whole life: prepare the process, hand over to a running instance or become the
// first one, create the main window with its tray icon and channels, start the app library and
// run the event loop. Returns the process exit code.

int runHalvorn(int argc, char** argv);
