/*
 * Serves the store's operations from a hash, each asking the failure hook first so that an
 * injected error is thrown before the entries are read or changed.
 */
#include "platform/secure_store/memory_secure_store.h"

namespace {

const char* opName(SecureStoreOp op)
{
    switch (op) {
    case SecureStoreOp::read: return "read";
    case SecureStoreOp::write: return "write";
    case SecureStoreOp::remove: return "remove";
    }
    return "?";
}

} // namespace

void MemorySecureStore::maybeFail(SecureStoreOp op, const QString& key) const
{
    if (!failureHook_) return;
    // Any text fails the operation, even an empty one; only nullopt lets it proceed.
    if (std::optional<QString> error = failureHook_(op, key))
        throw SecureStoreError(std::string("secure store ") + opName(op) + " of \"" + key.toStdString() +
                               "\" failed: " + error->toStdString());
}

Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    maybeFail(SecureStoreOp::read, key);
    const auto it = entries_.constFind(key);
    if (it == entries_.cend()) co_return std::nullopt;
    co_return *it;
}

Task<void> MemorySecureStore::write(QString key, QString value)
{
    maybeFail(SecureStoreOp::write, key);
    entries_.insert(key, value);
    // Nothing here awaits, so this statement is what makes the body a coroutine.
    co_return;
}

Task<void> MemorySecureStore::remove(QString key)
{
    maybeFail(SecureStoreOp::remove, key);
    // An absent key is simply ignored.
    entries_.remove(key);
    co_return;
}
