#pragma once
// Tagged diagnostics. Two levels only (w, e); each line is one call of the process-wide
// print hook, which tests replace to capture output.
//
//   static const Logger log{"ws.client"};
//   log.w("reconnect failed", error);        // "[ws.client] W reconnect failed" / "  err: ..."
//   debugPrint("[chats] cache persist failed: " + what);

#include <QString>

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

using PrintHook = std::function<void(const std::string& line)>;

// Replaces the print hook; returns the previous one. Passing nullptr restores stdout.
PrintHook setPrintHook(PrintHook hook);

// One line through the print hook.
void debugPrint(const std::string& line);
template <typename S> requires std::same_as<S, QString> void debugPrint(const S& line)
{
    debugPrint(line.toStdString());
}

// Text form of an error value, as written after "  err: ".
std::string errorText(const std::exception& e);
std::string errorText(const std::exception_ptr& e);

class Logger {
public:
    constexpr explicit Logger(std::string_view tag) : tag_(tag) {}

    std::string_view tag() const { return tag_; }

    void w(std::string_view message, std::optional<std::string> error = std::nullopt,
           std::optional<std::string> stackTrace = std::nullopt) const noexcept;
    void e(std::string_view message, std::optional<std::string> error = std::nullopt,
           std::optional<std::string> stackTrace = std::nullopt) const noexcept;

    void w(std::string_view message, const std::exception& error) const noexcept { w(message, errorText(error)); }
    void e(std::string_view message, const std::exception& error) const noexcept { e(message, errorText(error)); }
    void w(std::string_view message, const std::exception_ptr& error) const noexcept { w(message, errorText(error)); }
    void e(std::string_view message, const std::exception_ptr& error) const noexcept { e(message, errorText(error)); }

    template <typename S> requires std::same_as<S, QString> void w(const S& message) const noexcept
    {
        w(message.toStdString());
    }
    template <typename S> requires std::same_as<S, QString> void e(const S& message) const noexcept
    {
        e(message.toStdString());
    }

    // `w` as a plain callback of (message, error, stack trace).
    std::function<void(std::string_view, std::optional<std::string>, std::optional<std::string>)> warnCallback() const;

private:
    void write(char level, std::string_view message, const std::optional<std::string>& error,
               const std::optional<std::string>& stackTrace) const noexcept;

    std::string_view tag_;
};
