/*
 * Requests the version record of one platform through the shared API client and hands the object
 * nested at data.version to RemoteAppVersion::fromJson.
 */
#include "app/features/app_update/data/app_version_api.h"

#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"

Task<RemoteAppVersion> AppVersionApi::fetch(QString platformLabel)
{
    // The coroutine frame holds its own reference, so the client outlives the await even if this
    // object does not.
    std::shared_ptr<ApiClient> api = api_;
    const Json envelope = co_await api->get(QStringLiteral("/app/versions/") + encodePathSegment(platformLabel));
    const Json* data = json::find(envelope, "data");
    const Json* version = data ? json::find(*data, "version") : nullptr;
    if (!version) throw json::JsonTypeError("version", "object", "nothing");
    co_return RemoteAppVersion::fromJson(*version);
}

const Provider<std::shared_ptr<AppVersionApi>> appVersionApiProvider{
    "appVersionApi", [](Ref& ref) { return std::make_shared<AppVersionApi>(ref.watch(apiClientProvider)); }};
