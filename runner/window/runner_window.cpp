/*
 * Switches one top-level window between the login and main modes and keeps the main mode's
 * placement. Moves and resizes start a timer that saves when it runs out, while a change of window
 * state saves at once; loginMode_ holds both back. Closing is never left to Qt: it ends in hiding
 * or in the quit handler.
 */
#include "runner/window/runner_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

RunnerWindow::RunnerWindow(PlacementStore store, bool startHidden, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), content_(new QWidget(this)), startHidden_(startHidden)
{
    setWindowTitle(QStringLiteral("Halvorn"));
    setObjectName(QStringLiteral("HALVORN_RUNNER_WINDOW"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content_);
    setGeometry(10, 10, kLoginSize.width(), kLoginSize.height());
    placementSettled_.setSingleShot(true);
    placementSettled_.setInterval(300);
    connect(&placementSettled_, &QTimer::timeout, this, &RunnerWindow::savePlacement);
}

void RunnerWindow::placementMoved()
{
    // Every event restarts the 300 ms, so a drag is written once, after its last step.
    if (!loginMode_ && isVisible() && !isMinimized()) placementSettled_.start();
}

bool placementOnScreen(const QRect& rect)
{
    if (rect.width() <= 0 || rect.height() <= 0) return false;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        // An overlap of any size is enough: on a single 1920x1080 screen at 0,0 a window at 1900,0
        // counts, one at 1920,0 does not.
        if (screen->geometry().intersects(rect)) return true;
    }
    return false;
}

void RunnerWindow::centerOnScreen(QSize size)
{
    QScreen* target = screen();
    if (!target) target = QGuiApplication::primaryScreen();
    const QRect work = target ? target->availableGeometry() : QRect(0, 0, size.width(), size.height());
    const int x = work.left() + (work.width() - size.width()) / 2;
    // In a work area of 1920x1040 at 0,40 the 400x560 login window lands at x 760 and y 40 + 240 =
    // 280.
    const int y = work.top() + (work.height() - size.height()) / 2;
    setGeometry(x, y, size.width(), size.height());
}

void RunnerWindow::setMaximizable(bool maximizable)
{
    // CustomizeWindowHint doubles as the record of the current state: it is set while the maximise
    // button is left out, so a call that changes nothing returns before the window is unmapped.
    constexpr Qt::WindowFlags fixed = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                      Qt::WindowCloseButtonHint;
    // Qt fills in every button hint unless the flags customise them.
    if (windowFlags().testFlag(Qt::CustomizeWindowHint) != maximizable) return;
    const Qt::WindowFlags wanted = maximizable ? Qt::WindowFlags(Qt::Window) : fixed;
    // Changing the flags unmaps the window; a shown window stays shown, and the window manager
    // would give the mapped-again window the focus whether or not it had it before.
    const bool shown = isVisible();
    const bool active = isActiveWindow();
    setWindowFlags(wanted);
    if (!shown) return;
    setAttribute(Qt::WA_ShowWithoutActivating, !active);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (!active) return;
    activateWindow();
    // Qt still counts its window as the focused one and drops the window manager's focus-in, so
    // the widgets (and assistive technology) would never hear that the window is active again.
    if (QGuiApplication::focusWindow() == windowHandle()) QApplication::setActiveWindow(this);
}

void RunnerWindow::applyLoginMode()
{
    // Set first, so that the moves and resizes below do not start a save of the login size.
    loginMode_ = true;
    if (isVisible() && isMaximized()) showNormal();
    setMaximizable(false);
    // The main mode's minimum of 900x600 would otherwise keep the window from shrinking to
    // 400x560.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    centerOnScreen(kLoginSize);
    setFixedSize(kLoginSize);
}

void RunnerWindow::applyMainMode()
{
    loginMode_ = false;
    setMaximizable(true);
    setMinimumSize(kMainMinimum);
    // Lifts the login mode's fixed maximum, which would cut the saved rectangle down.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const std::optional<SavedPlacement> saved = store_.read();
    if (saved && placementOnScreen(saved->rect)) {
        // The rectangle goes in before maximising, so that it is what the window returns to
        // afterwards.
        setGeometry(saved->rect);
        if (saved->maximized && isVisible()) showMaximized();
        return;
    }
    centerOnScreen(kMainSize);
}

void RunnerWindow::savePlacement()
{
    // Checked again here because a timer started in main mode can run out after the switch to
    // login.
    if (loginMode_) return;
    SavedPlacement p;
    p.maximized = isMaximized();
    p.rect = p.maximized ? normalGeometry() : geometry();
    // placementOnScreen turns an empty rectangle down, so saving one would lose the placement.
    if (p.rect.isEmpty()) p.rect = geometry();
    store_.write(p);
}

bool RunnerWindow::shownOnScreen() const
{
    return isVisible() && !isMinimized();
}

void RunnerWindow::showMainWindow()
{
    // Only the minimised bit is cleared, so a window that was maximised before comes back
    // maximised.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void RunnerWindow::toggleWindow()
{
    if (shownOnScreen())
        hide();
    else
        showMainWindow();
}

void RunnerWindow::closeEvent(QCloseEvent* event)
{
    // An accepted event would let Qt close the window before the choice between hiding and
    // quitting is made.
    event->ignore();
    if (trayShown_ && trayShown_()) {
        hide();
        return;
    }
    if (quit_) quit_();
}

void RunnerWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !loginMode_ && isVisible() && !isMinimized()) savePlacement();
}

void RunnerWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placementMoved();
}

void RunnerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placementMoved();
}
