// Halvorn: starts the process, loads the app library from beside the executable and shows the
// main window at its login size.
#include "app/app_entry.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QWidget>

#include <cstdio>

namespace {

bool loadApp()
{
    QLibrary lib(QDir(QCoreApplication::applicationDirPath()).filePath("halvorn_app"));
    auto entry = reinterpret_cast<HalvornAppEntry>(lib.resolve(HALVORN_APP_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "[runner] cannot load the app library: %s\n", qPrintable(lib.errorString()));
        return false;
    }
    if (entry() != HALVORN_APP_ABI) {
        std::fprintf(stderr, "[runner] the app library was built for another runner\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Halvorn");
    if (!loadApp()) return 1;

    QWidget window;
    window.setWindowTitle("Halvorn");
    window.setGeometry(10, 10, 400, 560);
    window.show();
    return QApplication::exec();
}
