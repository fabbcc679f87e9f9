/*
 * Holds one replaceable handler and a growing list of steps for the process, and runs them in
 * sequence in a detached coroutine.
 */
#include "app/core/platform_channels/exit_request.h"

#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <vector>

namespace {

constexpr Logger exitLog{"app.exit"};
ExitHandler installed;
std::vector<std::function<void()>> cleanups;

Task<void> runSteps(ExitHandler handler, std::function<void()> done)
{
    try {
        if (handler) co_await handler();
    } catch (const std::exception& e) {
        exitLog.w("exit steps failed", e);
    } catch (...) {
        exitLog.w("exit steps failed");
    }
    for (const std::function<void()>& step : cleanups) {
        // Caught per step, so one that throws a standard exception does not keep later ones from
        // running.
        try {
            step();
        } catch (const std::exception& e) {
            exitLog.w("exit clean-up failed", e);
        }
    }
    done();
}

} // namespace

void setExitHandler(ExitHandler handler)
{
    installed = std::move(handler);
}

void addExitCleanup(std::function<void()> step)
{
    // Empty functions are dropped here because the exit loop calls each entry unchecked.
    if (step) cleanups.push_back(std::move(step));
}

void runExitRequest(std::function<void()> done)
{
    // Passes a copy: replacing the handler mid-exit leaves the running one intact.
    fireAndForget("app.exit", runSteps(installed, std::move(done)));
}
