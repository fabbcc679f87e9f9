#pragma once
// Which tools the conversation launcher offers for one conversation, in their order, and the
// shape of its tile grid and card: columns, scrolling, the card's place beside its anchor.
//
//   QList<LauncherTile> tiles = conversationLauncherTiles(facts);
//   QRect card = placeLauncherCard(window->size(), card->sizeHint(), anchor);

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

enum class ConversationLauncherAction { profile, files, search, manage, groupAnnouncement, groupAgents, ostmereConsole, chatWallpaper };

struct LauncherAppEntry {
    QString name;
    QString iconUrl;
    QString url;
    bool operator==(const LauncherAppEntry&) const = default;
};

struct LauncherTileFacts {
    bool isGroup = false;
    bool isSelf = false;
    // The peer is the signed-in user's own agent and the owner page can be opened.
    bool ownAgent = false;
    // The user has own agents in this group.
    bool groupAgents = false;
    // The peer agent has a console id.
    bool console = false;
    bool searchTile = false;
    // The own agent's mini apps (empty otherwise).
    QList<LauncherAppEntry> apps;
};

// A tool tile (action set) or a mini-app tile (app set).
struct LauncherTile {
    std::optional<ConversationLauncherAction> action;
    std::optional<LauncherAppEntry> app;
    bool operator==(const LauncherTile&) const = default;
};

QList<LauncherTile> conversationLauncherTiles(const LauncherTileFacts& facts);

struct LauncherGridShape {
    int columns = 0;
    bool spread = false;
    int rows = 0;
    // More than two rows: the grid scrolls inside launcherGridMaxHeight.
    bool scrolls = false;
};
LauncherGridShape launcherGridShape(int tileCount);
// (f * l * s + 64) * 2.5 + 32: two and a half rows of tiles.
double launcherGridMaxHeight(double fontSize, double lineHeight, double textScale);

namespace LauncherLook {
inline constexpr int kMaxCardWidth = 320;
inline constexpr int kAnchorGap = 8;
inline constexpr int kSideMargin = 16;
inline constexpr int kTopMargin = 24;
inline constexpr int kBottomMargin = 16;
inline constexpr int kHeightReserve = 40;
inline constexpr int kFadeMs = 150;
inline constexpr int kSideInset = 20;
inline constexpr int kTileBox = 56;
inline constexpr int kTileGap = 12;
inline constexpr int kRunGap = 16;
} // namespace LauncherLook

// The default anchor: 16 from the right edge, 48 from the top.
QPoint defaultLauncherAnchor(QSize overlay);
// The card's size limits inside an overlay: at most 320 wide and overlay height - 40 tall.
QSize launcherCardLimits(QSize overlay);
// Below the anchor with its right edge on it, above when it would pass H - 16; then clamped
// into 16..W - w - 16 and 24..H - h - 16 (the lower bound wins when a range is empty).
QRect placeLauncherCard(QSize overlay, QSize card, QPoint anchor);
