#include "runner/web_engine/mini_browser/mini_browser.h"

#include "platform/async/completer.h"
#include "platform/http/url_fetch_guard.h"
#include "platform/time/clock.h"
#include "runner/web_engine/engine_helper.h"

#include <QDir>
#include <QGuiApplication>
#include <QHostInfo>
#include <QLabel>
#include <QPushButton>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>

#include <atomic>

namespace {

constexpr int kMiniBrowserProbeMs = 1500;
// How long a cache clear is waited for at most when the engine never shows its end.
constexpr int kCacheClearLimitMs = 10'000;

MethodReply browserClosed()
{
    return MethodResult::error(QStringLiteral("NAV_FAILED"), QStringLiteral("the browser was closed"));
}

MethodReply pageBusy()
{
    return MethodResult::error(QStringLiteral("BUSY"), QStringLiteral("a page is already loading"));
}

bool miniBrowserLocalhostName(const QString& host)
{
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"));
}

// The hidden page hands what the script posts to the runner through a console line that
// starts with a token of this browser's own.
class MiniBrowserRenderPage final : public QWebEnginePage {
public:
    MiniBrowserRenderPage(QWebEngineProfile* profile, QString token, std::function<void(QString)> posted)
        : QWebEnginePage(profile), token_(std::move(token)), posted_(std::move(posted))
    {
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (message.startsWith(token_)) posted_(message.mid(token_.size()));
    }

private:
    QString token_;
    std::function<void(QString)> posted_;
};

// The sign-in window: the site's page, a one-line hint and a Done button.
class MiniBrowserDoorWindow final : public QWidget {
public:
    MiniBrowserDoorWindow(QWebEngineProfile* profile, const QString& site, const QString& done, const QString& hint)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(site);
        view_ = new QWebEngineView(this);
        view_->setPage(new QWebEnginePage(profile, view_));
        hint_ = new QLabel(hint, this);
        hint_->setTextFormat(Qt::PlainText);
        done_ = new QPushButton(done, this);
        done_->setDefault(true);
        QObject::connect(done_, &QPushButton::clicked, this, &QWidget::close);
        resize(1080, 760);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            move(area.x() + (area.width() - 1080) / 2, area.y() + (area.height() - 760) / 2);
        }
    }
    ~MiniBrowserDoorWindow() override { closed(); }
    QWebEngineView* view() const { return view_; }
    // Runs once, when the window closes or goes.
    std::function<void()> onClosed;
    QPushButton* doneButton() const { return done_; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        closed();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        const int w = event->size().width();
        const int h = event->size().height();
        view_->setGeometry(0, 0, w, std::max(0, h - 40));
        hint_->setGeometry(12, h - 29, std::max(0, w - 146), 18);
        done_->setGeometry(w - 122, h - 35, 110, 30);
    }

private:
    void closed()
    {
        if (auto f = std::move(onClosed)) {
            onClosed = nullptr;
            f();
        }
    }
    QWebEngineView* view_;
    QLabel* hint_;
    QPushButton* done_;
};

} // namespace

// Refuses every request of the profile to an address its rule does not let through; a refused
// top-level navigation is reported so a render can end at once.
class MiniBrowserAddressGuard final : public QWebEngineUrlRequestInterceptor {
public:
    MiniBrowserAddressGuard(std::function<bool(const QHostAddress&)> reachable, std::function<void(QUrl)> blockedNavigation)
        : reachable_(std::move(reachable)), blockedNavigation_(std::move(blockedNavigation))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        if (allowed(url)) return;
        info.block(true);
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) blockedNavigation_(url);
    }

    // The one loopback port a page may reach whatever the rule: the cache clear's watch; 0 for none.
    void setWatchPort(quint16 port) { watchPort_ = port; }

    bool allowed(const QUrl& url) const
    {
        const quint16 watch = watchPort_;
        if (watch != 0 && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
            url.port() == watch)
            return true;
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("about"))
            return true;
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ws") &&
            scheme != QLatin1String("wss"))
            return false;
        const QString host = url.host();
        if (host.isEmpty()) return false;
        if (miniBrowserLocalhostName(host)) return reachable_(QHostAddress(QHostAddress::LocalHost));
        const QHostAddress literal(host);
        if (!literal.isNull()) return reachable_(literal);
        // Every address the name stands for must pass, as the page reader's fetcher asks.
        const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
        if (addresses.isEmpty()) return false;
        return std::all_of(addresses.begin(), addresses.end(), [this](const QHostAddress& a) { return reachable_(a); });
    }

