#pragma once
// The small title pieces the desktop columns, feeds and cards share: the column header, the
// feed header, the agent card header, the region that opens a context menu on a secondary
// click, and the quiet link.
//
//   auto* header = new DesktopColumnHeader(l10n.chatTitle(), new PlusActionsMenu(openers));
//   auto* region = new DesktopMenuRegion(card, [=] { return itemsFor(card); });

#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/kit_motion.h"

#include <QIcon>
#include <QLabel>
#include <QWidget>

#include <functional>

namespace HeaderLook {
inline constexpr int kColumnHeaderHeight = 44;
inline constexpr int kFeedHeaderContent = 32;
inline constexpr int kFeedTrailingInset = 20;
inline constexpr int kCardHeaderGap = 12;
inline constexpr int kQuietLinkIcon = 18;
inline constexpr int kQuietLinkGap = 4;
} // namespace HeaderLook

// A 44-tall bar on the surface: the title left, the trailing control at the right.
class DesktopColumnHeader : public QWidget {
    Q_OBJECT
public:
    DesktopColumnHeader(QString title, QWidget* trailing, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
};

// A feed's bar: the title centred across the whole width, the trailing control 20 from the right.
class DesktopFeedHeader : public QWidget {
    Q_OBJECT
public:
    DesktopFeedHeader(QString title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* title_;
    QWidget* trailing_;
};

// A card's head: leading control, title and subtitle, and a trailing control shown only while
// the card is hovered (it keeps its place while hidden, and fades in and out over 150 ms).
class DesktopAgentCardHeader : public QWidget {
    Q_OBJECT
public:
    DesktopAgentCardHeader(QWidget* leading, QString title, QString subtitle = {}, QWidget* trailing = nullptr,
                           QWidget* parent = nullptr);
    void setHovered(bool hovered);
    // Where the trailing control's fade goes; shownOpacity() is where it is now.
    double trailingOpacity() const { return trailingOpacity_; }
    double shownOpacity() const { return fade_.value(); }

private:
    QWidget* trailing_;
    double trailingOpacity_ = 0;
    KitTween fade_;
};

// Opens the items that menuItems gives at the moment of a secondary press, at the pointer.
class DesktopMenuRegion : public QWidget {
    Q_OBJECT
public:
    DesktopMenuRegion(QWidget* child, std::function<QList<ContextMenuItem>()> menuItems, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void open(QPointF globalPosition);

    std::function<QList<ContextMenuItem>()> menuItems_;
};

// An icon and a text in the tertiary colour (secondary while hovered); the whole area is the tap target.
class QuietLink : public QWidget {
    Q_OBJECT
public:
    QuietLink(QIcon icon, QString text, std::function<void()> onTap, QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    QColor drawnColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QIcon icon_;
    QString text_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};
