#pragma once
// The gallery's window: a light/dark switch, one page per kit area, and a report line on
// standard output for every control it exercises ("[gallery] event ...") so that a test can
// follow what happened, and the places of named controls ("[gallery] at ...").

#include "app/core/shell/app_palette_context.h"

#include <QStringList>

class QScrollArea;
class QListWidget;

class GalleryWindow : public ThemeScope {
    Q_OBJECT
public:
    explicit GalleryWindow(QWidget* parent = nullptr);

    void setDark(bool dark);
    bool dark() const { return dark_; }
    // Prints the window-relative centre of every control named "gallery.*".
    void reportPlaces() const;

    static void report(const QString& line);

private:
    void showPage(int index);

    bool dark_ = false;
    int page_ = 0;
    QListWidget* pages_;
    QScrollArea* scroll_;
};