private:
    std::function<bool(const QHostAddress&)> reachable_;
    std::function<void(QUrl)> blockedNavigation_;
    std::atomic<quint16> watchPort_{0};
};

struct MiniBrowser::RenderJob {
    QUrl url;
    // Its page finished a load: what is left is the script's post.
    bool loaded = false;
    QString script;
    Completer<MethodReply> reply;
    TimerHandle timer;
    bool probed = false;
};

bool cookieDomainMatchesHost(QString domain, const QString& host)
{
    if (domain.startsWith(QLatin1Char('.'))) domain.remove(0, 1);
    domain = domain.toLower();
    if (domain.isEmpty()) return false;
    return domain == host || domain.endsWith(QLatin1Char('.') + host) || host.endsWith(QLatin1Char('.') + domain);
}

MiniBrowser::MiniBrowser() : MiniBrowser(Options{}) {}

MiniBrowser::MiniBrowser(Options options) : options_(std::move(options))
{
    if (!options_.reachable) options_.reachable = isPublicFetchAddress;
    postToken_ = QStringLiteral("halvorn-mini-browser:") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                 QLatin1Char(':');
}

MiniBrowser::~MiniBrowser()
{
    // Whatever waits for a cache clear hears that the browser went, and touches nothing more.
    settleCacheClear(false);
    delete probeListener_;
    probeListener_ = nullptr;
    delete probe_;
    probe_ = nullptr;
    delete door_.data();
    // A closed sign-in window is deleted later; its page must go before the profile.
    delete closedDoor_.data();
    // A render in flight is answered: its caller would otherwise wait for ever.
    if (job_) {
        job_->timer.cancel();
        const std::shared_ptr<RenderJob> job = std::move(job_);
        job->reply.complete(browserClosed());
    }
    delete page_;
    page_ = nullptr;
    if (profile_) profile_->setUrlRequestInterceptor(nullptr);
    delete profile_;
}

QWidget* MiniBrowser::doorWindow() const
{
    return door_.data();
}

void MiniBrowser::ensureEngine()
{
    if (profile_) return;
    // The engine starts on first use, not with the program.
    profile_ = new QWebEngineProfile(QStringLiteral("FamiliarBrowser"));
    QString folder = options_.storagePath;
    if (folder.isEmpty())
        folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath("FamiliarBrowser");
    profile_->setPersistentStoragePath(folder);
    profile_->setCachePath(QDir(folder).filePath(QStringLiteral("cache")));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    QPointer<MiniBrowser> self(this);
    guard_ = std::make_unique<MiniBrowserAddressGuard>(options_.reachable, [self](QUrl url) {
        // Queued: the guard may run inside the engine's own call stack.
        QMetaObject::invokeMethod(
            self.data(), [self, url] { if (self) self->onBlockedNavigation(url); }, Qt::QueuedConnection);
    });
    profile_->setUrlRequestInterceptor(guard_.get());

    QWebEngineCookieStore* store = profile_->cookieStore();
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) {
        cookies_.removeIf([&c](const QNetworkCookie& k) { return k.hasSameIdentifier(c); });
        cookies_.append(c);
    });
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) {
        cookies_.removeIf([&c](const QNetworkCookie& k) { return k.hasSameIdentifier(c); });
    });
    store->loadAllCookies();

    page_ = new MiniBrowserRenderPage(profile_, postToken_, [this](QString html) {
        if (job_) finishRender(html, QString(), QString());
    });
    // A hidden page's timers are throttled; the render page counts as shown.
    page_->setVisible(true);
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("halvorn-post"));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setSourceCode(QStringLiteral("(function(){var t=%1;window.chrome=window.chrome||{};"
                                        "window.chrome.webview={postMessage:function(m){"
                                        "if(typeof m==='string')console.log(t+m);}};})();")
                             .arg(QStringLiteral("'") + postToken_ + QStringLiteral("'")));
    page_->scripts().insert(bridge);
    QObject::connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Every finished load of the render's page runs the script, also one the page makes itself;
        // the blank page between renders never does.
        const QString scheme = page_->url().scheme();
        if (ok && job_ && scheme != QLatin1String("about") && scheme != QLatin1String("data")) {
            job_->loaded = true;
            page_->runJavaScript(job_->script);
        }
    });
}

