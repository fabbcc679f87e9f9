#pragma once
// The service's copy of the account's encryption switch ("/users/me/e2ee") and the step that
// copies it into the local switch each time the realtime connection opens.
//
//   E2EERemoteStore remote(std::make_shared<ApiClientE2EEApi>(api));
//   co_await remote.setEnabled(true);
//   co_await reconcileE2EEFromServer(policy, remote);   // never fails

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <memory>

class ApiClient;
class E2EEPolicy;

// The two REST calls the remote switch needs; each returns the whole response envelope.
class E2EEApi {
public:
    virtual ~E2EEApi() = default;
    virtual Task<Json> get(QString path) = 0;
    virtual Task<Json> put(QString path, Json body) = 0;
};

// Forwards to the app's ApiClient (ApiException on a non-zero envelope code).
class ApiClientE2EEApi : public E2EEApi {
public:
    explicit ApiClientE2EEApi(ApiClient& api) : api_(api) {}
    Task<Json> get(QString path) override;
    Task<Json> put(QString path, Json body) override;

private:
    ApiClient& api_;
};

class E2EERemoteReader {
public:
    virtual ~E2EERemoteReader() = default;
    virtual Task<bool> getEnabled() = 0;
};

class E2EERemoteStore : public E2EERemoteReader {
public:
    static constexpr const char* kPath = "/users/me/e2ee";

    explicit E2EERemoteStore(std::shared_ptr<E2EEApi> api);

    // "data"."enabled"; absent gives false. Transport and envelope failures propagate, and a
    // "data" that is not an object or an "enabled" that is not a boolean is json::JsonTypeError.
    Task<bool> getEnabled() override;
    Task<void> setEnabled(bool enabled);

private:
    std::shared_ptr<E2EEApi> api_;
};

// The local switch takes the service's value; any failure leaves it as it was.
Task<void> reconcileE2EEFromServer(E2EEPolicy& policy, E2EERemoteReader& reader);
