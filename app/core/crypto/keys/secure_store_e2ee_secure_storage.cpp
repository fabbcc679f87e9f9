/*
 * Turns each storage call into one read, write or removal of a prefixed text entry in the secure
 * store, encoding values on the way in and decoding them on the way out.
 */
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"

#include "app/core/crypto/base64.h"

Task<std::optional<QByteArray>> SecureStoreE2EESecureStorage::getBytes(QString key)
{
    std::optional<QString> text = co_await store_.read(entryName(key));
    if (!text) co_return std::nullopt;
    co_return b64::decode(*text);
}

Task<void> SecureStoreE2EESecureStorage::putBytes(QString key, QByteArray value)
{
    co_await store_.write(entryName(key), b64::encode(value));
}

Task<std::optional<Json>> SecureStoreE2EESecureStorage::getJson(QString key)
{
    std::optional<QString> text = co_await store_.read(entryName(key));
    if (!text) co_return std::nullopt;
    Json value = json::parse(text->toStdString());
    // Text that parses to an array or a number, say, throws with the key's name, so callers can
    // use find() on the result without checking its type.
    if (!value.is_object()) throw json::JsonTypeError(key.toStdString(), "object", value.type_name());
    co_return value;
}

Task<void> SecureStoreE2EESecureStorage::putJson(QString key, Json value)
{
    co_await store_.write(entryName(key), QString::fromStdString(value.dump()));
}

Task<void> SecureStoreE2EESecureStorage::remove(QString key)
{
    co_await store_.remove(entryName(key));
}