Task<MethodReply> MiniBrowser::handle(MethodCall call)
{
    const QVariant& args = call.arguments;
    const bool known = call.method == QLatin1String("render") || call.method == QLatin1String("openDoor") ||
                       call.method == QLatin1String("clearSite") || call.method == QLatin1String("clearAll");
    // Without its helper the engine would end the whole process at its start.
    if (known && !profile_ && !webEngineHelperPresent()) co_return withoutEngine(call.method, args);
    if (call.method == QLatin1String("render")) {
        Task<MethodReply> rendering = render(ChannelArgs::text(args, QStringLiteral("url")),
                                             ChannelArgs::text(args, QStringLiteral("script")),
                                             ChannelArgs::integer(args, QStringLiteral("timeoutMs"), 20'000));
        co_return co_await std::move(rendering);
    }
    if (call.method == QLatin1String("openDoor")) {
        Task<MethodReply> opening = openDoor(
            ChannelArgs::text(args, QStringLiteral("url")), ChannelArgs::text(args, QStringLiteral("site")),
            ChannelArgs::text(args, QStringLiteral("doneLabel")), ChannelArgs::text(args, QStringLiteral("hintLabel")));
        co_return co_await std::move(opening);
    }
    if (call.method == QLatin1String("clearAll")) {
        Task<MethodReply> clearing = clearAll();
        co_return co_await std::move(clearing);
    }
    if (call.method == QLatin1String("clearSite")) {
        Task<MethodReply> clearing = clearSite(ChannelArgs::text(args, QStringLiteral("host")));
        co_return co_await std::move(clearing);
    }
    co_return MethodResult::notImplemented();
}

MethodReply MiniBrowser::withoutEngine(const QString& method, const QVariant& args)
{
    // The arguments are judged first, as with the engine; then each call says what it can.
    if (method == QLatin1String("render")) {
        if (ChannelArgs::text(args, QStringLiteral("url")).isEmpty() || ChannelArgs::text(args, QStringLiteral("script")).isEmpty())
            return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("url + script required"));
        return MethodResult::error(QStringLiteral("NO_RUNTIME"), QStringLiteral("the web engine is not installed"));
    }
    if (method == QLatin1String("openDoor")) {
        if (ChannelArgs::text(args, QStringLiteral("url")).isEmpty())
            return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("url required"));
        return MethodResult::success(false);
    }
    if (method == QLatin1String("clearSite") && ChannelArgs::text(args, QStringLiteral("host")).isEmpty())
        return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("host required"));
    return MethodResult::error(QStringLiteral("CLEAR_FAILED"), QStringLiteral("the browser engine is unavailable"));
}

