#pragma once
// A secure store held in memory: for tests, and as a stand-in when the system store is
// unavailable. A failure hook lets tests make chosen operations fail.
//
//   MemorySecureStore store;
//   store.setFailureHook([](SecureStoreOp op, const QString& key) -> std::optional<QString> {
//       if (op == SecureStoreOp::write) return "disk full";   // raises SecureStoreError
//       return std::nullopt;
//   });

#include "platform/secure_store/secure_store.h"

#include <QHash>

#include <functional>

enum class SecureStoreOp { read, write, remove };

class MemorySecureStore final : public SecureStore {
public:
    // Returns an error text to make the operation fail (nothing changes), or nullopt.
    using FailureHook = std::function<std::optional<QString>(SecureStoreOp op, const QString& key)>;

    MemorySecureStore() = default;
    explicit MemorySecureStore(QHash<QString, QString> entries) : entries_(std::move(entries)) {}

    Task<std::optional<QString>> read(QString key) override;
    Task<void> write(QString key, QString value) override;
    Task<void> remove(QString key) override;

    void setFailureHook(FailureHook hook) { failureHook_ = std::move(hook); }

    // What the store holds now (tests inspect it).
    const QHash<QString, QString>& entries() const { return entries_; }

private:
    void maybeFail(SecureStoreOp op, const QString& key) const;

    QHash<QString, QString> entries_;
    FailureHook failureHook_;
};
