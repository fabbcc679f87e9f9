#pragma once
// Adding an e-mail address to the signed-in account: a code sent to the address, then the
// address bound with it.

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <memory>

class ApiClient;

class EmailBindApi {
public:
    explicit EmailBindApi(ApiClient& api) : api_(api) {}
    virtual ~EmailBindApi() = default;

    virtual Task<void> send(QString email);
    // The address the service bound ("data"."email"), else the one sent.
    virtual Task<QString> bind(QString email, QString code);

private:
    ApiClient& api_;
};

extern const Provider<std::shared_ptr<EmailBindApi>> emailBindApiProvider;
