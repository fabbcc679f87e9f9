/*
 * Drives the runner's mini browser over a native channel to show a sign-in window, clear a site or
 * render a page to HTML. The first two go through miniBrowserCall, which turns standard exceptions
 * into a missing answer. Rendering calls the channel itself, because its result must tell an
 * unavailable browser from a failed page and carry a readable reason. Renders also wait for one
 * another in a queue, which the other two calls do not join.
 */
#include "app/features/local_agents/logic/eyes/mini_browser_doors.h"

#include "app/core/platform_channels/native_channel.h"
#include "app/features/local_agents/logic/eyes/page_render_script.h"
#include "platform/async/serial_chain.h"
#include "platform/log/logger.h"

#include <QHash>
#include <QVariantMap>

#include <optional>

namespace {

constexpr Logger kMiniBrowserLog("local_agents.mini_browser");

// The runner's answer; none when it has no mini browser or refused the call.
Task<std::optional<QVariant>> miniBrowserCall(QString method, QVariantMap arguments)
{
    try {
        const NativeChannel browser(runnerMessenger(), NativeChannelNames::miniBrowser);
        Task<std::optional<QVariant>> calling = browser.tryInvoke(method, arguments);
        co_return co_await std::move(calling);
    } catch (const std::exception& e) {
        kMiniBrowserLog.w("the mini browser refused " + method.toStdString(), e);
        co_return std::nullopt;
    }
}

} // namespace

Task<bool> miniBrowserOpenDoor(QUrl uri, QString site, QString doneLabel, QString hint)
{
    Task<std::optional<QVariant>> opening = miniBrowserCall(
        QStringLiteral("openDoor"),
        QVariantMap{{"url", uri.toString()}, {"site", site}, {"doneLabel", doneLabel}, {"hintLabel", hint}});
    const std::optional<QVariant> answer = co_await std::move(opening);
    // A missing answer counts as not signed in, just like one that converts to false.
    co_return answer && answer->toBool();
}

Task<bool> miniBrowserClearSite(QString host)
{
    // An empty host is reported as not cleared without calling the browser.
    if (host.isEmpty()) co_return false;
    Task<std::optional<QVariant>> clearing = miniBrowserCall(QStringLiteral("clearSite"), QVariantMap{{"host", host}});
    // A cleared site is answered with null: any answer is success.
    const std::optional<QVariant> answer = co_await std::move(clearing);
    co_return answer.has_value();
}

// Picks the phrase by exact error code, then falls back to the error's own message, and to a
// general phrase when that is empty. "BUSY" finds its phrase; "busy" would fall through to the
// message.
QString miniBrowserFailureDetail(const PlatformException& error)
{
    static const QHash<QString, QString> details{
        {QStringLiteral("TIMEOUT"), QStringLiteral("it did not finish loading in time")},
        {QStringLiteral("BUSY"), QStringLiteral("the browser was busy with another page")},
        {QStringLiteral("NO_RUNTIME"), QStringLiteral("the browser engine could not be started on this machine")},
        {QStringLiteral("NAV_FAILED"), QStringLiteral("the browser could not open it")},
    };
    const auto known = details.constFind(error.code());
    if (known != details.constEnd()) return *known;
    return error.message().isEmpty() ? QStringLiteral("the browser failed") : error.message();
}

namespace {

RenderFailed renderFailed(QString detail)
{
    kMiniBrowserLog.w("the mini browser could not render a page: " + detail.toStdString());
    return RenderFailed{std::move(detail)};
}

Task<RenderOutcome> miniBrowserRenderNow(QUrl uri)
{
    const NativeChannel browser(runnerMessenger(), NativeChannelNames::miniBrowser);
    std::optional<QVariant> answer;
    // Only PlatformException becomes a failed render here; other exceptions travel on to whoever
    // awaits the render.
    try {
        Task<std::optional<QVariant>> rendering = browser.tryInvoke(
            QStringLiteral("render"), QVariantMap{{"url", uri.toString()},
                                                  {"script", pageRenderScript()},
                                                  {"timeoutMs", MiniBrowserPageRenderer::kRenderTimeoutMs}});
        answer = co_await std::move(rendering);
    } catch (const PlatformException& e) {
        co_return renderFailed(miniBrowserFailureDetail(e));
    }
    // No answer and no exception means the browser is unavailable, which is kept apart from a page
    // that failed.
    if (!answer) co_return RenderUnavailable{};
    const QVariantMap page = answer->toMap();
    // The check is for the key, not its content: a page with empty HTML is still a success. An
    // answer that is not a map converts to an empty one and fails here.
    if (!page.contains(QStringLiteral("html"))) co_return renderFailed(QStringLiteral("the browser returned nothing"));
    QUrl finalUri(page.value(QStringLiteral("finalUrl")).toString(), QUrl::StrictMode);
    // An empty, malformed or relative address such as "/home" gives way to the requested one,
    // since it could not stand alone as the page's location.
    if (!finalUri.isValid() || finalUri.isRelative()) finalUri = uri;
    co_return RenderSuccess{page.value(QStringLiteral("html")).toString(), finalUri};
}

} // namespace

Task<RenderOutcome> MiniBrowserPageRenderer::render(QUrl uri)
{
    // The mini browser shows one page at a time.
    static SerialChain renders;
    // The static chain is shared by all renderer objects, so two of them cannot render at once.
    // The address is captured by value because the lambda may run only after earlier renders
    // finish.
    Task<RenderOutcome> rendering = renders.run([uri]() { return miniBrowserRenderNow(uri); });
    co_return co_await std::move(rendering);
}
