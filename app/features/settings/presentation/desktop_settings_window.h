#pragma once
// The settings window: a rounded card over the main window's scrim with the close light in
// its corner, the sidebar of its door on the left, a hairline, and the detail pane. Escape,
// the close light and a click on the scrim close it; the door stays for its whole life.
//
//   co_await showDesktopSettingsWindow(root, scope, pages, std::nullopt, SettingsSection::capabilities);

#include "app/features/settings/logic/settings_window_model.h"
#include "app/features/settings/presentation/settings_pages.h"
#include "platform/async/task.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class ModalCloseButton;
class ModalRoute;
class SettingsDetailPane;
class SettingsSidebar;

class DesktopSettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 680;
    static constexpr int kMaxWidth = 820;
    static constexpr int kMinHeight = 440;
    static constexpr int kMaxHeight = 560;
    static constexpr int kEdge = 32;
    static constexpr int kRadius = 20;
    static constexpr int kCloseInset = 12;

    DesktopSettingsWindow(ProviderContainer& scope, SettingsPages pages, SettingsOpening opening, QWidget* parent = nullptr);
    ~DesktopSettingsWindow() override;

    // The card's size inside an application window of that size.
    static QSize sizeFor(QSize window);
    QSize sizeHint() const override;
    // The card takes the size it is given; its pages' wrapped texts must not shrink it.
    bool hasHeightForWidth() const override { return false; }

    SettingsWindowModel& model() { return *model_; }
    SettingsSidebar* sidebar() const { return sidebar_; }
    SettingsDetailPane* pane() const { return pane_; }
    ModalCloseButton* closeButton() const { return close_; }
    void setRoute(ModalRoute* route);
    ModalRoute* route() const;
    // The open settings window of a window, or none.
    static DesktopSettingsWindow* openIn(const QWidget* window);

    // "Log out of the current account?"; confirmed, the window closes and the session ends.
    Task<void> confirmLogout();
    // The register page as a modal; the agents reload when it closes.
    Task<void> openCreateAgent();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void changed();

    ProviderContainer& scope_;
    SettingsPages pages_;
    std::unique_ptr<SettingsWindowModel> model_;
    SettingsSidebar* sidebar_;
    SettingsDetailPane* pane_;
    ModalCloseButton* close_;
    QPointer<ModalRoute> route_;
};

// Opens the window over context's window (the door and section defaulted as the callers'
// table says) and completes when it closes.
Task<void> showDesktopSettingsWindow(QWidget* context, ProviderContainer& scope, SettingsPages pages,
                                     std::optional<SettingsDoor> door = std::nullopt,
                                     std::optional<SettingsSection> section = std::nullopt);
