#pragma once
// Loads the app library from beside the executable and starts it inside the main window.

#include "app/app_entry.h"

#include <QString>
#include <QStringList>

#include <functional>

class AppLibrary {
public:
    // Loads and starts the app; false (with a line on stderr) when that fails.
    bool start(BinaryMessenger* messenger, QWidget* content, const QString& serviceOrigin,
               const QStringList& arguments);

    // Asks the app to run its exit steps; `done` runs once they finished.
    void requestExit(std::function<void()> done);

private:
    HalvornApp app_{};
    QList<QByteArray> argumentBytes_;
    QList<const char*> argv_;
    QByteArray origin_;
};

// HALVORN_SERVICE_ORIGIN from the environment, else the origin configured at build time.
QString configuredServiceOrigin();
