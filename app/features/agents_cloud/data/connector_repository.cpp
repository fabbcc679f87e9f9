/*
 * Fetches the connector catalogue and keeps its raw text in the preference store. The two paths
 * are independent: fetchRaw doesn't fill the cache, so the caller passes its result to writeCache,
 * and readCached returns it later for parsing.
 */
#include "app/features/agents_cloud/data/connector_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/prefs/preference_store.h"

Task<Json> ConnectorRepository::fetchRaw()
{
    std::shared_ptr<ApiClient> api = api_;
    auto task = api->get(QStringLiteral("/agents/connectors"));
    const Json envelope = co_await std::move(task);
    const Json* data = json::find(envelope, "data");
    // Checking that data is an object before the lookup sends each malformed shape to the one
    // error below.
    const Json* list = data && data->is_object() ? json::find(*data, "connectors") : nullptr;
    if (!list || !list->is_array())
        throw ApiException(-1, QStringLiteral("agents/connectors: malformed response (data.connectors missing)"),
                           QStringLiteral("/agents/connectors"));
    // Copies the array out, because list points into the envelope, which ends with this coroutine.
    co_return Json(*list);
}

std::optional<Json> ConnectorRepository::readCached()
{
    const std::optional<QString> text = prefs_->getString(QLatin1String(kConnectorCatalogCacheKey));
    if (!text) return std::nullopt;
    // Stored text that no longer parses is treated like an empty cache, so the caller needs no
    // error handling.
    std::optional<Json> raw = json::tryParse(text->toStdString());
    if (!raw || !raw->is_array()) return std::nullopt;
    return raw;
}

void ConnectorRepository::writeCache(const Json& raw)
{
    prefs_->setString(QLatin1String(kConnectorCatalogCacheKey), json::toQString(raw.dump()));
}

const Provider<std::shared_ptr<ConnectorCatalogRepo>> connectorRepositoryProvider{
    "connectorRepository", [](Ref& ref) -> std::shared_ptr<ConnectorCatalogRepo> {
        return std::make_shared<ConnectorRepository>(ref.watch(apiClientProvider), ref.watch(preferenceStoreProvider));
    }};
