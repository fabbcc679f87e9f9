/*
 * Routes a tapped link to the mini-app window, the in-app link stream or the system launcher.
 * Ports are found by walking up the widget tree from the link's widget, with a shared default at
 * the end. Mini-app links are recorded and opened through their own port; others pass the launch
 * gate, which may ask the user first. Widgets can vanish while a coroutine waits, so guarded
 * pointers decide whether a failure can still be shown.
 */
#include "app/core/widgets/shared/link_launcher.h"

#include "app/core/links/deep_link.h"
#include "app/core/links/external_launch_gate.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/text/zandel_link.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <QDesktopServices>
#include <QPointer>

namespace {

const Logger& linkLauncherLog()
{
    static constexpr Logger log("link_launcher");
    return log;
}

// Ties the ports to a widget's lifetime: as a child of the scope it is deleted with it, and the
// object name is what the lookups search for.
class LinkLauncherPortsHolder : public QObject {
public:
    LinkLauncherPortsHolder(QWidget* scope, LinkLauncherPorts ports) : QObject(scope), ports(std::move(ports))
    {
        setObjectName(QStringLiteral("halvorn.linkLauncherPorts"));
    }
    LinkLauncherPorts ports;
};

void showCannotOpenSnack(const QPointer<QWidget>& context)
{
    // The widget may have been destroyed during an await; then there is nowhere to show the snack.
    if (context)
        showAppSnack(context, appL10n().chatCannotOpenLink(), AppSnackType::warning);
}

std::optional<QUrl> linkLauncherParse(const QString& link)
{
    // Strict mode rejects malformed addresses instead of repairing them; surrounding spaces are
    // trimmed first.
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The owner to open with: the given one, else the stored entry's; the opening is recorded.
QString recordZandelOpening(const LinkLauncherPorts& ports, const QString& link, const MarkdownLinkOptions& options)
{
    if (!ports.zandelEntries)
        return options.ownerAgentId;
    try {
        QString owner = options.ownerAgentId;
        if (owner.isEmpty())
            owner = ports.zandelEntries->ownerAgentIdForUrl(link);
        ports.zandelEntries->recordOpened(options.iconUrl, options.title.value_or(QString()), options.ownerAgentId, link);
        return owner;
    } catch (const std::exception& e) {
        // A failure to look up or record the entry is only logged, so the link still opens, with
        // the owner the caller gave.
        linkLauncherLog().w("recording a mini-app opening failed", e);
        return options.ownerAgentId;
    }
}

} // namespace

Task<bool> SystemUrlLauncher::launchUrl(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

Task<void> BrowserZandelWindows::openOrFocus(bool, bool, std::optional<QString>, QString url)
{
    // This copy lives in the coroutine frame and keeps the launcher alive if this object goes away
    // during the launch.
    const std::shared_ptr<UrlLauncherPort> urls = urls_;
    Task<bool> launching = urls->launchUrl(QUrl(url));
    // Turns a false result into the exception that openMarkdownLink() catches to show its snack.
    if (!co_await launching)
        throw UrlLaunchError("the browser did not open the mini app");
}

void installLinkLauncherPorts(QWidget* scope, LinkLauncherPorts ports)
{
    // Removes the earlier holder at once, so a scope has one holder and the lookup cannot find the
    // replaced ports.
    if (auto* old = scope->findChild<LinkLauncherPortsHolder*>(QStringLiteral("halvorn.linkLauncherPorts"),
                                                                Qt::FindDirectChildrenOnly))
        delete old;
    new LinkLauncherPortsHolder(scope, std::move(ports));
}

LinkLauncherPorts linkLauncherPortsFor(const QWidget* widget)
{
    // Starts at the widget itself, so the nearest scope wins over one further up. Only direct
    // children are searched, which keeps ports installed on a sibling branch out of reach.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* holder = w->findChild<LinkLauncherPortsHolder*>(QStringLiteral("halvorn.linkLauncherPorts"),
                                                                   Qt::FindDirectChildrenOnly))
            return holder->ports;
    }
    static const auto system = std::make_shared<SystemUrlLauncher>();
    static const auto browser = std::make_shared<BrowserZandelWindows>(system);
    // Without an entries port, openings are not recorded and the owner is the one given in the
    // options.
    return LinkLauncherPorts{system, browser, nullptr};
}

