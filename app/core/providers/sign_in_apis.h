#pragma once
// The one-time-code sign-in calls of the service, by phone and by e-mail.

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <functional>

class ApiClient;

class SmsApi {
public:
    explicit SmsApi(ApiClient& api) : api_(api) {}
    Task<void> send(QString phone);
    // The sign-in result {user, access_token, refresh_token}.
    Task<Json> verify(QString phone, QString code);

private:
    ApiClient& api_;
};

class EmailApi {
public:
    // Forwards (path, body) to the REST client's post.
    using Post = std::function<Task<Json>(QString path, Json body)>;
    explicit EmailApi(Post post) : post_(std::move(post)) {}
    Task<void> send(QString email);
    Task<Json> verify(QString email, QString code);

private:
    Post post_;
};
