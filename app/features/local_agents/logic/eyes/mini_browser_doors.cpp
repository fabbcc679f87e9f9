#include "app/features/local_agents/logic/eyes/mini_browser_doors.h"

#include "app/core/platform_channels/native_channel.h"
#include "platform/log/logger.h"

#include <QVariantMap>

namespace {

constexpr Logger kMiniBrowserLog("local_agents.mini_browser");

Task<bool> miniBrowserCall(QString method, QVariantMap arguments)
{
    try {
        const NativeChannel browser(runnerMessenger(), NativeChannelNames::miniBrowser);
        Task<std::optional<QVariant>> calling = browser.tryInvoke(method, arguments);
        const std::optional<QVariant> answer = co_await std::move(calling);
        co_return answer && answer->toBool();
    } catch (const std::exception& e) {
        kMiniBrowserLog.w("the mini browser refused " + method.toStdString(), e);
        co_return false;
    }
}

} // namespace

Task<bool> miniBrowserOpenDoor(QUrl uri, QString site, QString doneLabel, QString hint)
{
    Task<bool> opening = miniBrowserCall(
        QStringLiteral("openDoor"),
        QVariantMap{{"url", uri.toString()}, {"site", site}, {"doneLabel", doneLabel}, {"hint", hint}});
    co_return co_await std::move(opening);
}

Task<bool> miniBrowserClearSite(QString host)
{
    if (host.isEmpty()) co_return false;
    Task<bool> clearing = miniBrowserCall(QStringLiteral("clearSite"), QVariantMap{{"site", host}});
    co_return co_await std::move(clearing);
}
