#include "app/bindings/link_launcher_bindings.h"

#include "app/core/services/zandel/zandel_entries_controller.h"

namespace {

// Mini-app links opened anywhere in the window are remembered by the entries controller.
class ControllerZandelEntries final : public ZandelEntriesPort {
public:
    explicit ControllerZandelEntries(ProviderContainer& scope) : scope_(scope) {}
    QString ownerAgentIdForUrl(const QString& url) override
    {
        const std::optional<ZandelEntry> entry = scope_.read(zandelEntriesControllerProvider.notifier)->entryForUrl(url);
        return entry ? entry->ownerAgentId : QString();
    }
    void recordOpened(QString iconUrl, QString title, QString ownerAgentId, QString url) override
    {
        scope_.read(zandelEntriesControllerProvider.notifier)->recordOpened(url, title, iconUrl, ownerAgentId);
    }

private:
    ProviderContainer& scope_;
};

} // namespace

LinkLauncherPorts appLinkLauncherPorts(ProviderContainer& scope, std::shared_ptr<UrlLauncherPort> urls)
{
    LinkLauncherPorts ports;
    ports.urls = urls;
    ports.zandelWindows = std::make_shared<BrowserZandelWindows>(std::move(urls));
    ports.zandelEntries = std::make_shared<ControllerZandelEntries>(scope);
    return ports;
}
