#pragma once
// The main window: hosts the app library's content widget and switches between a small fixed
// login window and a resizable main window whose placement is saved. Closing hides it while
// the tray icon is shown, and quits otherwise.

#include "runner/window/placement_store.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class RunnerWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kLoginSize{400, 560};
    static constexpr QSize kMainSize{1200, 800};
    static constexpr QSize kMainMinimum{900, 600};

    RunnerWindow(PlacementStore store, bool startHidden, QWidget* parent = nullptr);

    // The widget the app library fills.
    QWidget* content() const { return content_; }

    bool loginMode() const { return loginMode_; }
    bool startHidden() const { return startHidden_; }

    void applyLoginMode();
    void applyMainMode();
    void savePlacement();
    // Restores a minimised window or shows a hidden one, then brings it to the front.
    void showMainWindow();
    // The tray's left click: hides a shown window, else shows it.
    void toggleWindow();
    // Shown and not minimised.
    bool shownOnScreen() const;

    // Whether closing may hide to the tray (the tray icon is in the notification area).
    void setTrayShown(std::function<bool()> trayShown) { trayShown_ = std::move(trayShown); }
    // The quit sequence, run by a close that cannot hide.
    void setQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void centerOnScreen(QSize size);
    // The login window has no maximise button; the main window has every button.
    void setMaximizable(bool maximizable);
    void placementMoved();

    PlacementStore store_;
    QWidget* content_;
    bool loginMode_ = true;
    bool startHidden_;
    std::function<bool()> trayShown_;
    std::function<void()> quit_;
    // Qt reports no end of a move or resize; a pause in the events stands for it.
    QTimer placementSettled_;
};

// A saved rectangle is used only when it has a size and some screen shows part of it.
bool placementOnScreen(const QRect& rect);
