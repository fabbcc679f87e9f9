// The widget kit's gallery: every control of the kit in its states, in both palettes.
#include "gallery/gallery_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("halvorn-gallery");
    GalleryWindow window;
    window.resize(1600, 975);
    window.move(0, 0);
    window.show();
    return app.exec();
}
