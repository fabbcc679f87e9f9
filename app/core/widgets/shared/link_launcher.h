#pragma once
// Every link tapped in rendered text opens here. Mini-app links go to the mini-app window (the
// browser until the native one exists); the application's own links stay inside it (the in-app
// deep-link stream); anything else leaves through the system's URL launcher after the launch
// gate: web addresses at once, mail and phone links after a confirmation that shows the whole
// address, every other scheme never. Every failure ends in one "Couldn't open the link" snack;
// nothing throws.
//
//   installLinkLauncherPorts(rootWindow, {.urls = std::make_shared<SystemUrlLauncher>()});
//   fireAndForget("link.open", openMarkdownLink(label, href));

#include "platform/async/task.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <stdexcept>

// The system launcher failed in a way it reports (no handler, platform error).
class UrlLaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UrlLauncherPort {
public:
    virtual ~UrlLauncherPort() = default;
    // False, or UrlLaunchError, when the system could not open it.
    virtual Task<bool> launchUrl(QUrl url) = 0;
};

// QDesktopServices.
class SystemUrlLauncher final : public UrlLauncherPort {
public:
    Task<bool> launchUrl(QUrl url) override;
};

// The native mini-app window (over the mini-app channel once that lands).
class ZandelWindowPort {
public:
    virtual ~ZandelWindowPort() = default;
    virtual Task<void> openOrFocus(bool allowDiscussion, bool dark, std::optional<QString> title, QString url) = 0;
};

// Mini apps in the browser, through the URL launcher; UrlLaunchError when it did not open.
class BrowserZandelWindows final : public ZandelWindowPort {
public:
    explicit BrowserZandelWindows(std::shared_ptr<UrlLauncherPort> urls) : urls_(std::move(urls)) {}
    Task<void> openOrFocus(bool allowDiscussion, bool dark, std::optional<QString> title, QString url) override;

private:
    std::shared_ptr<UrlLauncherPort> urls_;
};

// The remembered mini-app entries.
class ZandelEntriesPort {
public:
    virtual ~ZandelEntriesPort() = default;
    // The owner agent id of the stored entry of the url's host; empty when none.
    virtual QString ownerAgentIdForUrl(const QString& url) = 0;
    virtual void recordOpened(QString iconUrl, QString title, QString ownerAgentId, QString url) = 0;
};

struct LinkLauncherPorts {
    std::shared_ptr<UrlLauncherPort> urls;
    std::shared_ptr<ZandelWindowPort> zandelWindows;
    std::shared_ptr<ZandelEntriesPort> zandelEntries;
};

// The ports for links opened from scope and its descendants.
void installLinkLauncherPorts(QWidget* scope, LinkLauncherPorts ports);
// The nearest installed ports; the system launcher, mini apps in the browser, otherwise.
LinkLauncherPorts linkLauncherPortsFor(const QWidget* widget);

struct MarkdownLinkOptions {
    std::optional<QString> title;
    QString iconUrl;
    QString ownerAgentId;
};

Task<void> openMarkdownLink(QWidget* context, QString link, MarkdownLinkOptions options = {});
Task<void> openLinkExternally(QWidget* context, QString link);
