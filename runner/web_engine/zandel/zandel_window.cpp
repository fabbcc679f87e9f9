/*
 * Runs one mini-app in a window of its own, a painted title bar above a web engine view, and
 * reports to the app through send() as maps with an "action" key. apply() takes in the arguments
 * of an opening, builds the view when there is none, sets the access cookie and then loads. After
 * that the engine's signals drive the code: navigation and downloads are judged against urlHost_,
 * microphone requests against micAllowed_. The window fills in the title bar's state, and clicks
 * there call back into the window. page_ and view_ stay null until ensureView() succeeds, so their
 * users check first.
 */
#include "runner/web_engine/zandel/zandel_window.h"

#include "platform/time/monotonic.h"
#include "runner/web_engine/engine_helper.h"
#include "runner/web_engine/zandel/zandel_rules.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkCookie>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QToolTip>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cmath>
#include <memory>

// The page's own rules: navigation and new windows.
class ZandelPage final : public QWebEnginePage {
public:
    ZandelPage(QWebEngineProfile* profile, ZandelWindow* window) : QWebEnginePage(profile, window), window_(window)
    {
        connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
            // Never opened here, even on the window's own host: the app decides, and asks first
            // unless the user's own click or key asked for it.
            window_->sendOpenExternal(request.requestedUrl().toString(), request.isUserInitiated());
        });
        connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
            // The signal hands over a const reference, while accepting or rejecting needs a
            // changeable object, so a copy gives the answer.
            QWebEngineCertificateError answer = error;
            const QList<QSslCertificate> chain = answer.certificateChain();
            if (answer.isOverridable() && !chain.isEmpty() &&
                zandelPinnedCertificateAccepted(answer.url().host(), chain.first().toDer(), ZandelWindow::pinnedCertificateSha256(),
                                                ZandelWindow::appDomain()))
                answer.acceptCertificate();
            else
                answer.rejectCertificate();
        });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Frames inside the page may load other hosts; the host rule is for the page itself.
        if (!isMainFrame) return true;
        const QString address = url.toString();
        if (zandelNavigationAllowed(address, window_->urlHost_)) return true;
        // This callback carries no word on a user gesture, unlike a new-window request, so the
        // time of the last input stands in for it.
        window_->sendOpenExternal(address, window_->followsUserInput());
        return false;
    }

private:
    ZandelWindow* window_;
};

