#pragma once
// One QR sign-in run after another: create a session, long-poll its status until the phone has
// scanned and confirmed, then redeem it and hand the sign-in result on. A newer start, stop or
// dispose ends the run in flight at its next step, so only the newest run writes a state.
//
//   auto c = std::make_shared<QrLoginController>(api, [auth](Json r) { return auth->signInWithQrResult(r); }, version);
//   c->setListener([](const QrLoginState& s) { ... });
//   fireAndForget("qr", c->start());

#include "app/features/auth/data/qr_login_api.h"
#include "platform/async/task.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;

enum class QrLoginPhase { loading, waiting, scanned, signingIn, expired, rejected, failed };

// "QrLoginPhase.waiting".
QString qrLoginPhaseName(QrLoginPhase phase);

struct QrLoginState {
    QrLoginPhase phase = QrLoginPhase::loading;
    std::optional<QString> qrContent;
    std::optional<QString> nickname;
    std::optional<QString> avatarUrl;
    std::optional<int64_t> expiresInSeconds;
    std::exception_ptr error;

    // Content and lifetime kept; nickname and avatar kept unless given; error replaced.
    QrLoginState copyWith(QrLoginPhase next, std::optional<QString> nick = std::nullopt,
                          std::optional<QString> avatar = std::nullopt, std::exception_ptr err = nullptr) const;
};

// The text shown for a failed run.
QString qrLoginErrorCopy(const AppLocalizations& l10n, const std::exception_ptr& error);

class QrLoginController : public std::enable_shared_from_this<QrLoginController> {
public:
    using ResultCallback = std::function<Task<void>(Json result)>;
    using FailureReporter = std::function<void(const std::exception_ptr& error)>;

    static inline constexpr int64_t kBetweenAnswersMs = 50;
    static inline constexpr int64_t kAfterFailureMs = 2'000;

    // Without a reporter, the first failed poll of a run is logged.
    QrLoginController(std::shared_ptr<QrLoginApi> api, ResultCallback onResult, QString appVersion,
                      FailureReporter reportPollFailure = {});

    const QrLoginState& state() const { return state_; }
    // Called with every new state (every write notifies).
    void setListener(std::function<void(const QrLoginState&)> listener) { listener_ = std::move(listener); }

    // Begins a new run, superseding the one in flight; completes when this run ends.
    Task<void> start();
    void stop() { stopped_ = true; }
    void dispose();

private:
    bool superseded(int generation) const { return stopped_ || disposed_ || generation != generation_; }
    void setState(QrLoginState next);
    Task<bool> pollOnce(const QrSession& session, int generation, bool& reported);

    std::shared_ptr<QrLoginApi> api_;
    ResultCallback onResult_;
    QString appVersion_;
    FailureReporter report_;
    std::function<void(const QrLoginState&)> listener_;
    QrLoginState state_;
    bool stopped_ = false;
    bool disposed_ = false;
    int generation_ = 0;
};