Task<MethodReply> MiniBrowser::render(QString url, QString script, qint64 timeoutMs)
{
    if (job_) co_return pageBusy();
    if (url.isEmpty() || script.isEmpty())
        co_return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("url + script required"));
    ensureEngine();
    // A load started while the cache is cleared would be lost.
    if (cacheClearing_) {
        const Completer<bool> clearing = *cacheClearing_;
        const bool through = co_await clearing.future(); // named: see platform/async/task.h
        if (!through) co_return browserClosed();
        if (job_) co_return pageBusy();
    }
    auto job = std::make_shared<RenderJob>();
    job->url = QUrl(url);
    job->script = script;
    job_ = job;
    armRenderTimer(std::clamp<qint64>(timeoutMs, 1000, 600'000));
    page_->load(job->url);
    Completer<MethodReply> reply = job->reply;
    co_return co_await reply.future();
}

void MiniBrowser::finishRender(std::optional<QString> html, const QString& code, const QString& message)
{
    if (!job_) return;
    const std::shared_ptr<RenderJob> job = std::move(job_);
    job_.reset();
    job->timer.cancel();
    const QString finalUrl = page_ ? page_->url().toString() : QString();
    // The finished page stops running; the blank page is set without a load of its own, so
    // its completion cannot reach the next render.
    if (page_) page_->setHtml(QString());
    if (code.isEmpty())
        job->reply.complete(MethodResult::success(
            QVariantMap{{QStringLiteral("html"), html.value_or(QString())}, {QStringLiteral("finalUrl"), finalUrl}}));
    else
        job->reply.complete(MethodResult::error(code, message));
}

void MiniBrowser::armRenderTimer(qint64 ms)
{
    // On the clock in force; the time-out is handled on the next turn, outside the timer's own
    // call, since it ends the job that holds the timer.
    QPointer<MiniBrowser> self(this);
    const std::weak_ptr<RenderJob> armed = job_;
    job_->timer = Clock::current().schedule(ms, [self, armed] {
        QMetaObject::invokeMethod(
            self.data(),
            [self, armed] {
                if (self && !armed.expired() && self->job_ == armed.lock()) self->onRenderTimeout();
            },
            Qt::QueuedConnection);
    });
}

void MiniBrowser::onRenderTimeout()
{
    if (!job_) return;
    if (job_->probed || !page_) {
        finishRender(std::nullopt, QStringLiteral("TIMEOUT"), QStringLiteral("the page did not finish loading"));
        return;
    }
    // A page that never posts may still have shown enough to read.
    job_->probed = true;
    armRenderTimer(kMiniBrowserProbeMs);
    const std::weak_ptr<RenderJob> probing = job_;
    page_->runJavaScript(QStringLiteral("document.documentElement.outerHTML"), [this, probing](const QVariant& v) {
        if (probing.expired() || job_ != probing.lock()) return;
        const QString html = v.toString();
        if (html.size() > 200)
            finishRender(html, QString(), QString());
        else
            finishRender(std::nullopt, QStringLiteral("TIMEOUT"), QStringLiteral("the page did not finish loading"));
    });
}

void MiniBrowser::onBlockedNavigation(const QUrl&)
{
    if (job_)
        finishRender(std::nullopt, QStringLiteral("NAV_FAILED"),
                     QStringLiteral("the address is on this machine or its local network"));
}

Task<MethodReply> MiniBrowser::openDoor(QString url, QString site, QString doneLabel, QString hintLabel)
{
    // One sign-in at a time, until the first one is answered.
    if (doorOpen_) co_return MethodResult::success(false);
    if (url.isEmpty()) co_return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("url required"));
    doorOpen_ = true;
    ensureEngine();
    if (doneLabel.isEmpty()) doneLabel = QStringLiteral("Done");
    auto* window = new MiniBrowserDoorWindow(profile_, site, doneLabel, hintLabel);
    door_ = window;
    Completer<void> closed;
    window->onClosed = [this, closed]() mutable {
        closedDoor_ = door_;
        door_ = nullptr;
        closed.complete();
    };
    // No page could be shown when the page's process died before any load ended: the window
    // closes and the sign-in is not reported as done.
    auto shown = std::make_shared<bool>(false);
    auto failed = std::make_shared<bool>(false);
    QWebEnginePage* page = window->view()->page();
    QObject::connect(page, &QWebEnginePage::loadFinished, window, [shown] { *shown = true; });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, window, [window, shown, failed] {
        if (*shown) return;
        *failed = true;
        window->close();
    });
    window->view()->load(QUrl(url));
    window->show();
    window->raise();
    window->activateWindow();
    co_await closed.future();
    doorOpen_ = false;
    co_return MethodResult::success(!*failed);
}

