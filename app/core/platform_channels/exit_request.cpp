/*
 * Keeps one process-wide exit handler and, on request, runs it as a detached task that calls back
 * whether the handler finished, was empty or threw.
 */
#include "app/core/platform_channels/exit_request.h"

#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger exitLog{"app.exit"};
ExitHandler installed;

Task<void> runSteps(ExitHandler handler, std::function<void()> done)
{
    try {
        if (handler) co_await handler();
    } catch (const std::exception& e) {
        exitLog.w("exit steps failed", e);
    } catch (...) {
        exitLog.w("exit steps failed");
    }
    done();
}

} // namespace

void setExitHandler(ExitHandler handler)
{
    installed = std::move(handler);
}

void runExitRequest(std::function<void()> done)
{
    // Passes a copy of the handler, so installing another while the steps run does not disturb
    // them.
    fireAndForget("app.exit", runSteps(installed, std::move(done)));
}
