#pragma once
// Small helpers shared by the list notifier's files.

#include "platform/async/fire_and_forget.h"
#include "platform/async/task.h"
#include "platform/log/logger.h"

#include <exception>
#include <memory>
#include <string>

namespace chat_list_detail {

inline void logFailure(const std::string& prefix, const std::exception_ptr& error)
{
    debugPrint(prefix + errorText(error));
}

// Awaits a store write and logs its failure; keep holds the store until the write ends.
inline Task<void> guarded(std::shared_ptr<const void> keep, Task<void> task, std::string failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logFailure(failure, std::current_exception());
    }
    keep.reset();
}

inline void bestEffort(std::shared_ptr<const void> keep, Task<void> task, const char* failure)
{
    fireAndForget("chats.store", guarded(std::move(keep), std::move(task), failure));
}

} // namespace chat_list_detail
