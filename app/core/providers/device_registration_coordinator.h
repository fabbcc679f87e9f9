#pragma once
// Whether this device is registered at the service, for work that must wait for it (key
// publishing). A waiter gives up after 10 s; a failure fails the current waiters only.

#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <exception>
#include <stdexcept>
#include <vector>

class DeviceRegistrationCoordinator {
public:
    bool registered() const { return registered_; }
    void reportRegistered();
    void reportFailure(std::exception_ptr error);
    // Raises the reported failure, or DeviceRegistrationTimeout after 10 s.
    Task<void> ensureRegistered();

    static constexpr int64_t kWaitMs = 10'000;

private:
    bool registered_ = false;
    std::vector<Completer<void>> waiters_;
};

class DeviceRegistrationTimeout : public std::runtime_error {
public:
    DeviceRegistrationTimeout() : std::runtime_error("device registration not reported within 10 s") {}
};
