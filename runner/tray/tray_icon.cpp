#include "runner/tray/tray_icon.h"

#include "runner/tray/unread_badge.h"
#include "runner/window/runner_window.h"

#include <QSystemTrayIcon>

TrayIcon::TrayIcon(RunnerWindow* owner) : owner_(owner)
{
    connect(&menu_, &QMenu::aboutToShow, this, &TrayIcon::refreshMenu);
    refreshMenu();
}

TrayIcon::~TrayIcon()
{
    if (icon_) icon_->hide();
    screenshotCallback_ = nullptr;
    quitCallback_ = nullptr;
}

void TrayIcon::install()
{
    if (installed_) return;
    installed_ = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    icon_ = std::make_unique<QSystemTrayIcon>(trayIconWithBadge(unread_));
    icon_->setToolTip(QStringLiteral("Halvorn"));
    icon_->setContextMenu(&menu_);
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) owner_->toggleWindow();
    });
    icon_->show();
    iconAdded_ = icon_->isVisible();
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
    if (icon_) icon_->setIcon(trayIconWithBadge(unread_));
    launcher_.setCount(unread_);
}

void TrayIcon::refreshMenu()
{
    menu_.clear();
    const bool shown = owner_ && owner_->shownOnScreen();
    menu_.addAction(shown ? hideLabel_ : showLabel_, this, [this] { choose(showOrHide); });
    if (!screenshotLabel_.isEmpty()) {
        QString text = screenshotLabel_;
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
        if (quitCallback_)
            quitCallback_();
        else if (owner_)
            owner_->close();
        break;
    }
}
