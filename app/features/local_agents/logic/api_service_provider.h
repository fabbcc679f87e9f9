#pragma once
// The configured model services with today's usage of each, over the model-service store;
// every write and removal is followed by a full reload.

#include "app/core/services/local_agent/api_service_config.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct ApiServiceState {
    InsertionMap<ApiServiceConfig> configs;
    InsertionMap<ApiUsageDay> usage;

    // Today's usage; a zero record (empty date) when there is none.
    ApiUsageDay usageFor(const QString& serviceId) const;
    bool operator==(const ApiServiceState&) const = default;
};

class ApiServiceNotifier : public StateNotifier<ApiServiceState> {
public:
    explicit ApiServiceNotifier(std::shared_ptr<ApiServiceStore> store);

    // Publishes only after a complete read.
    Task<void> refresh();
    // Store failures reach the caller.
    Task<void> save(QString serviceId, ApiServiceConfig config);
    // Without a configuration of that id nothing changes; a value left out keeps the old one.
    Task<void> update(QString serviceId, std::optional<QString> displayName = std::nullopt,
                      std::optional<int64_t> dailyTokenCap = std::nullopt);
    Task<void> forget(QString serviceId);

private:
    std::shared_ptr<ApiServiceStore> store_;
};

// The model-service store of the running application.
extern const Provider<std::shared_ptr<ApiServiceStore>> apiServiceStoreProvider;
// Starts a refresh when built.
extern const NotifierProvider<ApiServiceNotifier> apiServiceConfigProvider;
