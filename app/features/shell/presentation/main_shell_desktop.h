#pragma once
// The frame of the signed-in desktop window: the side rail, a hairline, and then the list
// column with its detail pane (conversation and contacts tabs) or the routed page alone. A
// 28-pixel strip over the top edge lets every click through.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include "app/core/shell/settings_window_port.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppRouter;
class ContactDetailPane;
class DesktopContextMenu;
class ResizableListPane;
class SideRail;
struct RailInputs;

// What the shell hosts that other features draw.
struct ShellHosted {
    // The right-hand pane of the conversation tab.
    std::function<QWidget*(QWidget* parent)> chatDetail;
    // Opens the settings window through a door.
    std::function<void(SettingsDoor door)> openSettings;
    // The contacts tab's list column.
    std::function<QWidget*(AppRouter& router)> contactsList;
};

class MainShellDesktop : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopStripHeight = 28;

    MainShellDesktop(ProviderContainer& scope, AppRouter& router, QWidget* routed, const QString& location,
                     ShellHosted hosted, QWidget* parent = nullptr);
    ~MainShellDesktop() override;

    SideRail* rail() const { return rail_; }
    ResizableListPane* pane() const { return pane_; }
    QWidget* topStrip() const { return topStrip_; }
    // The rail's badge rebuilds, for tests that check a list change rebuilt nothing.
    int railRebuilds() const { return railRebuilds_; }
    void openAvatarMenu(QPoint globalPos);
    // The open avatar menu's card, or none.
    DesktopContextMenu* avatarMenu() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RailInputs readRailInputs() const;
    void syncRail();

    ProviderContainer& scope_;
    AppRouter& router_;
    QString location_;
    ShellHosted hosted_;
    SideRail* rail_;
    ResizableListPane* pane_ = nullptr;
    QWidget* topStrip_;
    QPointer<QWidget> avatarMenu_;
    int railRebuilds_ = 0;
    std::vector<ProviderSubscription> subs_;
};

// The tab index of a location: the first of "/chat", "/contacts", "/moments", "/downloads"
// that is its prefix, else -1.
int railSelectedIndex(const QString& location);
