#pragma once
// The conversation launcher: a card of tool tiles opened beside the room's "more" button, and
// the running of the tool the user picks (details, files, background, announcements, agents,
// the agent console, mini apps).
//
//   co_await openConversationLauncher(scope, {.view = this, .anchor = corner, .chatId = id, ...});

#include "app/features/chat/logic/conversation_tools/conversation_launcher_tiles.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

// The grid of tiles; taps report through the callbacks.
class ConversationLauncherGrid : public QWidget {
    Q_OBJECT
public:
    // With a scope, mini-app tiles show their icons (ZandelFavicon) and resolved names.
    ConversationLauncherGrid(QList<LauncherTile> tiles, int width, std::function<void(ConversationLauncherAction)> onAction,
                             std::function<void(LauncherAppEntry)> onApp, QWidget* parent = nullptr,
                             ProviderContainer* scope = nullptr);
    const QList<LauncherTile>& tiles() const { return tiles_; }
    const LauncherGridShape& shape() const { return shape_; }
    // The tile widgets in order (what tests click).
    const QList<QWidget*>& tileWidgets() const { return tileWidgets_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    QList<LauncherTile> tiles_;
    LauncherGridShape shape_;
    QList<QWidget*> tileWidgets_;
    QScrollArea* scroll_ = nullptr;
};

// The card itself (what tests find on the window's top route).
class ConversationLauncherCard : public QWidget {
    Q_OBJECT
public:
    ConversationLauncherCard(QList<LauncherTile> tiles, int maxWidth, std::function<void(ConversationLauncherAction)> onAction,
                             std::function<void(LauncherAppEntry)> onApp, QWidget* parent = nullptr,
                             ProviderContainer* scope = nullptr);
    ConversationLauncherGrid* grid() const { return grid_; }
    // Lays the grid out again for other tiles (the facts behind them changed while open).
    void setTiles(QList<LauncherTile> tiles);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int maxWidth_;
    std::function<void(ConversationLauncherAction)> onAction_;
    std::function<void(LauncherAppEntry)> onApp_;
    ProviderContainer* scope_;
    ConversationLauncherGrid* grid_ = nullptr;
};

// The label of a tool tile.
QString conversationLauncherLabel(ConversationLauncherAction action, bool isGroup);

struct LauncherFacts {
    ProviderContainer* scope = nullptr;
    QString chatId;
    bool isGroup = false;
    bool isSelf = false;
    QString peerId;
};
// What the launcher offers for these facts, from the peer profile, the group's agent settings
// and the agent's mini apps as they are now.
LauncherTileFacts readLauncherTileFacts(const LauncherFacts& facts);

// The chosen action, or none when dismissed (Escape, a click outside the card); a mini-app tile
// closes the card and opens the app.
struct LauncherPopoverRequest {
    QPointer<QWidget> view;
    std::optional<QPoint> anchor; // global; none: (W - 16, 48)
    QList<LauncherTile> tiles;
    QString peerId;
    ProviderContainer* scope = nullptr; // for the mini-app icons
    // With a scope: the facts the tiles come from, watched while the card is open.
    std::optional<LauncherFacts> facts;
};
Task<std::optional<ConversationLauncherAction>> showConversationLauncherPopover(LauncherPopoverRequest request);
// The open card of a window, if any.
ConversationLauncherCard* openConversationLauncherCard(const QWidget* window);

struct ConversationLauncherRequest {
    QPointer<QWidget> view;
    std::optional<QPoint> anchor;
    QString chatId;
    bool isGroup = false;
    bool isSelf = false;
    QString name;
    QString peerId;
    std::function<void(QString messageId)> locate;
    std::function<void()> closed;
};
// Completes when the chosen tool has been opened (pages: when they have closed).
Task<void> openConversationLauncher(ProviderContainer& scope, ConversationLauncherRequest request);
