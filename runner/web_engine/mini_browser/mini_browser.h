#pragma once
// The runner's mini browser: a hidden page on a browser profile of its own that loads a page,
// runs the app's script in it and answers what the script posts ("render"), a visible sign-in
// window on the same profile ("openDoor"), and forgetting one site's cookies ("clearSite") or
// everything ("clearAll").
// The profile never reaches loopback, private or link-local addresses, neither by navigation
// nor by a page's own requests; names are resolved and their addresses checked.

#include "platform/async/completer.h"
#include "platform/channels/method_channel.h"

#include <QHostAddress>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebEngineProfile;
class QWebEnginePage;
class QWidget;
class MiniBrowserAddressGuard;

class MiniBrowser : public QObject {
public:
    struct Options {
        // The profile's folder; the program's data folder when empty.
        QString storagePath;
        // Which addresses pages may reach: the agents' public-address rule when empty.
        std::function<bool(const QHostAddress&)> reachable;
    };

    MiniBrowser();
    explicit MiniBrowser(Options options);
    ~MiniBrowser() override;

    // Answers "render", "openDoor", "clearSite" and "clearAll"; the rest not implemented.
    Task<MethodReply> handle(MethodCall call);

    // The open sign-in window, null when none.
    QWidget* doorWindow() const;

private:
    struct RenderJob;
    static MethodReply withoutEngine(const QString& method, const QVariant& args);
    Task<MethodReply> render(QString url, QString script, qint64 timeoutMs);
    Task<MethodReply> openDoor(QString url, QString site, QString doneLabel, QString hintLabel);
    Task<MethodReply> clearSite(QString host);
    Task<MethodReply> clearAll();
    void ensureEngine();
    void finishRender(std::optional<QString> html, const QString& code, const QString& message);
    void armRenderTimer(qint64 ms);
    void onRenderTimeout();
    void onBlockedNavigation(const QUrl& url);
    // Clears the cache; true once the clear is through, false when the browser goes first.
    Task<bool> cacheCleared();
    void watchCacheClear();
    void askCacheClear();
    void settleCacheClear(bool through);
    void endCacheWatch();

    Options options_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<MiniBrowserAddressGuard> guard_;
    QWebEnginePage* page_ = nullptr;
    QString postToken_;
    std::shared_ptr<RenderJob> job_;
    QPointer<QWidget> door_;
    QPointer<QWidget> closedDoor_;
    bool doorOpen_ = false;
    QList<QNetworkCookie> cookies_;
    std::optional<Completer<bool>> cacheClearing_;
    bool cacheClearAsked_ = false;
    QWebEnginePage* probe_ = nullptr;
    QTcpServer* probeListener_ = nullptr;
    QPointer<QTcpSocket> probeRequest_;
    QTimer cacheClearLimit_;
};

// True when a cookie of `domain` belongs to `host` (lower case): the same name, a subdomain
// of it, or a parent domain it lies under.
bool cookieDomainMatchesHost(QString domain, const QString& host);