Task<MethodReply> MiniBrowser::clearAll()
{
    ensureEngine();
    profile_->cookieStore()->deleteAllCookies();
    cookies_.clear();
    profile_->clearAllVisitedLinks();
    const bool through = co_await cacheCleared(); // named: see platform/async/task.h
    if (!through) co_return browserClosed();
    // A render whose page was still loading when the engine dropped its loads is loaded again.
    if (job_ && !job_->loaded) page_->load(job_->url);
    co_return MethodResult::success();
}

Task<MethodReply> MiniBrowser::clearSite(QString host)
{
    if (host.isEmpty()) co_return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("host required"));
    ensureEngine();
    host = host.toLower();
    QWebEngineCookieStore* store = profile_->cookieStore();
    const QList<QNetworkCookie> known = cookies_;
    for (const QNetworkCookie& cookie : known)
        if (cookieDomainMatchesHost(cookie.domain(), host)) store->deleteCookie(cookie);
    co_return MethodResult::success();
}

Task<bool> MiniBrowser::cacheCleared()
{
    if (!cacheClearing_) {
        cacheClearing_ = Completer<bool>();
        watchCacheClear();
    }
    const Completer<bool> clearing = *cacheClearing_;
    co_return co_await clearing.future();
}

void MiniBrowser::watchCacheClear()
{
    // The engine does not say when its cache clear ends; at the end it starts its network afresh
    // and drops every load under way without a word to the page. So a throwaway page's request
    // is held open on a listener of our own, the clear is asked for once that request is in, and
    // the engine closing its connection shows the clear is through.
    if (!probe_) {
        probe_ = new QWebEnginePage(profile_);
        cacheClearLimit_.setSingleShot(true);
        QObject::connect(&cacheClearLimit_, &QTimer::timeout, this, [this] {
            // The engine never showed the end: the clear was asked for, and the next loads go ahead.
            askCacheClear();
            settleCacheClear(true);
        });
    }
    cacheClearAsked_ = false;
    cacheClearLimit_.start(kCacheClearLimitMs);
    probeListener_ = new QTcpServer(this);
    if (!probeListener_->listen(QHostAddress(QHostAddress::LocalHost))) {
        askCacheClear();
        return;
    }
    QTcpServer* listener = probeListener_;
    QObject::connect(listener, &QTcpServer::newConnection, this, [this, listener] {
        while (QTcpSocket* socket = listener->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                socket->readAll();
                if (probeRequest_ || cacheClearAsked_) return;
                probeRequest_ = socket;
                askCacheClear();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (probeRequest_ && socket == probeRequest_) settleCacheClear(true);
            });
        }
    });
    guard_->setWatchPort(listener->serverPort());
    probe_->load(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(listener->serverPort())));
}

void MiniBrowser::askCacheClear()
{
    if (cacheClearAsked_ || !profile_) return;
    cacheClearAsked_ = true;
    profile_->clearHttpCache();
}

void MiniBrowser::settleCacheClear(bool through)
{
    if (!cacheClearing_) return;
    endCacheWatch();
    Completer<bool> clearing = std::move(*cacheClearing_);
    cacheClearing_.reset();
    clearing.complete(through);
}

void MiniBrowser::endCacheWatch()
{
    cacheClearLimit_.stop();
    probeRequest_ = nullptr;
    if (guard_) guard_->setWatchPort(0);
    if (probe_) probe_->triggerAction(QWebEnginePage::Stop);
    if (probeListener_) {
        probeListener_->close();
        // The signal of one of its connections may be running.
        probeListener_->deleteLater();
        probeListener_ = nullptr;
    }
}
