#pragma once
// The gallery's "Menus & sheets" page: sheets of each size with an inner page, a menu with every
// item kind, the action sheet and the adaptive menu, headers and app bars, the search pills and
// the plus menu, and a settings panel with every row kind.

#include <QWidget>

#include <functional>

class GalleryWindow;

class MenusPage : public QWidget {
    Q_OBJECT
public:
    explicit MenusPage(GalleryWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* sheets();
    QWidget* menus();
    QWidget* headers();
    QWidget* search();
    QWidget* configForm();
    QWidget* panel();
    QWidget* rows();
    void rebuildPanel();
    void openMenu(QWidget* from);
    void reportOpenMenu();

    GalleryWindow* window_;
    QWidget* panelHost_ = nullptr;
    QString effort_ = "high";
    bool heartbeat_ = true;
    bool muted_ = false;
    std::function<void()> muteChanged_;
};
