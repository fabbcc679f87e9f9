#include "platform/async/fire_and_forget.h"

#include "platform/async/uncaught_error.h"
#include "platform/log/logger.h"

namespace {

Task<void> guarded(std::string tag, Task<void> task)
{
    try {
        co_await task;
    } catch (...) {
        debugPrint("fire-and-forget [" + tag + "] failed");
        debugPrint("  err: " + errorText(std::current_exception()));
        reportUncaughtError(std::current_exception());
    }
}

} // namespace

void fireAndForget(std::string tag, Task<void> task)
{
    // QCoro tasks run eagerly and free themselves once finished when their handle is dropped.
    guarded(std::move(tag), std::move(task));
}
