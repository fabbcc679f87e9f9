#pragma once
// The settings window's left column: the general door's section rows and "Log out", or the
// agents door's agents, capabilities and toolbox rows with their expanding sub-rows. It
// rebuilds from the window's model and the watched lists; taps go back to the model.

#include "app/features/settings/logic/settings_window_model.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_motion.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;
class DesktopRowInk;

// The chevron of an expanding row: a quarter turn while expanded, turning in 150 ms.
class SidebarChevron : public QWidget {
    Q_OBJECT
public:
    SidebarChevron(bool wasExpanded, bool expanded, QWidget* parent = nullptr);
    double turn() const { return turn_.value(); }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KitTween turn_;
};

// One sidebar row: leading part, one-line label, optional trailing part; bold and filled while
// highlighted, the hover fill on every row.
class SettingsSidebarRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* leading = nullptr;
        QString label;
        QWidget* trailing = nullptr;
        bool highlighted = false;
        bool danger = false;
        int indent = 0;
        std::function<void()> onTap;
    };
    explicit SettingsSidebarRow(Options options, QWidget* parent = nullptr);
    QString label() const { return label_; }
    bool highlighted() const { return highlighted_; }
    bool danger() const { return danger_; }
    DesktopRowInk* ink() const { return ink_; }
    // Shown only while the pointer is over the row (the agents row's plus).
    void setHoverOnly(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString label_;
    bool highlighted_;
    bool danger_;
    DesktopRowInk* ink_;
    QPointer<QWidget> hoverOnly_;
};

class SettingsSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    struct Actions {
        std::function<void()> confirmLogout;
        std::function<void()> openCreateAgent;
    };
    SettingsSidebar(ProviderContainer& scope, SettingsWindowModel& model, Actions actions, QWidget* parent = nullptr);

    void rebuild();
    QList<SettingsSidebarRow*> rows() const;
    SettingsSidebarRow* row(const QString& label) const;
    // The agents row's plus button, or none.
    QWidget* registerButton() const { return register_; }
    QList<SidebarChevron*> chevrons() const;

private:
    void buildGeneral();
    void buildAgents();
    void add(QWidget* row);
    QWidget* icon(KitIcon glyph, KitRole role = KitRoles::menuIcon);

    ProviderContainer& scope_;
    SettingsWindowModel& model_;
    Actions actions_;
    QVBoxLayout* column_;
    QPointer<QWidget> register_;
    bool agentsWas_ = false;
    bool capsWas_ = false;
    bool toolsWas_ = false;
    std::vector<ProviderSubscription> subs_;
};

// The label of a tool, as the sidebar and the landing show it.
QString agentToolLabel(AgentTool tool);
