#pragma once
// The application's global key combinations, live while focus is anywhere in the root's
// window: Ctrl+1..3 the primary tabs, Ctrl+4 downloads, Ctrl+5 local agents, Ctrl+, and
// Ctrl+Shift+, the settings window, Ctrl+R the refresh of the current route. Each needs
// exactly its modifiers; keypad digits do not count; held keys repeat.

#include "app/features/shell/presentation/main_shell_desktop.h"

#include <QObject>
#include <QPointer>

#include <functional>

class HalvornDesktopShortcuts : public QObject {
    Q_OBJECT
public:
    // `navigatorReady` tells whether the router has built its first page; the settings actions
    // wait for it.
    HalvornDesktopShortcuts(ProviderContainer& scope, QWidget* root, std::function<bool()> navigatorReady,
                            std::function<void(SettingsDoor)> openSettings);
    ~HalvornDesktopShortcuts() override;

    // True when the key event is one of the eight and was acted on.
    bool handleKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ProviderContainer& scope_;
    QPointer<QWidget> root_;
    std::function<bool()> navigatorReady_;
    std::function<void(SettingsDoor)> openSettings_;
};

// The actions behind the keys, for other screens too.
void desktopSwitchPrimaryTab(ProviderContainer& scope, int index);
void desktopSwitchToDownloads(ProviderContainer& scope);
void desktopSwitchToLocalAgents(ProviderContainer& scope);
