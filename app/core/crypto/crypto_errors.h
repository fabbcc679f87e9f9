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

// A peer's published keys that must not be used to start a session.
class BundleSignatureInvalid : public CryptoError {
public:
    explicit BundleSignatureInvalid(const QString& reason) : CryptoError("BundleSignatureInvalid", reason) {}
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
