#pragma once
// E2EESecureStorage over the operating system's secure store: entries named "halv.e2ee." plus
// the key; bytes as padded base64 text, JSON objects as their text.

#include "app/core/crypto/keys/e2ee_secure_storage.h"
#include "platform/secure_store/secure_store.h"

class SecureStoreE2EESecureStorage final : public E2EESecureStorage {
public:
    static constexpr const char* kPrefix = "halv.e2ee.";

    explicit SecureStoreE2EESecureStorage(SecureStore& store) : store_(store) {}

    Task<std::optional<QByteArray>> getBytes(QString key) override;
    Task<void> putBytes(QString key, QByteArray value) override;
    Task<std::optional<Json>> getJson(QString key) override;
    Task<void> putJson(QString key, Json value) override;
    Task<void> remove(QString key) override;

private:
    static QString entryName(const QString& key) { return QString::fromLatin1(kPrefix) + key; }
    SecureStore& store_;
};