Task<void> openMarkdownLink(QWidget* contextWidget, QString link, MarkdownLinkOptions options)
{
    QPointer<QWidget> context(contextWidget);
    if (link.isEmpty())
        co_return;
    if (!linkLauncherParse(link)) {
        showCannotOpenSnack(context);
        co_return;
    }
    if (isZandelUrl(link)) {
        const LinkLauncherPorts ports = linkLauncherPortsFor(contextWidget);
        const bool dark = AppPaletteContext::theme(contextWidget).brightness() == Brightness::dark;
        const QString owner = recordZandelOpening(ports, link, options);
        // Lookup and recording above use the link as it was tapped; only the address to open takes
        // this form.
        const QString withLang = zandelUrlWithLang(link);
        // Never silently nothing: without a mini-app window the link leaves like any web address.
        if (!ports.zandelWindows) {
            co_await openLinkExternally(contextWidget, withLang);
            co_return;
        }
        try {
            co_await ports.zandelWindows->openOrFocus(!owner.isEmpty(), dark, options.title, withLang);
        } catch (const UrlLaunchError& e) {
            linkLauncherLog().w("the mini app did not open", e);
            showCannotOpenSnack(context);
        }
        co_return;
    }
    co_await openLinkExternally(contextWidget, link);
}

Task<void> openLinkExternally(QWidget* contextWidget, QString link)
{
    QPointer<QWidget> context(contextWidget);
    if (link.isEmpty())
        co_return;
    std::optional<QUrl> parsed = linkLauncherParse(link);
    if (!parsed) {
        showCannotOpenSnack(context);
        co_return;
    }
    // When the conversion yields an address, it replaces the parsed one, so the scheme check, the
    // gate and the dialog all judge what would really be launched.
    QUrl url = uriFromAndroidIntent(*parsed).value_or(*parsed);
    // The application's own links end here in either case and are not handed to the system
    // launcher.
    if (url.scheme().toLower() == QLatin1String(kAppLinkScheme)) {
        if (isRoutableDeepLink(url))
            InAppDeepLinks::emitLink(url);
        else
            showCannotOpenSnack(context);
        co_return;
    }
    // Taken before the dialog is awaited: the copied shared pointers keep the launcher usable even
    // if the widget that led to it is gone afterwards.
    const LinkLauncherPorts ports = linkLauncherPortsFor(contextWidget);
    switch (externalLaunchGateFor(url)) {
    case ExternalLaunchGate::block:
        showCannotOpenSnack(context);
        co_return;
    case ExternalLaunchGate::confirm: {
        const AppLocalizations& l10n = appL10n();
        // The whole address, not only its scheme: the user sees what would be opened.
        const QString body = l10n.chatOpenExternalAppBody(url.scheme()) + QStringLiteral("\n\n") +
                             url.toDisplayString();
        const bool confirmed = co_await showAppConfirmDialog(contextWidget, l10n.chatOpenExternalAppTitle(), body,
                                                             l10n.chatOpenExternalAppConfirm());
        if (!confirmed)
            co_return;
        break;
    }
    case ExternalLaunchGate::launch: break;
    }
    // If the widget disappeared while the dialog was open, nothing is launched, even after a
    // confirmation.
    if (!context)
        co_return;
    bool opened = false;
    try {
        opened = co_await ports.urls->launchUrl(url);
    } catch (const UrlLaunchError& e) {
        linkLauncherLog().w("launch failed", e);
        opened = false;
    }
    // A false result and a caught UrlLaunchError both arrive here, so either way one snack is
    // shown.
    if (!opened)
        showCannotOpenSnack(context);
}
