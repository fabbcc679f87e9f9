#pragma once
// The tray icon: its menu (show or hide the main window, capture, quit), a click that toggles
// the window, and the unread badge drawn on the icon and sent to the launcher entry. The app
// sets the menu texts and the count over the tray channel. The icon is drawn for a light or a
// dark panel after the palette, and is added when a tray host appears after start-up.

#include "runner/tray/launcher_badge.h"

#include <QMenu>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class RunnerWindow;
class TrayHostWatch;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum Command { showOrHide = 1, quit = 2, screenshot = 3 };

    explicit TrayIcon(RunnerWindow* owner);
    ~TrayIcon() override;

    // Once: shows the icon when the desktop has a tray, or as soon as a tray host appears.
    // A second call does nothing.
    void install();
    // True while the icon is in the tray.
    bool iconAdded() const { return iconAdded_; }
    // Tries again to add the icon (a tray host announced itself).
    void trayHostAppeared();
    // Whether the icon is drawn for a dark panel (the application palette's window colour).
    bool drawnForDarkPanel() const { return darkPanel_; }

    // Takes the icon out of the tray at once and deletes the object from the event loop: the
    // quit sequence runs inside the object's own menu action.
    static void retire(std::unique_ptr<TrayIcon> tray);

    // Non-empty texts replace their labels.
    void setMenuLabels(const QString& show, const QString& hide, const QString& quit);
    // Both replaced, also by empty text.
    void setScreenshotLabels(const QString& screenshot, const QString& shortcut);
    // Negative counts are stored as 0.
    void setUnreadCount(int count);
    int unreadCount() const { return unread_; }

    void setScreenshotCallback(std::function<void()> cb) { screenshotCallback_ = std::move(cb); }
    void setQuitCallback(std::function<void()> cb) { quitCallback_ = std::move(cb); }

    // Rebuilds the menu for the window's current state (done before each showing).
    void refreshMenu();
    QMenu* menu() { return &menu_; }
    // Runs a menu command as if it was chosen.
    void choose(Command command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool addIcon();
    void refreshIcon();

    RunnerWindow* owner_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<TrayHostWatch> hostWatch_;
    QMenu menu_;
    LauncherBadge launcher_;
    bool installed_ = false;
    bool iconAdded_ = false;
    bool darkPanel_ = false;
    int unread_ = 0;
    QString showLabel_ = QStringLiteral("显示 Halvorn");
    QString hideLabel_ = QStringLiteral("隐藏 Halvorn");
    QString quitLabel_ = QStringLiteral("退出 Halvorn");
    QString screenshotLabel_;
    QString screenshotShortcutLabel_;
    std::function<void()> screenshotCallback_;
    std::function<void()> quitCallback_;
};