namespace {

struct TitleBarColours {
    QColor background, bar, line, text, inactive, hover;
};

TitleBarColours coloursFor(bool dark)
{
    if (dark) return {QColor(0x1C, 0x1C, 0x1E), QColor(0x26, 0x26, 0x29), QColor(0x37, 0x37, 0x3A), QColor(0xEB, 0xEB, 0xEB),
                      QColor(0xEB, 0xEB, 0xEB, 0x5C), QColor(0xFF, 0xFF, 0xFF, 0x28)};
    return {QColor(0xFF, 0xFF, 0xFF), QColor(0xEC, 0xEC, 0xEC), QColor(0xD6, 0xD6, 0xD6), QColor(0x1E, 0x1E, 0x1E),
            QColor(0x1E, 0x1E, 0x1E, 0x5C), QColor(0, 0, 0, 0x1C)};
}

QFont titleFont(double s)
{
    // Emoji in a title fall back to the colour emoji font by themselves.
    QFont font(QStringLiteral("Noto Sans"));
    font.setWeight(QFont::DemiBold);
    // Qt takes only pixel sizes above zero, hence the floor of 1 for very small scales.
    font.setPixelSize(std::max(1, static_cast<int>(15 * s)));
    return font;
}

// The glyphs, drawn as strokes in a 16-unit box centred in the button.
void drawGlyph(QPainter& p, const QRect& button, int kind, const QColor& colour, double s)
{
    const double size = 16 * s;
    // QRect's centre is a whole pixel and the added half moves to its middle. The back button, 8
    // to 44 across and 40 high, has its centre at (25, 19), so at scale 1 the box starts at (17.5,
    // 11.5).
    const QPointF o(button.center().x() + 0.5 - size / 2, button.center().y() + 0.5 - size / 2);
    auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    // The numbers are those paintEvent passes, in the order of its button array; anything other
    // than 0 to 3 draws reload.
    switch (kind) {
    case 0: // back
        path.moveTo(at(10, 3));
        path.lineTo(at(5, 8));
        path.lineTo(at(10, 13));
        break;
    case 1: // page forward
        path.moveTo(at(6, 3));
        path.lineTo(at(11, 8));
        path.lineTo(at(6, 13));
        break;
    case 2: // discuss: a speech bubble
        path.addRoundedRect(QRectF(at(2, 3), at(14, 11)), 2.5 * s, 2.5 * s);
        path.moveTo(at(5, 11));
        path.lineTo(at(4, 14));
        path.lineTo(at(8, 11));
        break;
    case 3: // forward: an arrow leaving a tray
        path.moveTo(at(3, 10));
        path.lineTo(at(3, 13));
        path.lineTo(at(13, 13));
        path.lineTo(at(13, 10));
        path.moveTo(at(8, 10));
        path.lineTo(at(8, 2.5));
        path.moveTo(at(5, 5.5));
        path.lineTo(at(8, 2.5));
        path.lineTo(at(11, 5.5));
        break;
    default: { // reload: an open circle with its arrow head
        const QRectF ring(at(3, 3), at(13, 13));
        path.arcMoveTo(ring, 60);
        // Angles run counter-clockwise from three o'clock: from 60 degrees over 290 to 350, which
        // leaves a gap of 70 at the upper right, where the arrow head sits.
        path.arcTo(ring, 60, 290);
        path.moveTo(at(9.5, 1.8));
        path.lineTo(at(10.9, 3.9));
        path.lineTo(at(8.6, 5.2));
        break;
    }
    }
    p.drawPath(path);
    p.restore();
}

QImage silhouette(const QImage& picture)
{
    QImage tinted = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&tinted);
    // SourceIn keeps the picture's alpha and replaces its colour, so the shape survives in one
    // tint. A picture without transparency becomes a filled rectangle.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), QColor(0xFF, 0x81, 0x2A));
    return tinted;
}

