/*
 * Reads and writes the account's switch over REST and copies the service's value into the local
 * policy. The copy goes one way, so a local value the service does not share is overwritten at the
 * next successful reconcile.
 */
#include "app/core/e2ee_policy/e2ee_remote_store.h"

#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/network/api_client.h"
#include "platform/log/logger.h"

#include <exception>
#include <utility>

namespace {
constexpr Logger e2eeRemoteLog{"e2ee.policy"};
}

Task<Json> ApiClientE2EEApi::get(QString path)
{
    co_return co_await api_.get(std::move(path));
}

Task<Json> ApiClientE2EEApi::put(QString path, Json body)
{
    co_return co_await api_.put(std::move(path), std::move(body));
}

E2EERemoteStore::E2EERemoteStore(std::shared_ptr<E2EEApi> api) : api_(std::move(api)) {}

Task<bool> E2EERemoteStore::getEnabled()
{
    const Json envelope = co_await api_->get(QString::fromLatin1(kPath));
    const Json* data = json::find(envelope, "data");
    // A missing "data" means off, while one of the wrong type throws in asObject.
    if (!data) co_return false;
    const Json& object = json::asObject(*data, "data");
    co_return json::read<bool>(object, "enabled", false);
}

Task<void> E2EERemoteStore::setEnabled(bool enabled)
{
    Json body = Json::object();
    body["enabled"] = enabled;
    co_await api_->put(QString::fromLatin1(kPath), std::move(body));
}

Task<void> reconcileE2EEFromServer(E2EEPolicy& policy, E2EERemoteReader& reader)
{
    try {
        const bool enabled = co_await reader.getEnabled();
        // Reached only after a successful read, so a failed request is not mistaken for "off".
        // Both handlers swallow the error, and the caller can go on connecting.
        co_await policy.setEnabled(enabled);
    } catch (const std::exception& e) {
        e2eeRemoteLog.w("e2ee reconcile failed; local switch unchanged", e);
    } catch (...) {
        e2eeRemoteLog.w("e2ee reconcile failed; local switch unchanged");
    }
}
