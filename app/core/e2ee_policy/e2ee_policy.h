#pragma once
// The account's end-to-end encryption switch as this device keeps it: the preference
// "e2ee_beta_enabled" (absent means off) with one cached copy for callers that cannot wait,
// and the per-message decision that follows from it.
//
//   E2EEPolicy policy(prefs);
//   co_await policy.prewarm();                  // before the realtime handshake reads it
//   bool on = policy.isEnabledSync();
//   bool encrypt = co_await policy.shouldEncryptFor(chat.type);   // only "direct" is encrypted

#include "app/core/network/ws/encryption_switch.h"
#include "platform/async/task.h"

#include <QString>

#include <memory>
#include <optional>

class PreferenceStore;

enum class DegradationDecision { plaintext, encrypt };

class E2EEPolicy : public EncryptionSwitch {
public:
    static constexpr const char* kPreferenceKey = "e2ee_beta_enabled";
    static constexpr const char* kNotLoadedMessage =
        "E2EEPolicy.isEnabledSync called before prewarm — wire prewarm into app boot / WS connect";

    explicit E2EEPolicy(std::shared_ptr<PreferenceStore> prefs);
    ~E2EEPolicy() override;

    // Reads the preference on every call and refreshes the cache.
    virtual Task<bool> isEnabled();
    // Writes the preference, then the cache; a failed write leaves both as they were.
    virtual Task<void> setEnabled(bool enabled);
    // Loads the preference into the cache.
    Task<void> prewarm();
    // The cached value; EncryptionSwitchNotLoaded (kNotLoadedMessage) before the first load.
    bool isEnabledSync() const override;
    // On and the chat type exactly "direct": encrypt; groups and every other type never.
    virtual Task<bool> shouldEncryptFor(QString chatType);

private:
    bool readPreference();

    std::shared_ptr<PreferenceStore> prefs_;
    std::optional<bool> cached_;
};