bool askWithMessageBox(QWidget* owner, const QString& question, const QString& body, const QString& allow, const QString& deny)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Halvorn"), question, QMessageBox::NoButton, owner);
    box.setInformativeText(body);
    QPushButton* yes = box.addButton(allow, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(deny, QMessageBox::RejectRole);
    // Refusal is both the default and the escape button, so Enter pressed at once, Escape and
    // closing the box all count as no.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    // exec() runs an event loop of its own: the owner window can navigate, close or be destroyed
    // before it returns, and the caller has to check for that.
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace

ZandelWindow::MicrophoneQuestion& ZandelWindow::microphoneQuestion()
{
    // Handed out by reference, so another question can be put in place of the message box for the
    // whole program.
    static MicrophoneQuestion ask = askWithMessageBox;
    return ask;
}

QString& ZandelWindow::appDomain()
{
    // The environment is read once, at the first call; later changes to the variable have no
    // effect, but the returned reference can be assigned. While it is empty, no access cookie is
    // set and no certificate is accepted by pin.
    static QString domain = qEnvironmentVariable("HALVORN_ZANDEL_DOMAIN").trimmed().toLower();
    return domain;
}

QString& ZandelWindow::pinnedCertificateSha256()
{
    static QString pin = qEnvironmentVariable("HALVORN_ZANDEL_DEV_CERT_SHA256").trimmed();
    return pin;
}

ZandelWindow::ZandelWindow(QString key, ZandelWindowManager& manager, QWebEngineProfile* profile, SendAction send)
    : QWidget(nullptr, Qt::Window), key_(std::move(key)), manager_(&manager), profile_(profile), send_(std::move(send))
{
    setObjectName(QStringLiteral("zandelWindow"));
    bar_ = new ZandelTitleBar(this);
    // Escape in the page closes the window: the page's widget is the engine's, so the key is
    // taken on its way through the application.
    qApp->installEventFilter(this);
}

ZandelWindow::~ZandelWindow()
{
    qApp->removeEventFilter(this);
    // The page goes before the view and the window that hold it.
    if (view_) view_->setPage(nullptr);
    // The page is a child of the window, not of the view, so the view does not delete it; deleting
    // it here also takes it off the window's list of children.
    delete page_;
    page_ = nullptr;
}

// Serves the first opening and each later one in the same window. An empty address changes
// nothing, not even the labels.
void ZandelWindow::apply(const ZandelOpenArgs& args)
{
    if (args.url.isEmpty()) return;
    const QString host = zandelUrlHost(args.url);
    // A yes is for the origin that was asked about, while the window stays on its host.
    if (host != urlHost_) micAllowed_.clear();
    // Set before navigate(), because the navigation rule compares the new address with this host;
    // with the old host still here, a launch on another host would be refused.
    urlHost_ = host;
    launchUrl_ = args.url;
    token_ = args.token;
    title_ = args.title.isEmpty() ? urlHost_ : args.title;
    bar_->dark = args.dark;
    // An empty label keeps the text from an earlier opening instead of blanking it.
    auto take = [](QString& text, const QString& given) {
        if (!given.isEmpty()) text = given;
    };
    take(bar_->reloadTip, args.reloadLabel);
    take(bar_->forwardTip, args.forwardLabel);
    take(bar_->discussTip, args.discussLabel);
    take(bar_->backTip, args.navBackLabel);
    take(bar_->pageForwardTip, args.navForwardLabel);
    take(micTitle_, args.micLabels.value(QStringLiteral("title")).toString());
    take(micBody_, args.micLabels.value(QStringLiteral("body")).toString());
    take(micAllow_, args.micLabels.value(QStringLiteral("allow")).toString());
    take(micDeny_, args.micLabels.value(QStringLiteral("deny")).toString());
    bar_->canDiscuss = args.canDiscuss;
    // The icons belong to the previous launch. Until the page reports a favicon, the mark stands
    // in for it, and a mark that cannot be decoded leaves the title without an icon.
    bar_->favicon = QImage();
    bar_->mark = QImage();
    if (!args.mark.isEmpty()) {
        const QImage decoded = QImage::fromData(args.mark);
        if (decoded.width() > 0) bar_->mark = decoded;
    }
    setWindowTitle(title_);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, coloursFor(args.dark).background);
    setPalette(pal);
    setAutoFillBackground(true);
    // Done for the first opening only, so a later one keeps the size and place the user has given
    // the window.
    if (!placed_) {
        placed_ = true;
        resize(1024, 768);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Centred in the area left by panels: 1920 by 1040 at the origin puts the window at
            // (448, 136).
            move(area.x() + (area.width() - 1024) / 2, area.y() + (area.height() - 768) / 2);
        }
    }
    ensureView();
    if (view_) {
        // Set ahead of the load, as the page's first request is meant to carry the cookie.
        setAccessCookie();
        navigate();
    }
    // Runs without an engine as well: the window then shows its title bar over an empty
    // background.
    bringToFront();
    bar_->refresh();
}

