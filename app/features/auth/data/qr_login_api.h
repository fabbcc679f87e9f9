#pragma once
// The service's QR sign-in session: create one for the code the desktop shows, long-poll its
// status while a signed-in phone scans and confirms, and redeem it for an ordinary sign-in.
//
//   QrSession s = co_await api.create("1.4.0");
//   QrStatus st = co_await api.status(s.qrId, s.pollToken);   // held by the service until a change

#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class ApiClient;

struct QrSession {
    QString qrId;
    QString pollToken;
    QString qrContent;
    int64_t expiresInSeconds = 0;
    // Throws std::invalid_argument on a value of the wrong kind.
    static QrSession fromJson(const Json& j);
};

struct QrStatus {
    QString status = QStringLiteral("pending");
    std::optional<QString> nickname;
    std::optional<QString> avatarUrl;
    // Throws std::invalid_argument on a value of the wrong kind ("user" not an object, say).
    static QrStatus fromJson(const Json& j);
};

class QrLoginApi {
public:
    static inline constexpr int64_t kStatusReceiveTimeoutMs = 30'000;
    // What device registration sends as the platform.
    static inline const char* const kPlatform = "windows";

    explicit QrLoginApi(ApiClient& api) : api_(api) {}
    virtual ~QrLoginApi() = default;

    virtual Task<QrSession> create(QString appVersion);
    virtual Task<QrStatus> status(QString qrId, QString pollToken);
    // The sign-in result {user, access_token, refresh_token}.
    virtual Task<Json> redeem(QString qrId, QString pollToken);

private:
    ApiClient& api_;
};

extern const Provider<std::shared_ptr<QrLoginApi>> qrLoginApiProvider;
