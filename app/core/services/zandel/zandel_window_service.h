#pragma once
// The runner's mini-app windows over the "zandel" channel: open or raise one window per
// lower-case host with the texts, token and mark of that moment, close one or all; and the
// mirror of the runner's report of which windows are open and which one has the focus.
//
//   const bool served = co_await scope.read(zandelWindowServiceProvider)->openOrFocus(true, dark, title, url);
//   scope.read(zandelDesktopWindowsProvider)->applyNative(hosts, focused);

#include "platform/async/task.h"
#include "platform/secure_store/secure_store.h"
#include "platform/state/state.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The arguments of "open"; none for a URL without a host. Texts from the active catalogue.
std::optional<QVariantMap> zandelOpenArguments(bool canDiscuss, bool dark, const std::optional<QString>& title,
                                               const QString& url, const std::optional<QString>& token,
                                               const QByteArray& mark);

// Resource path of the mini-app mark sent with "open".
inline constexpr const char* kZandelMarkResource = ":/zandel/zandel_mark.png";

class ZandelWindowService {
public:
    using TokenLoader = std::function<Task<std::optional<QString>>()>;
    // markPath: the image sent as "mark"; left out when it cannot be read.
    explicit ZandelWindowService(TokenLoader token = {}, QString markPath = QString::fromLatin1(kZandelMarkResource));
    virtual ~ZandelWindowService() = default;

    // False when the runner does not serve the channel (so the caller can fall back); a platform
    // error counts as served and never reaches the caller; a URL without host sends nothing.
    virtual Task<bool> openOrFocus(bool canDiscuss, bool dark, std::optional<QString> title, QString url);
    // An empty host sends nothing. Neither fails for a missing channel or a platform error.
    virtual void closeByHost(const QString& host);
    virtual void closeAll();

private:
    TokenLoader token_;
    QString markPath_;
};

extern const Provider<std::shared_ptr<ZandelWindowService>> zandelWindowServiceProvider;

// The hosts with an open native window and the focused one, as the runner last reported them.
class ZandelDesktopWindows {
public:
    using Listener = std::function<void()>;

    const QSet<QString>& openHosts() const { return hosts_; }
    const std::optional<QString>& focused() const { return focused_; }
    // The focused host, or nothing.
    QSet<QString> activeHosts() const;
    // Listeners hear only real changes.
    void applyNative(const QStringList& hosts, const std::optional<QString>& focused);
    int addListener(Listener listener);
    void removeListener(int id);

private:
    QSet<QString> hosts_;
    std::optional<QString> focused_;
    std::map<int, Listener> listeners_;
    int nextId_ = 0;
};

extern const Provider<std::shared_ptr<ZandelDesktopWindows>> zandelDesktopWindowsProvider;

// The "onWindows" event's values: text items of "hosts" (none when missing), "focused" text.
void applyZandelWindowsReport(ZandelDesktopWindows& windows, const QVariant& arguments);
