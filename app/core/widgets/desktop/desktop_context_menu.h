#pragma once
// The one kind of pop-up menu: a compact rounded list of rows (icon, label, check mark,
// shortcut hint) and thin dividers, opened next to a point as an in-window route. The chosen
// item's action runs after the menu has closed, and only while the caller is still there.
//
//   co_await showDesktopContextMenu(this, desktopMenuAnchor(this), {
//       {.label = l10n.commonCopy(), .onTap = [=] { copy(); }},
//       ContextMenuItem::divider(),
//       {.label = l10n.commonDelete(), .onTap = [=] { remove(); }, .destructive = true},
//   });

#include "app/core/widgets/shared/kit_motion.h"
#include "platform/async/task.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>

class ModalRoute;

struct ContextMenuItem {
    QString label;
    QIcon icon;
    std::function<void()> onTap;
    bool destructive = false;
    bool isDivider = false;
    bool enabled = true;
    bool checked = false;
    // The label in the small italic style (a menu's title line).
    bool isHint = false;
    QString shortcut;
    // Drawn instead of the icon: a widget for the icon colour and size.
    std::function<QWidget*(QColor color, int size)> leadingBuilder;

    static ContextMenuItem divider() { return ContextMenuItem{.isDivider = true}; }
};

enum class ContextMenuDensity { compact, touch };

struct ContextMenuMetrics {
    int rowHeight;
    int iconSize;
    int iconGap;
    int sidePadding;
};
ContextMenuMetrics contextMenuMetrics(ContextMenuDensity density);

namespace ContextMenuLook {
inline constexpr int kRadius = 10;
inline constexpr double kBorder = 0.5;
inline constexpr int kPadding = 4;
inline constexpr int kDividerHeight = 9;
inline constexpr int kRowMinWidth = 160;
inline constexpr int kRowRadius = 8;
inline constexpr int kRowInset = 4;
inline constexpr int kTrailingGap = 16;
inline constexpr double kMaxTextScale = 1.3;
inline constexpr int kOpenMs = 150;
// The elevation-8 shadow under the card: how far it spreads and how far down it falls.
inline constexpr int kShadowBlur = 10;
inline constexpr int kShadowOffsetY = 4;
} // namespace ContextMenuLook

// No divider at the start or the end, never two in a row.
QList<ContextMenuItem> normalizeContextMenuItems(QList<ContextMenuItem> items);

// The height the menu takes for a cleaned list: padding plus rows and dividers.
int contextMenuHeight(const QList<ContextMenuItem>& cleaned, ContextMenuDensity density = ContextMenuDensity::compact);

// Where a menu for context opens: the last pointer position, else context's bottom-left corner
// in global coordinates, else the origin.
QPointF desktopMenuAnchor(const QWidget* context);

struct DesktopContextMenuOptions {
    bool alignLeft = false;
    bool growUp = false;
};

// Completes once the menu has closed and the chosen item's action (if any) has run.
Task<void> showDesktopContextMenu(QWidget* context, QPointF globalPosition, QList<ContextMenuItem> items,
                                  DesktopContextMenuOptions options = {});

// A row for one item, in a menu or in a menu-like list outside one.
class ContextMenuRow : public QWidget {
    Q_OBJECT
public:
    ContextMenuRow(ContextMenuItem item, ContextMenuDensity density, double textScale, std::function<void()> onTap,
                   std::function<QWidget*(bool highlighted)> accessory = {}, QWidget* parent = nullptr);

    const ContextMenuItem& item() const { return item_; }
    bool highlighted() const { return item_.enabled && (hovered_ || hasFocus()); }
    bool hovered() const { return hovered_; }
    // The text scale the row draws with (never above 1.3).
    double textScale() const { return textScale_; }
    QFont labelFont() const;
    QColor labelColor() const;
    QColor iconColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void activate();
    void rebuildAccessory();
    int leadingWidth() const;

    ContextMenuItem item_;
    ContextMenuMetrics metrics_;
    double textScale_;
    std::function<void()> onTap_;
    std::function<QWidget*(bool)> accessoryBuilder_;
    QWidget* accessory_ = nullptr;
    QWidget* leading_ = nullptr;
    bool hovered_ = false;
};

// The card of an open menu: its rows and dividers; Up and Down move between enabled rows.
class DesktopContextMenu : public QWidget {
    Q_OBJECT
public:
    DesktopContextMenu(const QList<ContextMenuItem>& cleaned, ContextMenuDensity density, double textScale,
                       std::function<void(int index)> choose, QWidget* parent = nullptr);

    QList<ContextMenuRow*> rows() const { return rows_; }
    // The row of the cleaned list's index, or none for a divider.
    ContextMenuRow* rowAt(int index) const;

    // Fades the card and its shadow in over 150 ms; at once under reduced motion. Call once the
    // card has its place in its route.
    void startOpening();
    // 0 to 1 while opening, then 1.
    double openProgress() const { return opening_.value(); }
    // The soft shadow behind the card (a sibling, so it may reach past the card's edges).
    QWidget* shadow() const { return shadow_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void moveFocus(int step);
    void applyOpening();
    void placeShadow();

    QList<ContextMenuRow*> rows_;
    QList<int> rowIndex_;
    QPointer<QWidget> shadow_;
    KitTween opening_{[this] { applyOpening(); }, 1.0};
};

// The open menu of a window (the top route's card), or none: for tests and the gallery.
DesktopContextMenu* openDesktopContextMenu(const QWidget* window);
