#pragma once
// An icon button that opens a context menu under itself, and its one fixed use: the add
// button of the desktop conversation list, whose pages open as sheets titled with their labels.
//
//   auto* plus = new PlusActionsMenu({.createGroupPage = [=] { return new CreateGroupPage(scope); }});

#include "app/core/widgets/desktop/desktop_context_menu.h"

#include <QAbstractButton>
#include <QIcon>

#include <functional>

class AnchoredMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;
        int iconSize = 22;
        int splashRadius = 18;
        QString tooltip;
        ContextMenuDensity density = ContextMenuDensity::compact;
        // Built at each opening, so the menu shows the state of that moment.
        std::function<QList<ContextMenuItem>()> entries;
    };
    explicit AnchoredMenuButton(Options options, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {2 * options_.splashRadius, 2 * options_.splashRadius}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openMenu();

    Options options_;
};

struct PlusActionsOpeners {
    // Each builds the page to open; none leaves its entry disabled.
    std::function<QWidget*()> createGroupPage;
    std::function<QWidget*()> addFriendPage;
};

class PlusActionsMenu : public QWidget {
    Q_OBJECT
public:
    explicit PlusActionsMenu(PlusActionsOpeners openers, QWidget* parent = nullptr);
    AnchoredMenuButton* button() const { return button_; }
    QList<ContextMenuItem> entries();

private:
    void open(QWidget* page, const QString& title);

    PlusActionsOpeners openers_;
    AnchoredMenuButton* button_;
};
