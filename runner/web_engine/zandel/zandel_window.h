#pragma once
// One mini app in a top-level window: a title bar drawn here (back, page forward, the page's
// icon and title, discuss, forward, reload) over the web view. The page stays on its own host;
// every other address, and every new window it asks for, goes to the app as "openExternal",
// saying whether it follows the user's own input (the app asks first when not).
// The microphone is asked for per requesting origin (a yes holds for that origin while the
// window stays on its host), the camera and the rest refused; downloads land in the runner's private temporary folder and reach the app
// as "download".

#include "runner/web_engine/zandel/zandel_window_manager.h"

#include <QImage>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;
class ZandelPage;
class ZandelTitleBar;

class ZandelWindow final : public QWidget, public ZandelWindowBase {
public:
    using SendAction = std::function<void(const QVariantMap& action)>;
    // The question to the user: true for allow. Tests answer it themselves.
    using MicrophoneQuestion =
        std::function<bool(QWidget* owner, const QString& question, const QString& body, const QString& allow, const QString& deny)>;
    static MicrophoneQuestion& microphoneQuestion();
    // The domain under which the mini apps' hosts lie, for the access cookie; empty sets none.
    static QString& appDomain();
    // The SHA-256 (hex) of the one certificate a mini-app page may present without the system's
    // trust, for the local service's HTTPS pages under the run command; empty trusts none.
    static QString& pinnedCertificateSha256();

    ZandelWindow(QString key, ZandelWindowManager& manager, QWebEngineProfile* profile, SendAction send);
    ~ZandelWindow() override;

    void apply(const ZandelOpenArgs& args) override;
    void bringToFront() override;
    QString launchUrl() const override { return launchUrl_; }

    // Handed over by the profile for a download this window's page started.
    void takeDownload(QWebEngineDownloadRequest* download);

    QString key() const { return key_; }
    QString urlHost() const { return urlHost_; }
    QString title() const { return title_; }
    bool microphoneAllowed(const QUrl& origin) const;
    ZandelTitleBar* titleBar() const { return bar_; }
    QWebEngineView* view() const { return view_; }

    void goBack();
    void goForward();
    void reload();
    void sendForward();
    void sendDiscuss();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ZandelPage;
    void ensureView();
    void setAccessCookie();
    void navigate();
    void onFeature(const QUrl& origin, int feature);
    void askMicrophone(QUrl origin);
    void send(const QString& action, QVariantMap keys = {});
    void sendOpenExternal(const QString& url, bool userGesture);
    // Whether the user clicked, touched or typed in the page within the engine's activation span.
    bool followsUserInput() const;
    void updateHistory();
    QString pageAddress() const;

    QString key_;
    ZandelWindowManager* manager_;
    QWebEngineProfile* profile_;
    SendAction send_;
    ZandelTitleBar* bar_;
    QWebEngineView* view_ = nullptr;
    ZandelPage* page_ = nullptr;
    bool placed_ = false;
    bool firstPageShown_ = false;
    QString launchUrl_;
    QString urlHost_;
    QString title_;
    QString token_;
    QString micTitle_ = QStringLiteral("「{name}」想使用你的麦克风");
    QString micBody_ = QStringLiteral("允许后，直到你关闭它之前它都能使用麦克风；关闭即失效。");
    QString micAllow_ = QStringLiteral("允许");
    QString micDeny_ = QStringLiteral("不允许");
    QSet<QString> micAllowed_;
    bool asking_ = false;
    qint64 lastInputMs_ = -1;
};

// The strip above the page; it paints itself from the window's state.
class ZandelTitleBar final : public QWidget {
public:
    explicit ZandelTitleBar(ZandelWindow* window);

    QString reloadTip = QStringLiteral("刷新");
    QString forwardTip = QStringLiteral("转发");
    QString discussTip = QStringLiteral("与 Agent 讨论");
    QString backTip = QStringLiteral("后退");
    QString pageForwardTip = QStringLiteral("前进");
    bool canDiscuss = false;
    bool dark = false;
    bool canGoBack = false;
    bool canGoForward = false;
    QImage mark;    // shown as an orange silhouette until the page has an icon
    QImage favicon;

    // The device-independent scale of the window's screen.
    double scale() const;
    // The text its tooltip shows now, empty when hidden.
    QString shownTip() const { return tip_; }
    QPoint tipPosition() const { return tipAt_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    enum Button { Back, PageForward, Discuss, Forward, Reload, None };
    Button buttonAt(QPoint p) const;
    bool active(Button b) const;
    void showTip(Button hovered);
    ZandelWindow* window_;
    Button hovered_ = None;
    QString tip_;
    QPoint tipAt_;
};