void ZandelWindow::bringToFront()
{
    // raise() and activateWindow() do not bring a window back from the minimised state, so that
    // comes first.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void ZandelWindow::ensureView()
{
    if (view_) return;
    if (!profile_ || !webEngineHelperPresent()) {
        // view_ stays null here, so the next apply() tries again and reports again if the engine
        // is still not there.
        send(QStringLiteral("engineUnavailable"), {{QStringLiteral("reason"), QStringLiteral("missing")}});
        return;
    }
    view_ = new QWebEngineView(this);
    page_ = new ZandelPage(profile_, this);
    view_->setPage(page_);
    connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        // An empty title, as a page can report while it loads, would wipe the name from the launch
        // arguments.
        if (title.isEmpty()) return;
        title_ = title;
        setWindowTitle(title);
        bar_->refresh();
    });
    connect(page_, &QWebEnginePage::iconChanged, this, [this](const QIcon& icon) {
        const QImage picture = icon.isNull() ? QImage() : icon.pixmap(QSize(64, 64)).toImage();
        if (picture.width() <= 0) return;
        bar_->favicon = picture;
        bar_->refresh();
    });
    // Address changes are followed besides finished loads because a page can add history entries
    // without loading anything.
    connect(page_, &QWebEnginePage::urlChanged, this, [this] { updateHistory(); });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok) firstPageShown_ = true;
        updateHistory();
    });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
        // Reported only while no load has succeeded yet, when the engine itself is in doubt.
        // firstPageShown_ is not reset by a later launch, so a renderer that ends after that sends
        // nothing.
        if (!firstPageShown_ && status != QWebEnginePage::NormalTerminationStatus)
            send(QStringLiteral("engineUnavailable"), {{QStringLiteral("reason"), QStringLiteral("failed")}});
    });
    connect(page_, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) { onFeature(origin, feature); });
    // The view has just been made and no resize event need follow, so it is laid out by hand;
    // resizeEvent does not read its argument, which makes null fine.
    resizeEvent(nullptr);
    view_->show();
}

void ZandelWindow::setAccessCookie()
{
    // An empty token leaves an earlier cookie in place.
    if (token_.isEmpty() || appDomain().isEmpty() || urlHost_.isEmpty()) return;
    const QUrl opened(launchUrl_);
    if (opened.host().isEmpty()) return;
    // Host-only: without a domain of its own the cookie goes to the opened host alone, never to
    // the frames of other hosts under the domain.
    QNetworkCookie cookie(QByteArrayLiteral("access_token"), token_.toUtf8());
    cookie.setPath(QStringLiteral("/"));
    // Secure keeps the token off plain http and HttpOnly keeps it from the page's scripts. No
    // expiry is given, so this is a session cookie.
    cookie.setSecure(true);
    cookie.setHttpOnly(true);
    cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    QUrl origin;
    // https whatever the launch address says, to fit a Secure cookie. The port is left out since
    // cookies do not tell ports apart.
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(opened.host());
    origin.setPath(QStringLiteral("/"));
    profile_->cookieStore()->setCookie(cookie, origin);
}

void ZandelWindow::navigate()
{
    if (page_) page_->load(QUrl(launchUrl_));
}

