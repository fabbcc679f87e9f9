/*
 * Assembles the ports behind link opening from the services of one provider container. Opening a
 * mini app goes first to the runner's window service and falls back to the browser when that
 * service answers false, while lookups and records go to the entries controller. The entries
 * adapter keeps the container by reference, so the container must outlive the returned ports.
 */
#include "app/bindings/link_launcher_bindings.h"

#include "app/core/services/zandel/zandel_entries_controller.h"

namespace {

// Mini-app links opened anywhere in the window are remembered by the entries controller.
class ControllerZandelEntries final : public ZandelEntriesPort {
public:
    explicit ControllerZandelEntries(ProviderContainer& scope) : scope_(scope) {}
    QString ownerAgentIdForUrl(const QString& url) override
    {
        // The notifier is read at each call and not kept; a URL without an entry gives an empty
        // id, just like an entry without an owner.
        const std::optional<ZandelEntry> entry = scope_.read(zandelEntriesControllerProvider.notifier)->entryForUrl(url);
        return entry ? entry->ownerAgentId : QString();
    }
    void recordOpened(QString iconUrl, QString title, QString ownerAgentId, QString url) override
    {
        // The port passes icon, title, owner, URL, but the controller takes URL, title, icon,
        // owner. They are strings, so the compiler would not notice a swap.
        scope_.read(zandelEntriesControllerProvider.notifier)->recordOpened(url, title, iconUrl, ownerAgentId);
    }

private:
    ProviderContainer& scope_;
};

// The runner's mini-app window; the browser while the runner does not serve the channel.
class NativeZandelWindows final : public ZandelWindowPort {
public:
    NativeZandelWindows(std::shared_ptr<ZandelWindowService> windows, std::shared_ptr<UrlLauncherPort> urls)
        : windows_(std::move(windows)), browser_(std::move(urls))
    {
    }
    Task<void> openOrFocus(bool allowDiscussion, bool dark, std::optional<QString> title, QString url) override
    {
        const std::shared_ptr<ZandelWindowService> windows = windows_;
        // The arguments are not moved here, because the browser fallback needs them again.
        const bool served = co_await windows->openOrFocus(allowDiscussion, dark, title, url);
        if (!served) co_await browser_.openOrFocus(allowDiscussion, dark, title, url);
    }

private:
    std::shared_ptr<ZandelWindowService> windows_;
    BrowserZandelWindows browser_;
};

} // namespace

LinkLauncherPorts appLinkLauncherPorts(ProviderContainer& scope, std::shared_ptr<UrlLauncherPort> urls)
{
    LinkLauncherPorts ports;
    // Copied before the move below; in the other order this port would be null.
    ports.urls = urls;
    ports.zandelWindows = std::make_shared<NativeZandelWindows>(scope.read(zandelWindowServiceProvider), std::move(urls));
    ports.zandelEntries = std::make_shared<ControllerZandelEntries>(scope);
    return ports;
}
