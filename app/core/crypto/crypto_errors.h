#pragma once
// Errors of the encryption code: each carries one reason and renders as "TypeName: reason".
// Callers tell them apart by type.

#include <QString>

#include <stdexcept>
#include <string>

class CryptoError : public std::runtime_error {
public:
    CryptoError(const char* typeName, const QString& reason)
        : std::runtime_error(std::string(typeName) + ": " + reason.toStdString()), reason_(reason)
    {
    }
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

// A failed authenticated decryption: wrong key or tampered message.
class AeadTagMismatch : public CryptoError {
public:
    explicit AeadTagMismatch(const QString& reason) : CryptoError("AeadTagMismatch", reason) {}
};

// A message this device cannot open with its sessions.
class DecryptFailed : public CryptoError {
public:
    explicit DecryptFailed(const QString& reason) : CryptoError("DecryptFailed", reason) {}
};

// A send's ratchet step that did not reach the database (its session row had changed behind
// the session manager, or the commit failed): its ciphertext must never leave.
class StepNotWritten : public CryptoError {
public:
    explicit StepNotWritten(const QString& reason) : CryptoError("StepNotWritten", reason) {}
};

// A peer's published keys that must not be used to start a session.
class BundleSignatureInvalid : public CryptoError {
public:
    explicit BundleSignatureInvalid(const QString& reason) : CryptoError("BundleSignatureInvalid", reason) {}
};

// Encryption is wanted and the peer has published keys, but nothing could be encrypted for
// them (or no envelope builder is ready). The message must not go out in plaintext.
class EncryptionUnavailable : public CryptoError {
public:
    explicit EncryptionUnavailable(const QString& reason) : CryptoError("EncryptionUnavailable", reason) {}
};

// A peer device whose published keys differ from those first seen for it: another identity
// key, or a signing key dropped or replaced. No session is started; the UI shows a key change.
class PeerKeyChanged : public CryptoError {
public:
    PeerKeyChanged(const QString& userId, const QString& deviceId, const QString& reason)
        : CryptoError("PeerKeyChanged", reason + " for device " + deviceId), userId_(userId), deviceId_(deviceId)
    {
    }
    const QString& userId() const { return userId_; }
    const QString& deviceId() const { return deviceId_; }

private:
    QString userId_;
    QString deviceId_;
};

// A stored ratchet state that cannot be read back; what() is the reason alone.
class RatchetStateError : public std::runtime_error {
public:
    explicit RatchetStateError(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

// A published key bundle that lacks a required member.
class BundleSchemaInvalid : public CryptoError {
public:
    explicit BundleSchemaInvalid(const QString& reason) : CryptoError("BundleSchemaInvalid", reason) {}
};
