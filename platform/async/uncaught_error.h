#pragma once
// Where errors nobody caught end up: a failed fire-and-forget task reports here. The
// application installs one handler (crash reporting); without one the error is only logged.
//
//   setUncaughtErrorHandler([](std::exception_ptr e) { report(e); });

#include <exception>
#include <functional>

using UncaughtErrorHandler = std::function<void(std::exception_ptr error)>;

// Returns the handler it replaces.
UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler);
// Never throws: a failing handler is ignored.
void reportUncaughtError(std::exception_ptr error) noexcept;
