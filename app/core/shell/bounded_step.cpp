/*
 * Runs the step detached and waits on a Completer that either the step's end or the timer
 * completes; a step that overruns is not cancelled and goes on by itself.
 */
#include "app/core/shell/bounded_step.h"

#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

const Logger exitLog{"app.exit"};

Task<void> runStep(std::string name, std::function<Task<void>()> step, Completer<void> done)
{
    try {
        co_await step();
    } catch (...) {
        exitLog.w("exit step failed: " + name, std::current_exception());
    }
    // A step that threw arrives here too, so the caller need not wait out the limit.
    done.complete();
}

} // namespace

Task<void> boundedStep(std::string name, int64_t limitMs, std::function<Task<void>()> step)
{
    Completer<void> done;
    TimerHandle timer = Clock::current().schedule(limitMs, [done, name]() mutable {
        exitLog.w("exit step timed out: " + name);
        done.complete();
    });
    fireAndForget("app.exit." + name, runStep(name, std::move(step), done));
    co_await done.future();
}