void ZandelWindow::onFeature(const QUrl& origin, int feature)
{
    if (!page_) return;
    // Each request needs an answer, since the page's promise stays pending without one.
    if (feature != QWebEnginePage::MediaAudioCapture) {
        // The camera, and everything else the page asks for, is refused without a question.
        page_->setFeaturePermission(origin, static_cast<QWebEnginePage::Feature>(feature), QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    // An origin already allowed is granted at once. The key includes the port, so another port on
    // the same host is asked about anew.
    if (micAllowed_.contains(zandelOriginKey(origin))) {
        page_->setFeaturePermission(origin, QWebEnginePage::MediaAudioCapture, QWebEnginePage::PermissionGrantedByUser);
        return;
    }
    // Asked from the event loop, not inside the engine's callback.
    QMetaObject::invokeMethod(this, [this, origin] { askMicrophone(origin); }, Qt::QueuedConnection);
}

// Runs later than the request, from the event loop, so it checks again what onFeature saw: the
// page may be gone by now.
void ZandelWindow::askMicrophone(QUrl origin)
{
    if (!page_) return;
    const QString key = zandelOriginKey(origin);
    // Looked up again because an earlier question for the same origin may have been answered yes
    // while this call was queued.
    bool allowed = micAllowed_.contains(key);
    // One question at a time: a request that comes while one is open is refused.
    if (!allowed && !asking_) {
        // Set before the box opens: its event loop can run this method again for a second request,
        // which then finds asking_ true, skips the question and is refused.
        asking_ = true;
        // The asking frame's host, not the page's own title: a page cannot pose as another, and
        // a frame of another host is named as itself.
        QString question = micTitle_;
        question.replace(QStringLiteral("{name}"), origin.host().toLower());
        // Kept for comparison after the answer, as apply() can change urlHost_ while the box is
        // open.
        const QString askedFor = urlHost_;
        QPointer<ZandelWindow> self(this);
        allowed = microphoneQuestion()(this, question, micBody_, micAllow_, micDeny_);
        // The window can be destroyed while the box is open. From then on no member may be
        // touched, so this check comes before asking_ is reset.
        if (!self) return;
        asking_ = false;
        if (!page_) return;
        // A yes given while the window moved to another host is not kept for the new one.
        if (allowed && askedFor == urlHost_) micAllowed_.insert(key);
    }
    page_->setFeaturePermission(origin, QWebEnginePage::MediaAudioCapture,
                                allowed ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
}

bool ZandelWindow::microphoneAllowed(const QUrl& origin) const
{
    return micAllowed_.contains(zandelOriginKey(origin));
}

bool ZandelWindow::followsUserInput() const
{
    // A negative time means there has been no input yet. The limit is inclusive: after a click at
    // 10000 ms, 15000 still counts and 15001 does not.
    return lastInputMs_ >= 0 && monotonicMs() - lastInputMs_ <= kZandelUserActivationMs;
}

void ZandelWindow::sendOpenExternal(const QString& url, bool userGesture)
{
    send(QStringLiteral("openExternal"), {{QStringLiteral("url"), url}, {QStringLiteral("userGesture"), userGesture}});
}

// Checks the address, picks a file name not handed out before, hooks up the reports and then
// accepts. Every path that does not accept cancels the request and tells the app, either to open
// the address elsewhere or that the download failed.
void ZandelWindow::takeDownload(QWebEngineDownloadRequest* download)
{
    const QString address = download->url().toString();
    if (!zandelDownloadAllowed(address, urlHost_)) {
        download->cancel();
        sendOpenExternal(address, followsUserInput());
        return;
    }
    QString proposed = download->downloadFileName();
    // Only the last path part is kept, for either kind of slash: "a/b\c.txt" becomes "c.txt".
    proposed = proposed.section(u'/', -1).section(u'\\', -1);
    // The name is reserved by creating the file; the engine writes it itself. A request the
    // engine drops unstarted (a link's download can be asked twice) would leave the empty
    // reservation behind, so it goes at once and the names handed out are kept here instead.
    static QSet<QString> handedOut;
    QString target;
    // The first pass starts with an empty target. If the reserved name was handed out before, its
    // new empty file is removed and the next pass asks with a time one millisecond later, for up
    // to eight tries.
    for (int tries = 0; tries < 8 && (target.isEmpty() || handedOut.contains(target)); ++tries) {
        if (!target.isEmpty()) QFile::remove(target);
        target = zandelReserveDownloadFile(QDir(QDir::tempPath()).filePath(QStringLiteral("Halvorn/zandel")), monotonicMs() + tries, proposed);
        // An empty result means that no file could be made in the folder, which another time stamp
        // would not cure.
        if (target.isEmpty()) break;
    }
    if (!target.isEmpty() && handedOut.contains(target)) target.clear();
    if (!target.isEmpty()) {
        handedOut.insert(target);
        QFile::remove(target);
    }
    if (target.isEmpty()) {
        download->cancel();
        send(QStringLiteral("downloadFailed"), {{QStringLiteral("reason"), QString()}});
        return;
    }
    const QFileInfo info(target);
    // Folder and name have to be set before accept(), after which the engine no longer takes
    // changes to them.
    download->setDownloadDirectory(info.absolutePath());
    download->setDownloadFileName(info.fileName());
    const QString mime = download->mimeType();
    QPointer<ZandelWindow> self(this);
    // Shared by the calls of the handler below: cancelling an interrupted download brings a
    // further state change, and the app should hear of the failure once.
    auto reported = std::make_shared<bool>(false);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [self, download, target, proposed, mime, address, reported](QWebEngineDownloadRequest::DownloadState state) {
                if (!self) return;
                if (state == QWebEngineDownloadRequest::DownloadCompleted) {
                    // "path" is the file on disk with its time prefix, "filename" the name the
                    // page proposed, for showing or saving under.
                    self->send(QStringLiteral("download"), {{QStringLiteral("path"), target},
                                                            {QStringLiteral("filename"), proposed},
                                                            {QStringLiteral("mimeType"), mime},
                                                            {QStringLiteral("url"), address}});
                } else if (state == QWebEngineDownloadRequest::DownloadInterrupted ||
                           state == QWebEngineDownloadRequest::DownloadCancelled) {
                    // An interrupted download stays resumable and keeps its file at the target;
                    // cancelled, the engine lets it go, and what it left is removed once more.
                    if (state == QWebEngineDownloadRequest::DownloadInterrupted) download->cancel();
                    QFile::remove(target);
                    if (*reported) return;
                    *reported = true;
                    self->send(QStringLiteral("downloadFailed"), {{QStringLiteral("reason"), QString()}});
                }
            });
    // Comes last, so that the target is settled and no state change is missed by the handler.
    download->accept();
}

// The map is taken by value, so adding "action" leaves the caller's map alone. Without a receiver
// the message is dropped.
void ZandelWindow::send(const QString& action, QVariantMap keys)
{
    if (!send_) return;
    keys.insert(QStringLiteral("action"), action);
    send_(keys);
}

void ZandelWindow::updateHistory()
{
    if (!page_) return;
    const bool back = page_->history()->canGoBack();
    const bool forward = page_->history()->canGoForward();
    // Called for address changes and finished loads alike; the bar is repainted only when an arrow
    // changes its state.
    if (back == bar_->canGoBack && forward == bar_->canGoForward) return;
    bar_->canGoBack = back;
    bar_->canGoForward = forward;
    bar_->refresh();
}

QString ZandelWindow::pageAddress() const
{
    const QString current = page_ ? page_->url().toString() : QString();
    // Before the first page has an address, the launch address stands in, so forward and discuss
    // work while the page is still loading or when there is no engine.
    return current.isEmpty() || current == QLatin1String("about:blank") ? launchUrl_ : current;
}

void ZandelWindow::goBack()
{
    if (page_) page_->triggerAction(QWebEnginePage::Back);
}

void ZandelWindow::goForward()
{
    if (page_) page_->triggerAction(QWebEnginePage::Forward);
}

void ZandelWindow::reload()
{
    if (page_) page_->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void ZandelWindow::sendForward()
{
    const QString address = pageAddress();
    if (!address.isEmpty()) send(QStringLiteral("forward"), {{QStringLiteral("url"), address}});
}

void ZandelWindow::sendDiscuss()
{
    const QString address = pageAddress();
    if (!address.isEmpty()) send(QStringLiteral("discuss"), {{QStringLiteral("url"), address}});
}

void ZandelWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Closing hides the window and leaves the object alive. Telling the manager stays the last
    // step, so no member is used after it.
    hide();
    // The manager keeps this object until its next call: we are still inside its own handling.
    if (manager_) manager_->windowClosedByUser(key_);
}

void ZandelWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The event comes for losing activation too; the isActiveWindow() check lets only the gain
    // through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && manager_) manager_->windowActivated(key_);
}

void ZandelWindow::resizeEvent(QResizeEvent*)
{
    // The bar's height does not depend on the title, so a width of 0 and no icon will do. The view
    // gets the rest, never less than zero in a very low window.
    const int h = zandelTitleBarGeometry(width(), bar_->scale(), bar_->canDiscuss, 0, false).height;
    bar_->setGeometry(0, 0, width(), h);
    if (view_) view_->setGeometry(0, h, width(), std::max(0, height() - h));
}

// Sees the events of the whole application, so each case first checks that the widget lies inside
// this window's view. False lets the event go on to its receiver.
bool ZandelWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::KeyPress ||
        type == QEvent::TouchBegin) {
        // The user's own input to the page: what the page opens soon after follows it.
        auto* widget = qobject_cast<QWidget*>(watched);
        // spontaneous() is true for events from the window system, so input the program sends
        // itself does not count as the user's.
        if (widget && view_ && widget->window() == this && view_->isAncestorOf(widget) && event->spontaneous())
            lastInputMs_ = monotonicMs();
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && isVisible()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this && view_ && view_->isAncestorOf(widget)) {
            // Closed from the event loop, because the page's widget is still in the middle of
            // receiving this key.
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
            // The key ends here: the page does not get to see Escape.
            return true;
        }
    }
    return false;
}

