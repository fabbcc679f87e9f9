/*
 * Turns key presses into shell actions through an event filter on the whole application. The
 * filter narrows the stream to presses aimed at widgets in the root's window, and handleKey
 * matches exact modifiers and runs the action. A true result consumes the press, so the focused
 * widget does not see it.
 */
#include "app/features/shell/presentation/desktop_shortcuts.h"

#include "app/core/router/app_router.h"
#include "app/features/shell/logic/shell_actions.h"

#include <QApplication>
#include <QKeyEvent>

void desktopSwitchPrimaryTab(ProviderContainer& scope, int index)
{
    switchPrimaryTab(*scope.read(appRouterProvider), index);
}

void desktopSwitchToDownloads(ProviderContainer& scope)
{
    switchPrimaryTabByPath(*scope.read(appRouterProvider), QStringLiteral("/downloads"));
}

void desktopSwitchToLocalAgents(ProviderContainer& scope)
{
    // As the rail's click: the services are probed again.
    switchPrimaryTabByPath(*scope.read(appRouterProvider), QStringLiteral("/local-agents"));
    refreshTab(scope, QStringLiteral("/local-agents"));
}

HalvornDesktopShortcuts::HalvornDesktopShortcuts(ProviderContainer& scope, QWidget* root, std::function<bool()> navigatorReady,
                                                 std::function<void(SettingsDoor)> openSettings)
    : QObject(root), scope_(scope), root_(root), navigatorReady_(std::move(navigatorReady)), openSettings_(std::move(openSettings))
{
    qApp->installEventFilter(this);
}

HalvornDesktopShortcuts::~HalvornDesktopShortcuts()
{
    qApp->removeEventFilter(this);
}

bool HalvornDesktopShortcuts::eventFilter(QObject* watched, QEvent* event)
{
    // The root is a QPointer that turns null once the widget is destroyed, so it is tested before
    // its window is asked for.
    if (event->type() != QEvent::KeyPress || !root_) return false;
    // Qt can deliver a key press to the native window object before the focused widget. That
    // object is not a QWidget, so the cast fails and the press is not acted on twice.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != root_->window()) return false;
    return handleKey(static_cast<const QKeyEvent&>(*event));
}

bool HalvornDesktopShortcuts::handleKey(const QKeyEvent& event)
{
    // Lock keys never show up as modifiers; the keypad does, and does not count.
    const Qt::KeyboardModifiers mods = event.modifiers();
    // Equality rather than a bit test: Ctrl+Alt+1 matches neither flag and falls through to false.
    const bool ctrlOnly = mods == Qt::ControlModifier;
    const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    const int key = event.key();
    if (ctrlOnly) {
        switch (key) {
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_3:
            // The digit key codes are consecutive, so Ctrl+2 gives Key_2 - Key_1 = 1, the second
            // tab.
            desktopSwitchPrimaryTab(scope_, key - Qt::Key_1);
            return true;
        case Qt::Key_4:
            desktopSwitchToDownloads(scope_);
            return true;
        case Qt::Key_5:
            desktopSwitchToLocalAgents(scope_);
            return true;
        case Qt::Key_Comma:
            // With the navigator not ready or no callback set, nothing opens, yet the press is
            // still consumed.
            if (navigatorReady_ && navigatorReady_() && openSettings_) openSettings_(SettingsDoor::general);
            return true;
        case Qt::Key_R:
            desktopRefreshCurrent(scope_, *scope_.read(appRouterProvider));
            return true;
        default:
            return false;
        }
    }
    // Shift+, gives "<" on most layouts; the key's own code still says which key it is.
    if (ctrlShift && (key == Qt::Key_Comma || key == Qt::Key_Less)) {
        if (navigatorReady_ && navigatorReady_() && openSettings_) openSettings_(SettingsDoor::agents);
        return true;
    }
    return false;
}
