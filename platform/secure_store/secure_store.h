#pragma once
// The operating system's secure credential store: text values under text keys. Secrets live
// only here and are never logged.
//
//   std::optional<QString> token = co_await store.read("access_token");
//   co_await store.write("access_token", token);
//   co_await store.remove("access_token");
//
// Failures of the backing store raise SecureStoreError; a missing key reads as nullopt.

#include "platform/async/task.h"

#include <QString>

#include <optional>
#include <stdexcept>

class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual Task<std::optional<QString>> read(QString key) = 0;
    virtual Task<void> write(QString key, QString value) = 0;
    virtual Task<void> remove(QString key) = 0;
};
