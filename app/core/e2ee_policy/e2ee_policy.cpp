/*
 * Keeps a boolean preference and its cached copy in step. Asynchronous reads go to the store and
 * refresh the cache, while isEnabledSync sees the cache alone, so a load or a write must have
 * succeeded before it.
 */
#include "app/core/e2ee_policy/e2ee_policy.h"

#include "platform/prefs/preference_store.h"

#include <utility>

E2EEPolicy::E2EEPolicy(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}

E2EEPolicy::~E2EEPolicy() = default;

bool E2EEPolicy::readPreference()
{
    // A throwing store leaves cached_ at its earlier value, because the assignment comes after the
    // read.
    const bool enabled = prefs_->getBool(QString::fromLatin1(kPreferenceKey)).value_or(false);
    cached_ = enabled;
    return enabled;
}

Task<bool> E2EEPolicy::isEnabled()
{
    co_return readPreference();
}

Task<void> E2EEPolicy::setEnabled(bool enabled)
{
    prefs_->setBool(QString::fromLatin1(kPreferenceKey), enabled);
    cached_ = enabled;
    co_return;
}

Task<void> E2EEPolicy::prewarm()
{
    readPreference();
    co_return;
}

bool E2EEPolicy::isEnabledSync() const
{
    if (!cached_) throw EncryptionSwitchNotLoaded(kNotLoadedMessage);
    return *cached_;
}

Task<bool> E2EEPolicy::shouldEncryptFor(QString chatType)
{
    const bool on = co_await isEnabled();
    const DegradationDecision decision =
        on && chatType == QLatin1String("direct") ? DegradationDecision::encrypt : DegradationDecision::plaintext;
    co_return decision == DegradationDecision::encrypt;
}
