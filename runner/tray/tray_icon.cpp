/*
 * Keeps one tray icon in step with the window, the unread count and the palette. install() sets up
 * the host watch on X11 and makes the first attempt through addIcon(); a host that announces
 * itself later leads back to addIcon() while iconAdded_ is false. Menu entries end in choose(),
 * which toggles the window or runs a stored callback. Labels, count and panel colour are stored as
 * members, so the setters also work before the icon exists.
 */
#include "runner/tray/tray_icon.h"

#include "runner/tray/unread_badge.h"
#include "runner/x11/xcb_reply.h"
#include "runner/window/runner_window.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

namespace {

bool paletteIsDark()
{
    // Lightness runs from 0 to 255, so a window colour below 128 lies in the darker half.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

// A tray host announces itself with a MANAGER client message on the root window; Qt adds an
// icon only when a tray exists at show(), so a later host needs another attempt.
class TrayHostWatch : public QAbstractNativeEventFilter {
public:
    explicit TrayHostWatch(TrayIcon* tray) : tray_(tray)
    {
        // Without an X11 connection or the atom, manager_ stays 0 and no filter is installed; the
        // destructor uses that same value to decide whether there is one to remove.
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection()) return;
        xcb_connection_t* conn = x11->connection();
        manager_ = xcbInternAtom(conn, "MANAGER", false);
        if (manager_ == XCB_ATOM_NONE) return;
        qApp->installNativeEventFilter(this);
    }
    ~TrayHostWatch() override
    {
        if (manager_ && qApp) qApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, as a host's announcement is: 0xA1
        // becomes 0x21 (33), the client message code. Without the mask it would not match.
        if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
        if (static_cast<xcb_client_message_event_t*>(message)->type != manager_) return false;
        // Queued: Qt takes note of the new tray from this same event first.
        QMetaObject::invokeMethod(tray_, [tray = tray_] { if (tray) tray->trayHostAppeared(); }, Qt::QueuedConnection);
        // False lets Qt handle the event too, which it needs to learn of the new tray.
        return false;
    }

private:
    QPointer<TrayIcon> tray_;
    xcb_atom_t manager_ = 0;
};

TrayIcon::TrayIcon(RunnerWindow* owner) : owner_(owner), darkPanel_(paletteIsDark())
{
    connect(&menu_, &QMenu::aboutToShow, this, &TrayIcon::refreshMenu);
    refreshMenu();
    if (qApp) qApp->installEventFilter(this);
}

TrayIcon::~TrayIcon()
{
    // The watch goes first, so no further announcement is filtered for a tray icon that is being
    // taken down.
    hostWatch_.reset();
    if (icon_) icon_->hide();
    screenshotCallback_ = nullptr;
    quitCallback_ = nullptr;
}

void TrayIcon::install()
{
    if (installed_) return;
    installed_ = true;
    // In place before the first attempt, so a failed addIcon() can be made good when a host
    // appears.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) hostWatch_ = std::make_unique<TrayHostWatch>(this);
    addIcon();
}

void TrayIcon::trayHostAppeared()
{
    if (installed_ && !iconAdded_) addIcon();
}

bool TrayIcon::addIcon()
{
    // iconAdded_ stays false here, which leaves the way open for trayHostAppeared() to try again.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(trayIconWithBadge(unread_, darkPanel_));
        icon_->setToolTip(QStringLiteral("Halvorn"));
        icon_->setContextMenu(&menu_);
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as a right click, do not toggle the window; the context menu
            // serves that one.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) owner_->toggleWindow();
        });
    }
    // Shown again so Qt docks it in the tray that exists now.
    icon_->hide();
    icon_->show();
    iconAdded_ = icon_->isVisible();
    return iconAdded_;
}

void TrayIcon::retire(std::unique_ptr<TrayIcon> tray)
{
    if (!tray) return;
    tray->hostWatch_.reset();
    if (tray->icon_) tray->icon_->hide();
    tray->iconAdded_ = false;
    // Ownership passes to the event loop. Deletion comes on a later turn, which is why the watch
    // and the icon were dealt with above.
    tray.release()->deleteLater();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application and so sees the events of its other objects too; just the
    // application's own palette change counts.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) refreshIcon();
    return false;
}

void TrayIcon::refreshIcon()
{
    const bool dark = paletteIsDark();
    // A palette change that stays on the same side of the threshold needs no redraw.
    if (dark == darkPanel_) return;
    darkPanel_ = dark;
    if (icon_) icon_->setIcon(trayIconWithBadge(unread_, darkPanel_));
}

void TrayIcon::setMenuLabels(const QString& show, const QString& hide, const QString& quit)
{
    if (!show.isEmpty()) showLabel_ = show;
    if (!hide.isEmpty()) hideLabel_ = hide;
    if (!quit.isEmpty()) quitLabel_ = quit;
    refreshMenu();
}

void TrayIcon::setScreenshotLabels(const QString& screenshot, const QString& shortcut)
{
    screenshotLabel_ = screenshot;
    screenshotShortcutLabel_ = shortcut;
    refreshMenu();
}

void TrayIcon::setUnreadCount(int count)
{
    unread_ = qMax(count, 0);
    if (icon_) icon_->setIcon(trayIconWithBadge(unread_, darkPanel_));
    launcher_.setCount(unread_);
}

void TrayIcon::refreshMenu()
{
    // Clearing deletes the menu's own actions, so pointers to earlier entries must not be kept
    // across a refresh.
    menu_.clear();
    const bool shown = owner_ && owner_->shownOnScreen();
    menu_.addAction(shown ? hideLabel_ : showLabel_, this, [this] { choose(showOrHide); });
    if (!screenshotLabel_.isEmpty()) {
        QString text = screenshotLabel_;
        // QMenu shows the text after a tab in its shortcut column; this registers no key.
        if (!screenshotShortcutLabel_.isEmpty()) text += QLatin1Char('\t') + screenshotShortcutLabel_;
        menu_.addAction(text, this, [this] { choose(screenshot); });
    }
    menu_.addSeparator();
    menu_.addAction(quitLabel_, this, [this] { choose(quit); });
}

void TrayIcon::choose(Command command)
{
    switch (command) {
    case showOrHide:
        if (owner_) owner_->toggleWindow();
        break;
    case screenshot:
        if (screenshotCallback_) screenshotCallback_();
        break;
    case quit:
        // With a quit callback set, the window is not closed here; closing it is the fallback.
        if (quitCallback_)
            quitCallback_();
        else if (owner_)
            owner_->close();
        break;
    }
}
