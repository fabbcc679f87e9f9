/*
 * Parks each ensureRegistered caller on its own completer until a report or its timer settles it.
 * Success is remembered, so later callers return at once; a failure is not, so later callers wait
 * again.
 */
#include "app/core/providers/device_registration_coordinator.h"

#include "platform/time/clock.h"

#include <utility>

void DeviceRegistrationCoordinator::reportRegistered()
{
    if (registered_) return;
    registered_ = true;
    // The list is emptied first, so a waiter that resumes at once and changes waiters_ can't
    // disturb this loop.
    for (Completer<void>& w : std::exchange(waiters_, {})) w.complete();
}

void DeviceRegistrationCoordinator::reportFailure(std::exception_ptr error)
{
    for (Completer<void>& w : std::exchange(waiters_, {})) w.completeError(error);
}

Task<void> DeviceRegistrationCoordinator::ensureRegistered()
{
    if (registered_) co_return;
    // Timed-out waiters stay in the list until this removes them.
    std::erase_if(waiters_, [](const Completer<void>& w) { return w.isCompleted(); });
    Completer<void> mine;
    waiters_.push_back(mine);
    // Completing twice is ignored, so a late timer after success does nothing.
    TimerHandle timer = Clock::current().schedule(kWaitMs, [mine]() mutable {
        mine.completeError(std::make_exception_ptr(DeviceRegistrationTimeout()));
    });
    co_await mine.future();
}
