#pragma once
// What the realtime connection needs of the account's encryption switch: its cached value,
// read where nothing can wait (the handshake's capabilities). The policy implements it; the
// interface keeps the network library free of the policy's own dependencies.

#include <stdexcept>

// The cached switch was asked for before anything loaded it.
class EncryptionSwitchNotLoaded : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class EncryptionSwitch {
public:
    virtual ~EncryptionSwitch() = default;
    // The cached value; EncryptionSwitchNotLoaded before the first load.
    virtual bool isEnabledSync() const = 0;
};
