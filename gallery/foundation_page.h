#pragma once
// The gallery's "Foundation" page: buttons, notices, dialogs, pointer surfaces, copying,
// status views and the small choice controls, each in its states.

#include <QWidget>

class GalleryWindow;

class FoundationPage : public QWidget {
    Q_OBJECT
public:
    explicit FoundationPage(GalleryWindow* window);

private:
    QWidget* buttons();
    QWidget* notices();
    QWidget* dialogs();
    QWidget* surfaces();
    QWidget* copying();
    QWidget* status();
    QWidget* controls();

    GalleryWindow* window_;
};
