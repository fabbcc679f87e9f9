#pragma once
// SIGTERM and SIGHUP (the end of the desktop session, a logout, a system shutdown, a stop by a
// supervisor) run the handler on the event loop instead of ending the process at once.

#include <functional>

void onTerminationSignal(std::function<void()> handler);
