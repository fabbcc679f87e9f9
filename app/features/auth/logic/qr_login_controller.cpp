/*
 * Drives a QR sign-in as a coroutine that creates a session, polls it in a loop and ends in a
 * redeemed, rejected, expired or failed state. start() owns the session and the loop, and
 * pollOnce() handles one answer and says whether to go on. Every wait can let a stop, a dispose or
 * a newer start in, so the code asks superseded() with its own generation number before it carries
 * on polling. State changes go through setState(), which stores the value and then tells the
 * listener.
 */
#include "app/features/auth/logic/qr_login_controller.h"

#include "app/core/crash_reports/crash_reporting.h"
#include "app/core/network/api_exception.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

const Logger qrLog{"qr_login"};

// An exception_ptr can only be inspected by rethrowing it, so the type is sorted out by the
// handlers. Anything but an ApiException gives nullopt.
std::optional<int64_t> qrApiCode(const std::exception_ptr& error)
{
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

QString qrLoginPhaseName(QrLoginPhase phase)
{
    switch (phase) {
    case QrLoginPhase::loading: return QStringLiteral("QrLoginPhase.loading");
    case QrLoginPhase::waiting: return QStringLiteral("QrLoginPhase.waiting");
    case QrLoginPhase::scanned: return QStringLiteral("QrLoginPhase.scanned");
    case QrLoginPhase::signingIn: return QStringLiteral("QrLoginPhase.signingIn");
    case QrLoginPhase::expired: return QStringLiteral("QrLoginPhase.expired");
    case QrLoginPhase::rejected: return QStringLiteral("QrLoginPhase.rejected");
    case QrLoginPhase::failed: return QStringLiteral("QrLoginPhase.failed");
    }
    return {};
}

QrLoginState QrLoginState::copyWith(QrLoginPhase next, std::optional<QString> nick, std::optional<QString> avatar,
                                    std::exception_ptr err) const
{
    QrLoginState s = *this;
    s.phase = next;
    // An empty optional means "keep", so this cannot clear a nickname or avatar; a fresh
    // QrLoginState does that.
    if (nick) s.nickname = std::move(nick);
    if (avatar) s.avatarUrl = std::move(avatar);
    s.error = std::move(err);
    return s;
}

QString qrLoginErrorCopy(const AppLocalizations& l, const std::exception_ptr& error)
{
    const std::optional<int64_t> code = qrApiCode(error);
    // An empty optional equals none of these numbers, so errors without a code, and a null error,
    // end at the generic text.
    if (code == 27001 || code == 27002) return l.qrLoginErrorExpired();
    if (code == 27003) return l.qrLoginErrorUsed();
    if (code == 27005) return l.qrLoginErrorOtherAccount();
    return l.qrLoginErrorGeneric();
}

QrLoginController::QrLoginController(std::shared_ptr<QrLoginApi> api, ResultCallback onResult, QString appVersion,
                                     FailureReporter reportPollFailure)
    : api_(std::move(api)), onResult_(std::move(onResult)), appVersion_(std::move(appVersion)),
      report_(std::move(reportPollFailure))
{
    if (!report_) {
        report_ = [](const std::exception_ptr& error) {
            qrLog.w("status_poll_failed", error);
            captureHandledFailure(QStringLiteral("qr_login"), Json{{"error", errorText(error)}},
                                  QStringLiteral("status_poll_failed"));
        };
    }
}

void QrLoginController::dispose()
{
    // Nothing resets disposed_, so a start() after this still cannot write a state or begin
    // polling.
    disposed_ = true;
    stopped_ = true;
    listener_ = nullptr;
}

void QrLoginController::setState(QrLoginState next)
{
    if (disposed_) return;
    state_ = std::move(next);
    if (listener_) listener_(state_);
}

Task<void> QrLoginController::start()
{
    // The run keeps the controller alive; the flags keep a released one from writing.
    std::shared_ptr<QrLoginController> self = shared_from_this();
    // Each run keeps its own number: after a second start() the first run holds 1 while the member
    // is 2, so it sees itself superseded. That is why clearing stopped_ below cannot revive a run
    // that was stopped earlier.
    const int generation = ++generation_;
    stopped_ = false;
    setState(QrLoginState{});

    QrSession session;
    try {
        session = co_await api_->create(appVersion_);
    } catch (...) {
        if (!superseded(generation)) setState(state_.copyWith(QrLoginPhase::failed, std::nullopt, std::nullopt, std::current_exception()));
        co_return;
    }
    if (superseded(generation)) co_return;
    // Without content there is no code to show, so the run fails with a null error.
    if (session.qrContent.isEmpty()) {
        QrLoginState failed;
        failed.phase = QrLoginPhase::failed;
        setState(failed);
        co_return;
    }
    QrLoginState waiting;
    waiting.phase = QrLoginPhase::waiting;
    waiting.qrContent = session.qrContent;
    waiting.expiresInSeconds = session.expiresInSeconds;
    setState(waiting);

    // This lives for the whole run and is passed by reference, so repeated poll failures are
    // reported once per run, and a new run may report again.
    bool reported = false;
    while (!superseded(generation)) {
        const bool goOn = co_await pollOnce(session, generation, reported); // named: see platform/async/task.h
        if (!goOn) co_return;
    }
}

// One status answer and what follows it; false when the run ends.
Task<bool> QrLoginController::pollOnce(const QrSession& session, int generation, bool& reported)
{
    QrStatus answer;
    std::exception_ptr failure;
    try {
        answer = co_await api_->status(session.qrId, session.pollToken);
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the error is kept and the delay
        // happens after it.
        failure = std::current_exception();
    }
    if (failure) {
        if (!reported) {
            reported = true;
            report_(failure);
        }
        if (superseded(generation)) co_return false;
        // A failed poll does not end the run: it waits two seconds, and the loop then checks again
        // whether the run is still current.
        co_await delay(kAfterFailureMs);
        co_return true;
    }
    if (superseded(generation)) co_return false;

    if (answer.status == u"scanned") {
        // A later answer without a nickname or avatar keeps the ones already shown.
        QrLoginState next = state_.copyWith(QrLoginPhase::scanned, answer.nickname, answer.avatarUrl);
        setState(next);
    } else if (answer.status == u"confirmed") {
        setState(state_.copyWith(QrLoginPhase::signingIn));
        std::exception_ptr redeemFailure;
        try {
            // Redeeming and handing the result on share one try block, so a failure in either
            // shows as a failed run. On success no further state is written and the phase stays
            // signingIn.
            Json result = co_await api_->redeem(session.qrId, session.pollToken);
            co_await onResult_(std::move(result));
        } catch (...) {
            redeemFailure = std::current_exception();
        }
        if (redeemFailure && !superseded(generation))
            setState(state_.copyWith(QrLoginPhase::failed, std::nullopt, std::nullopt, redeemFailure));
        co_return false;
    } else if (answer.status == u"rejected") {
        setState(state_.copyWith(QrLoginPhase::rejected));
        co_return false;
    } else if (answer.status == u"expired" || answer.status == u"consumed") {
        setState(state_.copyWith(QrLoginPhase::expired));
        co_return false;
    } else {
        // Any other status, known or not, counts as still waiting and keeps the polling going.
        setState(state_.copyWith(QrLoginPhase::waiting));
    }
    // The listener runs inside setState() and may have stopped the run, so the pause is skipped in
    // that case.
    if (!superseded(generation)) co_await delay(kBetweenAnswersMs);
    co_return true;
}
