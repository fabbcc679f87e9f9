#pragma once
// The operating system's credential store through QtKeychain (the Secret Service over D-Bus on
// Linux). Entries live under one service name; a missing entry reads as nullopt and removing
// one is not an error. Any other failure raises SecureStoreError naming the operation and the
// key, never the value.
//
//   KeychainSecureStore store;                              // service "Halvorn"
//   co_await store.write("access_token", token);
//   std::optional<QString> t = co_await store.read("access_token");

#include "platform/secure_store/secure_store.h"

class KeychainSecureStore final : public SecureStore {
public:
    static constexpr const char* kDefaultService = "Halvorn";

    explicit KeychainSecureStore(QString service = QString::fromLatin1(kDefaultService));

    const QString& service() const { return service_; }

    Task<std::optional<QString>> read(QString key) override;
    Task<void> write(QString key, QString value) override;
    Task<void> remove(QString key) override;

private:
    QString service_;
};