ZandelTitleBar::ZandelTitleBar(ZandelWindow* window) : QWidget(window), window_(window)
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    // Promises Qt that paintEvent covers every pixel, which its first fillRect does; without that
    // fill, old contents would show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

double ZandelTitleBar::scale() const
{
    // Qt lays out in device-independent pixels: the screen's scale is applied when drawing.
    return 1.0;
}

void ZandelTitleBar::refresh() { update(); }

void ZandelTitleBar::paintEvent(QPaintEvent*)
{
    const double s = scale();
    const TitleBarColours c = coloursFor(dark);
    const QFont font = titleFont(s);
    const QString title = window_->title();
    // Rounded up, since a width cut to a whole number could clip the last letter.
    const int titleWidth = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(title)));
    // The page's own icon wins over the launch mark, and only the mark is tinted.
    const QImage icon = !favicon.isNull() ? favicon : !mark.isNull() ? silhouette(mark) : QImage();
    const ZandelTitleBarGeometry g = zandelTitleBarGeometry(width(), s, canDiscuss, titleWidth, !icon.isNull());

    QPainter p(this);
    p.fillRect(rect(), c.background);
    p.fillRect(QRect(0, 0, width(), g.height), c.bar);
    p.fillRect(QRect(0, g.height - 1, width(), 1), c.line);
    int x = g.groupX;
    if (!icon.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(x, (g.height - g.iconSize) / 2, g.iconSize, g.iconSize), icon);
        x += g.iconSize + g.gap;
    }
    // Indexed by Button, so this order has to match the enum's values; showTip() relies on the
    // same order.
    const QRect buttons[] = {g.back, g.pageForward, g.discuss, g.forward, g.reload};
    // A button can lose its use while the pointer rests on it, for example back after a return to
    // the first page; active() then drops the highlight although hovered_ is unchanged.
    if (hovered_ != None && active(hovered_)) {
        const QRect& b = buttons[hovered_];
        const int inset = static_cast<int>(4 * s);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.hover);
        const double r = static_cast<int>(8 * s) / 2.0;
        p.drawRoundedRect(QRectF(b.left(), inset, b.width(), g.height - 2 * inset), r, r);
    }
    drawGlyph(p, g.back, 0, canGoBack ? c.text : c.inactive, s);
    drawGlyph(p, g.pageForward, 1, canGoForward ? c.text : c.inactive, s);
    if (canDiscuss) drawGlyph(p, g.discuss, 2, c.text, s);
    drawGlyph(p, g.forward, 3, c.text, s);
    drawGlyph(p, g.reload, 4, c.text, s);
    // x is now past the icon. In a narrow window the limit can lie left of it, and then no title
    // is drawn.
    if (x < g.titleLimit) {
        // Cut at the limit, without an ellipsis.
        p.setClipRect(QRect(x, 0, g.titleLimit - x, g.height));
        p.setFont(font);
        p.setPen(c.text);
        p.drawText(QRect(x, 0, titleWidth + 1, g.height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    }
}

ZandelTitleBar::Button ZandelTitleBar::buttonAt(QPoint pt) const
{
    // The buttons' places do not depend on the title, so 0 and no icon give the same rectangles as
    // those painted.
    const ZandelTitleBarGeometry g = zandelTitleBarGeometry(width(), scale(), canDiscuss, 0, false);
    if (pt.y() < 0 || pt.y() >= g.height) return None;
    // The right edge is left out, so neighbours do not overlap: at scale 1, x = 43 is back and x =
    // 44 is page forward. Without discuss its rectangle is empty and cannot be hit.
    auto in = [&](const QRect& r) { return !r.isEmpty() && pt.x() >= r.left() && pt.x() < r.left() + r.width(); };
    // Hit in this order: back, page forward, discuss, forward, reload.
    if (in(g.back)) return canGoBack ? Back : None;
    if (in(g.pageForward)) return canGoForward ? PageForward : None;
    if (canDiscuss && in(g.discuss)) return Discuss;
    if (in(g.forward)) return Forward;
    if (in(g.reload)) return Reload;
    return None;
}

bool ZandelTitleBar::active(Button b) const
{
    switch (b) {
    case Back:
        return canGoBack;
    case PageForward:
        return canGoForward;
    case Discuss:
        return canDiscuss;
    case Forward:
    case Reload:
        return true;
    default:
        return false;
    }
}

void ZandelTitleBar::showTip(Button hovered)
{
    if (hovered == None) {
        tip_.clear();
        QToolTip::hideText();
        return;
    }
    const ZandelTitleBarGeometry g = zandelTitleBarGeometry(width(), scale(), canDiscuss, 0, false);
    const QRect buttons[] = {g.back, g.pageForward, g.discuss, g.forward, g.reload};
    // In the order of the rectangles above, so one index fetches both the text and its place.
    const QString texts[] = {backTip, pageForwardTip, discussTip, forwardTip, reloadTip};
    tip_ = texts[hovered];
    // Centred under the button, two pixels below the bar, in screen coordinates as QToolTip
    // expects.
    tipAt_ = mapToGlobal(QPoint(buttons[hovered].center().x(), g.height + 2));
    // The tip's label sits at this offset from the point given on this platform.
    QToolTip::showText(tipAt_ - QPoint(2, 16), tip_, this);
}

void ZandelTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    const Button now = buttonAt(event->position().toPoint());
    setCursor(now != None ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Moves within one button stop here, so the tip is not shown again for each of them, nor after
    // a click has hidden it.
    if (now == hovered_) return;
    hovered_ = now;
    showTip(now);
    update();
}

void ZandelTitleBar::leaveEvent(QEvent*)
{
    // The pointer can leave the bar without a last move event over an empty spot, so the hover
    // state is cleared here too.
    if (hovered_ == None) return;
    hovered_ = None;
    showTip(None);
    update();
}

void ZandelTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // Worked out from the click's own position instead of hovered_, which may be out of date if an
    // arrow was switched on or off since the last move.
    const Button b = buttonAt(event->position().toPoint());
    if (b == None) return;
    // The tip goes before the action runs. hovered_ stays, so the highlight remains and the tip
    // returns only after the pointer has left the button.
    showTip(None);
    switch (b) {
    case Back:
        window_->goBack();
        break;
    case PageForward:
        window_->goForward();
        break;
    case Discuss:
        window_->sendDiscuss();
        break;
    case Forward:
        window_->sendForward();
        break;
    case Reload:
        window_->reload();
        break;
    default:
        break;
    }
}
