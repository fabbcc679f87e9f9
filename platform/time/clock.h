#pragma once
// Every "now" and every timer of the application goes through a Clock, so tests run on
// virtual time and never sleep.
//
//   Clock& c = Clock::current();
//   int64_t now = c.nowMs();
//   TimerHandle t = c.schedule(45'000, [] { markFailed(); });   // cancelled when t dies
//   co_await delay(500);

#include "platform/async/task.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>

class Clock;

// A pending timer; cancelling or destroying the handle stops it.
class TimerHandle {
public:
    TimerHandle() = default;
    TimerHandle(TimerHandle&&) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { cancel(); }

    void cancel();
    bool active() const;

    struct Impl {
        virtual ~Impl() = default;
        virtual void cancel() = 0;
        virtual bool active() const = 0;
    };
    explicit TimerHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::unique_ptr<Impl> impl_;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since the epoch.
    virtual int64_t nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    // Runs fn once after delayMs (0 or less: on the next turn of the event loop or of virtual time).
    virtual TimerHandle schedule(int64_t delayMs, std::function<void()> fn) = 0;
    // Runs fn every intervalMs until cancelled.
    virtual TimerHandle periodic(int64_t intervalMs, std::function<void()> fn) = 0;

    // The clock in force for the process: the system clock unless a ScopedClock overrides it.
    static Clock& current();

private:
    friend class ScopedClock;
    static Clock* override_;
};

// Wall time and QTimer-driven timers.
class SystemClock final : public Clock {
public:
    int64_t nowMs() const override;
    TimerHandle schedule(int64_t delayMs, std::function<void()> fn) override;
    TimerHandle periodic(int64_t intervalMs, std::function<void()> fn) override;
};

// Puts another clock in force for its lifetime (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// Resumes after delayMs of the given clock.
Task<void> delay(int64_t delayMs, Clock& clock = Clock::current());
