#pragma once
// Starting the program again after an installed update: the app asks on the update channel,
// the quit sequence runs, and just before the process ends a detached watcher is started that
// waits until this process is gone (so the single-instance lock is free) and then starts the
// program with the arguments this process was started with.

#include "platform/channels/method_channel.h"

#include <QString>
#include <QStringList>

#include <functional>

class Relaunch {
public:
    // program: the executable as found at start (the update may move the running copy aside).
    Relaunch(BinaryMessenger& messenger, QString program, QStringList arguments, std::function<void()> quit);
    ~Relaunch();

    bool armed() const { return armed_; }
    // Starts the watcher when armed; false when it could not be started.
    bool startWatcherIfArmed(qint64 pid) const;

    // The watcher's command line (for the tests): /bin/sh waiting for pid, then the program.
    static QStringList watcherArguments(qint64 pid, const QString& program, const QStringList& arguments);

private:
    MethodChannel channel_;
    QString program_;
    QStringList arguments_;
    bool armed_ = false;
};
