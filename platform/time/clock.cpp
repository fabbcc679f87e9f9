/*
 * Supplies the process-wide clock and its QTimer-backed timers. Callers get the scoped override if
 * one is set, otherwise one shared system clock; scheduling wraps a QTimer in a move-only handle
 * that owns it. Coroutine delays use the same scheduling call, so they follow whichever clock they
 * were given.
 */
#include "platform/time/clock.h"

#include <QCoroSignal>
#include <QTimer>

#include <algorithm>
#include <climits>

Clock* Clock::override_ = nullptr;

Clock& Clock::current()
{
    static SystemClock system;
    return override_ ? *override_ : system;
}

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept
{
    if (this != &other) {
        // Destroying an Impl need not stop its timer (VirtualClock's has no destructor for that),
        // so the old timer is cancelled before its Impl is replaced.
        cancel();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void TimerHandle::cancel()
{
    if (impl_) {
        impl_->cancel();
        impl_.reset();
    }
}

bool TimerHandle::active() const
{
    return impl_ && impl_->active();
}

namespace {

struct QtTimerImpl final : TimerHandle::Impl {
    std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
    void cancel() override { timer->stop(); }
    bool active() const override { return timer->isActive(); }
};

TimerHandle startQtTimer(int64_t ms, bool singleShot, std::function<void()> fn)
{
    auto impl = std::make_unique<QtTimerImpl>();
    QTimer* t = impl->timer.get();
    t->setSingleShot(singleShot);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t, &QTimer::timeout, t, [fn = std::move(fn)]() { fn(); });
    // QTimer takes an int, so a delay of 3,000,000,000 ms is cut to 2,147,483,647, and a negative
    // one becomes 0.
    t->start(static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX)));
    return TimerHandle(std::move(impl));
}

} // namespace

int64_t SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

TimerHandle SystemClock::schedule(int64_t delayMs, std::function<void()> fn)
{
    return startQtTimer(delayMs, true, std::move(fn));
}

TimerHandle SystemClock::periodic(int64_t intervalMs, std::function<void()> fn)
{
    return startQtTimer(std::max<int64_t>(intervalMs, 1), false, std::move(fn));
}

ScopedClock::ScopedClock(Clock& clock) : previous_(Clock::override_)
{
    Clock::override_ = &clock;
}

ScopedClock::~ScopedClock()
{
    // Nested overrides must end in reverse order of creation for the right clock to come back.
    Clock::override_ = previous_;
}

namespace {

// Resumes the awaiting coroutine when the timer fires; the handle lives in the coroutine frame.
struct DelayAwaiter {
    Clock* clock;
    int64_t ms;
    TimerHandle* handle;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { *handle = clock->schedule(ms, [h]() { h.resume(); }); }
    void await_resume() noexcept {}
};

} // namespace

Task<void> delay(int64_t delayMs, Clock& clock)
{
    TimerHandle handle;
    // Destroying the suspended coroutine destroys the handle too, which cancels the timer before
    // it can resume a dead frame.
    co_await DelayAwaiter{&clock, delayMs, &handle};
}
