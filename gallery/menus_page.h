#pragma once
// The gallery's "Menus & sheets" page: sheets of each size with an inner page, a menu with every
// item kind, the action sheet and the adaptive menu, headers and app bars, the search pills and
// the plus menu.

#include <QWidget>

class GalleryWindow;

class MenusPage : public QWidget {
    Q_OBJECT
public:
    explicit MenusPage(GalleryWindow* window);

private:
    QWidget* sheets();
    QWidget* menus();
    QWidget* headers();
    QWidget* search();
    void openMenu(QWidget* from);
    void reportOpenMenu();

    GalleryWindow* window_;
};
