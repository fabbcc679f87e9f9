/*
 * Keeps one process-wide handler: installing swaps it and returns the old one, reporting calls a
 * copy and swallows whatever that throws.
 */
#include "platform/async/uncaught_error.h"

namespace {

// Built on first call, so static initialisation order does not matter.
UncaughtErrorHandler& handlerSlot()
{
    static UncaughtErrorHandler handler;
    return handler;
}

} // namespace

UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler)
{
    UncaughtErrorHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void reportUncaughtError(std::exception_ptr error) noexcept
{
    // A copy: the handler may replace itself.
    const UncaughtErrorHandler handler = handlerSlot();
    if (!handler) return;
    try {
        handler(std::move(error));
    } catch (...) {
    }
}
