#pragma once
// Asks the service which build is current for a platform.

#include "app/core/network/api_client.h"
#include "app/features/app_update/data/remote_app_version.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <memory>

class AppVersionApi {
public:
    explicit AppVersionApi(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}
    virtual ~AppVersionApi() = default;

    // GET "/app/versions/<label>"; the record under "version" of the answer's data. A record
    // that is missing or of the wrong shape raises json::JsonTypeError.
    virtual Task<RemoteAppVersion> fetch(QString platformLabel);

private:
    std::shared_ptr<ApiClient> api_;
};

extern const Provider<std::shared_ptr<AppVersionApi>> appVersionApiProvider;
