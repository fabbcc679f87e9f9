#pragma once
// The account-wide switch for end-to-end encryption of direct messages. On: this device's keys
// are published (waited for at most 15 s), then the service's flag, the local policy and the
// realtime handshake follow; a failed or late publish leaves flag and policy as they were, even
// when it completes afterwards. Off: flag, policy, handshake. It never throws; every failure
// becomes a result.
//
//   E2eeToggleResult r = co_await setE2eeEnabled(scope, true);

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <cstdint>
#include <exception>

enum class E2eeToggleStatus { enabled, enableTimeout, enableFailed, disabled, disableFailed };

struct E2eeToggleResult {
    E2eeToggleStatus status = E2eeToggleStatus::enableFailed;
    // The service's one-time prekey count after publishing; 0 unless enabled.
    int64_t published = 0;
    std::exception_ptr error;
    // The error's text form (empty without an error).
    QString errorText;
};

// How long turning encryption on waits for the keys to be published.
inline constexpr int64_t kE2eePublishTimeoutMs = 15'000;

Task<E2eeToggleResult> setE2eeEnabled(ProviderContainer& scope, bool on);
