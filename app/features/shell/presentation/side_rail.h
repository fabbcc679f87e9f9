#pragma once
// The 72-pixel rail on the left of the signed-in window: the four main tabs, the mini-app and
// local agents items, the account avatar with its menu, the badges of each tab, and the tint
// at its top edge while the application is not active.

#include "app/core/widgets/shared/kit_motion.h"
#include "app/features/shell/logic/shell_ports.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/core/widgets/shared/unread_badge.h"
class ShellAvatar;
class DesktopSyncStatusIcon;

struct RailTab {
    QString path;
    QString glyph;
};
// "/chat", "/contacts", "/moments", "/downloads".
const std::vector<RailTab>& railTabs();

// One 40-pixel square of the rail: glyph, tooltip, at most one badge ("?", a dot or a count).
class RailItem : public QWidget {
    Q_OBJECT
public:
    RailItem(QString glyph, const QString& label, const QString& hint, std::function<void()> onTap, QWidget* parent = nullptr);
    void setMarks(bool selected, bool dot, bool ask, int count);
    bool selected() const { return selected_; }
    // The icon in the accent colour without being the selected tab (the mini apps while one of
    // their windows is open).
    void setLit(bool lit);
    bool lit() const { return lit_; }
    // "?", "dot", the count text, or empty when no badge shows.
    QString badgeText() const;
    UnreadBadge* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString glyph_;
    std::function<void()> onTap_;
    bool selected_ = false;
    bool lit_ = false;
    QString badgeKind_;
    QPointer<UnreadBadge> badge_;
};

class ActivityPulse;
class ZandelDesktopWindows;

// The local agents tab's monitor mark, outlined or filled.
class LocalAgentsMark : public QWidget {
    Q_OBJECT
public:
    LocalAgentsMark(bool filled, int size, QColor colour, QWidget* parent = nullptr);
    void set(bool filled, QColor colour);
    bool filled() const { return filled_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool filled_;
    QColor colour_;
};

// The local agents entry of the rail: the mark, pulsing while any agent's command runs, and
// the label with " · Running" in its tooltip then.
class LocalAgentsRailItem : public QWidget {
    Q_OBJECT
public:
    LocalAgentsRailItem(ProviderContainer& scope, QString label, QString hint, std::function<void()> onTap,
                        QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    bool running() const { return running_; }
    ActivityPulse* pulse() const { return pulse_; }
    LocalAgentsMark* mark() const { return mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setRunning(bool running);
    void applyMark();

    QString label_;
    QString hint_;
    std::function<void()> onTap_;
    bool selected_ = false;
    bool running_ = false;
    LocalAgentsMark* mark_;
    ActivityPulse* pulse_;
    ProviderSubscription runningSub_;
};

struct RailInputs {
    int selectedIndex = -1;
    bool chatBadge = false;
    DownloadsSummary downloads;
    int pendingRequests = 0;
    bool zandelSelected = false;
    bool localAgentsSelected = false;
    bool operator==(const RailInputs&) const = default;
};

struct RailCallbacks {
    std::function<void(int index)> onTab;
    std::function<void(QPoint globalPos)> onAvatar;
    std::function<void()> onZandel;
    std::function<void()> onLocalAgents;
};

class SideRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 72;
    static constexpr int kTintHeight = 48;
    static constexpr int kTintFadeMs = 160;

    SideRail(ProviderContainer& scope, RailCallbacks callbacks, QWidget* parent = nullptr);
    ~SideRail() override;

    void setInputs(const RailInputs& inputs);
    const RailInputs& inputs() const { return inputs_; }

    RailItem* tabItem(int index) const { return tabs_.at(static_cast<size_t>(index)); }
    RailItem* zandelItem() const { return zandel_; }
    LocalAgentsRailItem* localAgentsItem() const { return localAgents_; }
    DesktopSyncStatusIcon* syncStatusItem() const { return syncStatus_; }
    ShellAvatar* avatar() const { return avatar_; }
    QWidget* avatarArea() const { return avatarArea_; }
    // Where the avatar menu opens, in global coordinates.
    QPoint avatarMenuPosition() const;
    void tapAvatar();

    // The application's lifecycle: inactive tints the top edge.
    void setActive(bool active);
    bool active() const { return active_; }
    double tintOpacity() const { return tint_.value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMarks();
    void rebuildAvatar();

    ProviderContainer& scope_;
    RailCallbacks callbacks_;
    RailInputs inputs_;
    bool askMark_ = false;
    std::vector<RailItem*> tabs_;
    RailItem* zandel_;
    LocalAgentsRailItem* localAgents_;
    DesktopSyncStatusIcon* syncStatus_;
    QWidget* avatarArea_;
    ShellAvatar* avatar_ = nullptr;
    bool active_ = true;
    KitTween tint_;
    std::vector<ProviderSubscription> subs_;
    std::shared_ptr<ZandelDesktopWindows> windows_;
    int windowsListener_ = -1;
};
