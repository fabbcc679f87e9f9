/*
 * Formats tagged log lines and passes them, one at a time, to a replaceable process-wide hook, or
 * to stdout when none is set. The Logger methods meet in write(), which ends in debugPrint(). The
 * hook is shared state behind one mutex.
 */
#include "platform/log/logger.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}

PrintHook& currentHook()
{
    // A function-local static is built on first use, so logging also works while other globals are
    // still being initialised.
    static PrintHook hook;
    return hook;
}

} // namespace

PrintHook setPrintHook(PrintHook hook)
{
    std::lock_guard lock(hookMutex());
    PrintHook previous = std::move(currentHook());
    currentHook() = std::move(hook);
    return previous;
}

void debugPrint(const std::string& line)
{
    PrintHook hook;
    {
        // The hook is copied under the lock and called after its release, so it may itself print
        // or replace the hook without deadlock. A hook just replaced can still receive a line
        // already under way.
        std::lock_guard lock(hookMutex());
        hook = currentHook();
    }
    if (hook) {
        hook(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string errorText(const std::exception& e)
{
    return e.what();
}

std::string errorText(const std::exception_ptr& e)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered before the try.
    if (!e) return "null";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

void Logger::write(char level, std::string_view message, const std::optional<std::string>& error,
                   const std::optional<std::string>& stackTrace) const noexcept
{
    try {
        std::string line;
        line.reserve(tag_.size() + message.size() + 6);
        line.append("[").append(tag_).append("] ").push_back(level);
        line.append(" ").append(message);
        debugPrint(line);
        if (error) debugPrint("  err: " + *error);
        if (stackTrace) debugPrint("  " + *stackTrace);
    } catch (...) {
        // Logging never throws outward.
    }
}

void Logger::w(std::string_view message, std::optional<std::string> error,
               std::optional<std::string> stackTrace) const noexcept
{
    write('W', message, error, stackTrace);
}

void Logger::e(std::string_view message, std::optional<std::string> error,
               std::optional<std::string> stackTrace) const noexcept
{
    write('E', message, error, stackTrace);
}

std::function<void(std::string_view, std::optional<std::string>, std::optional<std::string>)> Logger::warnCallback() const
{
    // The callback holds its own copy and may outlive this Logger, but the tag is only a view, so
    // its text must live on.
    Logger self = *this;
    return [self](std::string_view m, std::optional<std::string> e, std::optional<std::string> s) {
        self.w(m, std::move(e), std::move(s));
    };
}
