#pragma once
// Where the connector catalogue comes from: the service's raw "connectors" array, and the copy of
// the last one received, kept unparsed so it can be read again in another language.

#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <memory>
#include <optional>

class ApiClient;
class PreferenceStore;

inline constexpr const char* kConnectorCatalogCacheKey = "agent_connector_catalog_raw_v1";

class ConnectorCatalogRepo {
public:
    virtual ~ConnectorCatalogRepo() = default;
    // The raw array; a response without one raises ApiException(-1).
    virtual Task<Json> fetchRaw() = 0;
    // None when absent, unreadable or not an array.
    virtual std::optional<Json> readCached() = 0;
    virtual void writeCache(const Json& raw) = 0;
};

class ConnectorRepository : public ConnectorCatalogRepo {
public:
    ConnectorRepository(std::shared_ptr<ApiClient> api, std::shared_ptr<PreferenceStore> prefs)
        : api_(std::move(api)), prefs_(std::move(prefs))
    {
    }
    Task<Json> fetchRaw() override;
    std::optional<Json> readCached() override;
    void writeCache(const Json& raw) override;

private:
    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<PreferenceStore> prefs_;
};

extern const Provider<std::shared_ptr<ConnectorCatalogRepo>> connectorRepositoryProvider;
