/*
 * Queues cookie updates for two domains on one serial chain, so they reach the step in call order
 * and the last call decides: sync() followed by clear() ends with the cookie removed. A clear is
 * simply an update with an empty token.
 */
#include "app/core/providers/webview_auth_cookie.h"

#include "platform/log/logger.h"

namespace {
constexpr Logger cookieLog{"providers.webview_cookie"};
}

WebviewAuthCookie::WebviewAuthCookie(Step step) : step_(std::move(step)) {}

Task<void> WebviewAuthCookie::sync(std::optional<QString> accessToken)
{
    co_await enqueue(Domain::service, accessToken.value_or(QString()));
}

Task<void> WebviewAuthCookie::clear() { co_await enqueue(Domain::service, QString()); }

Task<void> WebviewAuthCookie::syncZandel(std::optional<QString> accessToken)
{
    co_await enqueue(Domain::zandel, accessToken.value_or(QString()));
}

Task<void> WebviewAuthCookie::clearZandel() { co_await enqueue(Domain::zandel, QString()); }

Task<void> WebviewAuthCookie::enqueue(Domain domain, QString token)
{
    // The provider below passes no step, so its calls end here.
    if (!step_) co_return;
    auto run = [this, domain, token]() -> Task<void> {
        // Caught inside the queued work, so a failed step neither reaches the caller nor breaks
        // the chain for later steps.
        try {
            co_await step_(domain, token);
        } catch (...) {
            cookieLog.w("cookie step failed", std::current_exception());
        }
    };
    Task<void> queued = chain_.run(run);
    co_await queued;
}

const Provider<std::shared_ptr<WebviewAuthCookie>> webviewAuthCookieProvider{
    "webviewAuthCookie", [](Ref&) { return std::make_shared<WebviewAuthCookie>(); }};

const Provider<std::shared_ptr<ZandelRuntimeRegistry>> zandelRuntimeRegistryProvider{
    "zandelRuntimeRegistry", [](Ref&) { return std::make_shared<ZandelRuntimeRegistry>(); }};
