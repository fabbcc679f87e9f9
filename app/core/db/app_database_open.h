#pragma once
// How the signed-in user's database is opened: a few attempts with growing waits for
// transient errors (a locked file); for an error no retry can cure (a damaged file) the file
// is moved aside and a fresh one is built; otherwise the application runs network-only.
//
//   AppDatabaseOpener opener(userId);
//   std::shared_ptr<AppDatabase> db = co_await opener.open();   // nullptr: network-only
//   co_await opener.dispose();

#include "app/core/db/app_database.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <array>
#include <exception>
#include <functional>
#include <optional>

// True for an error that retrying cannot cure: its text (lower case) names a malformed or
// foreign file or a schema that does not fit.
bool isPermanentDbOpenError(const std::exception_ptr& error);

using DbOpenWait = std::function<Task<void>(int64_t ms)>;

// Waits through the clock in force.
inline Task<void> clockWait(int64_t ms)
{
    co_await delay(ms);
}

inline constexpr std::array<int64_t, 4> kDbOpenRetryWaitsMs{150, 350, 700, 1200};

// Calls open until it succeeds, at most five times, waiting between failures; a permanent
// error stops at once. Yields the value or nullopt.
template <typename T>
Task<std::optional<T>> openWithRetry(std::function<Task<T>()> open, DbOpenWait wait = clockWait)
{
    for (size_t n = 0;; ++n) {
        std::exception_ptr error;
        try {
            T value = co_await open();
            co_return std::optional<T>(std::move(value));
        } catch (...) {
            error = std::current_exception();
        }
        if (isPermanentDbOpenError(error)) co_return std::nullopt;
        if (n == kDbOpenRetryWaitsMs.size()) co_return std::nullopt;
        co_await wait(kDbOpenRetryWaitsMs[n]);
    }
}

// openWithRetry; when it ended on a permanent error: report, then remove (the damaged file),
// then one more open. A failed removal or final open yields nullopt.
template <typename T>
Task<std::optional<T>> openWithRetryAndRebuild(std::function<void(std::exception_ptr)> report,
                                               std::function<Task<T>()> open, std::function<Task<void>()> remove,
                                               DbOpenWait wait = clockWait)
{
    auto lastError = std::make_shared<std::exception_ptr>();
    std::function<Task<T>()> recording = [open, lastError]() -> Task<T> {
        std::exception_ptr error;
        try {
            T value = co_await open();
            co_return value;
        } catch (...) {
            error = std::current_exception();
        }
        *lastError = error;
        std::rethrow_exception(error);
    };
    std::optional<T> value = co_await openWithRetry<T>(recording, wait);
    if (value) co_return value;
    if (!*lastError || !isPermanentDbOpenError(*lastError)) co_return std::nullopt;
    report(*lastError);
    try {
        co_await remove();
        T rebuilt = co_await open();
        co_return std::optional<T>(std::move(rebuilt));
    } catch (...) {
        co_return std::nullopt;
    }
}

// The opening of one signed-in user's database, with the object of its latest attempt kept
// so that it can be closed on disposal.
class AppDatabaseOpener {
public:
    explicit AppDatabaseOpener(QString userId, QString supportRoot = {}, DbOpenWait wait = clockWait);

    // The database, or nullptr when the application must run network-only.
    Task<std::shared_ptr<AppDatabase>> open();
    // Closes the remembered database, if any; an opening still running ends with nullptr.
    Task<void> dispose();

    const QString& userId() const { return userId_; }
    std::shared_ptr<AppDatabase> current() const { return current_; }

private:
    Task<std::shared_ptr<AppDatabase>> attempt();

    QString userId_;
    QString supportRoot_;
    DbOpenWait wait_;
    std::shared_ptr<AppDatabase> current_;
    bool disposed_ = false;
};

// Opens userId's database as the provider does; nullptr for none or an empty id.
Task<std::shared_ptr<AppDatabase>> openAppDatabaseFor(QString userId, QString supportRoot = {});
