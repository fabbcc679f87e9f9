#pragma once
// The service reads every scanned code and shared agent-image link: its text goes to
// POST "/qr/resolve" (one attempt) and the answer becomes one of five results. A user id the
// answer names is taken only in the service's user-id form; any other is unknown content.
//
//   QrResolveResult r = co_await scope.read(qrResolveRepositoryProvider)->resolve(text);
//   if (const auto* user = std::get_if<QrOpenAddContact>(&r)) openProfile(user->userId);

#include "platform/async/task.h"
#include "platform/json/json.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <memory>
#include <variant>

class ApiClient;

struct QrOpenUserProfile {
    QString userId;
    bool operator==(const QrOpenUserProfile&) const = default;
};
struct QrOpenAddContact {
    QString userId;
    bool operator==(const QrOpenAddContact&) const = default;
};
struct QrOpenAgentImageCreate {
    QString code;
    QString avatar;
    QString imageName;
    QString description;
    QString summary;
    QString imageId;
    QString imageType;
    bool operator==(const QrOpenAgentImageCreate&) const = default;
};
// A sign-in code meant for the phone app.
struct QrConfirmDesktopLogin {
    QString qrId;
    QString platform;
    QString appVersion;
    bool operator==(const QrConfirmDesktopLogin&) const = default;
};
// Anything else: the text to show or open.
struct QrUnknownPayload {
    QString raw;
    bool operator==(const QrUnknownPayload&) const = default;
};

using QrResolveResult = std::variant<QrOpenUserProfile, QrOpenAddContact, QrOpenAgentImageCreate, QrConfirmDesktopLogin, QrUnknownPayload>;

class QrResolveRepository {
public:
    explicit QrResolveRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // Fails with the client's error, or json::JsonTypeError when a key read has another type.
    Task<QrResolveResult> resolve(QString content);

    // The result of an envelope's data for the content sent (the reading alone).
    static QrResolveResult readAnswer(const QString& content, const Json& envelope);

private:
    std::shared_ptr<ApiClient> api_;
};

// One resolver per REST client.
extern const Provider<std::shared_ptr<QrResolveRepository>> qrResolveRepositoryProvider;
