#pragma once
// The tiles of the Local Agents tab: a service card, an agent card, a device-channel identity
// or pipe card, the dashed add tile and the kind chip; and the grid that lays tiles out in
// rows of a fitted width and lets the user swap two cards by dragging one onto the other.

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/service_class.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "platform/time/clock.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QIcon>
#include <QPoint>
#include <QWidget>

#include <QLabel>

#include <functional>
#include <optional>


// A hover-aware card with the desktop card decoration; a press or tap reaches the owner.
class LocalAgentsCardFrame : public QWidget {
    Q_OBJECT
public:
    explicit LocalAgentsCardFrame(QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    void setOnTap(std::function<void(QPoint globalPos)> onTap) { onTap_ = std::move(onTap); }
    void tap(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Runs on hover changes and on every frame of the hover fade.
    virtual void hoverChanged() {}
    // Shows a part with the hover fade (150 ms), or hides it with it when inverse; a part is
    // shown while any of it is visible.
    void fadeWithHover(QWidget* part, bool inverse = false) const;

private:
    bool hovered_ = false;
    std::function<void(QPoint)> onTap_;
    KitTween hoverFade_{[this] { hoverChanged(); }};
};

// A card's "more" dots: shown while the card is hovered, they open the card's menu on press.
class LocalAgentsMoreControl : public QLabel {
    Q_OBJECT
public:
    LocalAgentsMoreControl(const QString& tooltip, std::function<void(QPoint globalPos)> onPress, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(QPoint)> onPress_;
};

// A card's parts let the pointer through: the whole card is the tap (and the drag handle);
// only the "more" control keeps its press.
void makeLocalAgentsTileTappable(QWidget* tile);

// "Checking…", the status word with the version, or "—".
QString localAgentsServiceStatusText(const std::optional<HostProbe>& probe);

class LocalAgentsServiceCard : public LocalAgentsCardFrame {
    Q_OBJECT
public:
    LocalAgentsServiceCard(ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> service,
                           std::optional<HostProbe> probe, bool probing, std::optional<QString> detectedVersion,
                           QList<LocalAgentBinding> agents, std::function<void()> onTap, QWidget* parent = nullptr);
    QString statusText() const;
    const QString& serviceId() const { return serviceId_; }
    // "—", or the faces shown and the "+N" of those beyond three.
    int facesShown() const { return facesShown_; }
    QString overflowText() const { return overflowText_; }
    int stackWidth() const { return stackWidth_; }

protected:
    void hoverChanged() override;

private:
    QString serviceId_;
    QLabel* status_;
    QWidget* stack_;
    QLabel* gear_;
    int facesShown_ = 0;
    QString overflowText_;
    int stackWidth_ = 16;
};

// The kind chip of an agent card: "Agent programs · Claude Code", "X · not added", …
class AgentKindChip : public QWidget {
    Q_OBJECT
public:
    AgentKindChip(QString label, std::optional<QString> detail, QIcon icon, QWidget* parent = nullptr);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    std::optional<QString> detail_;
    QIcon icon_;
};

struct LocalAgentCardInputs {
    LocalAgentBinding binding;
    QString displayName;
    QString serviceName;
    bool serviceAdded = false;
    std::optional<LocalAgentServiceClass> serviceClass;
    std::function<void()> openChat;
    std::function<void()> manage;
    std::function<void()> remove;
};

class LocalAgentCard : public LocalAgentsCardFrame {
    Q_OBJECT
public:
    LocalAgentCard(ProviderContainer& scope, LocalAgentCardInputs inputs, QWidget* parent = nullptr);
    const LocalAgentBinding& binding() const { return inputs_.binding; }
    QString chipText() const;
    // The menu's items in order (label only), as the card would open it.
    QList<QString> menuLabels() const;
    void openMenu(QPoint globalPos);
    LocalAgentsMoreControl* moreControl() const { return more_; }

protected:
    void hoverChanged() override;

private:
    ProviderContainer& scope_;
    LocalAgentCardInputs inputs_;
    AgentKindChip* chip_;
    LocalAgentsMoreControl* more_;
    ProviderSubscription peer_;
};

struct LocalAgentsChannelCardInputs {
    // The identity's scope ("" for the main one); unused by a pipe.
    QString scope;
    LocalAgentsChannelCreds creds;
    QString displayName;
    QString avatarUrl;
    bool pipe = false;
    // The connection state as its label ("Online", "Waiting to connect", …).
    QString stateLabel;
    // Identity: the away mark, the live-session read behind the footer, and "I'm back".
    bool away = false;
    std::function<Task<int>()> liveSessions;
    std::function<void()> back;
    // Pipe: "by …" and "Connected: …" or "Idle".
    QString ownerName;
    QString bindingText;
    std::function<void()> openChat;
    std::function<void()> manage;
    std::function<void()> remove;
};

// An identity of the device channel, with its sessions footer read at once and every 30 s, or
// one of its pipes with the session it is bound to.
class LocalAgentsChannelCard : public LocalAgentsCardFrame {
    Q_OBJECT
public:
    static constexpr int64_t kSessionsRefreshMs = 30'000;

    LocalAgentsChannelCard(ProviderContainer& scope, LocalAgentsChannelCardInputs inputs, QWidget* parent = nullptr);
    ~LocalAgentsChannelCard() override;
    const LocalAgentsChannelCreds& creds() const { return inputs_.creds; }
    QString footerText() const;
    // The number of live sessions last read, or none before the first read succeeded.
    std::optional<int> sessionCount() const { return count_; }
    // The menu's items in order (label only), as the card would open it.
    QList<QString> menuLabels() const;
    // Whether "Delete" does anything (it is shown disabled otherwise).
    bool canDelete() const { return static_cast<bool>(inputs_.remove); }
    void openMenu(QPoint globalPos);
    LocalAgentsMoreControl* moreControl() const { return more_; }

protected:
    void hoverChanged() override;

private:
    QList<ContextMenuItem> menuItems() const;
    void readCount();
    void showFooter();

    LocalAgentsChannelCardInputs inputs_;
    ProviderSubscription peer_;
    QLabel* footer_;
    LocalAgentsMoreControl* more_;
    std::optional<int> count_;
    TimerHandle refresh_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The add tile: at half opacity and inert without a tap.
class LocalAgentsGhostTile : public LocalAgentsCardFrame {
    Q_OBJECT
public:
    LocalAgentsGhostTile(QString label, std::function<void()> onTap, QWidget* parent = nullptr);
    bool enabledTile() const { return enabled_; }
    const QString& label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    bool enabled_;
};

// Tiles in rows: 12 between tiles and rows, each tile the fitted width and its own height.
class LocalAgentsTileGrid : public QWidget {
    Q_OBJECT
public:
    explicit LocalAgentsTileGrid(double minTile, QWidget* parent = nullptr);
    void setTiles(QList<QWidget*> tiles);
    int columns() const { return columns_; }
    double tileWidth() const { return tileWidth_; }
    const QList<QWidget*>& tiles() const { return tiles_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    double minTile_;
    QList<QWidget*> tiles_;
    int columns_ = 1;
    double tileWidth_ = 0;
};
