#pragma once
// A long-lived child spoken to in lines of JSON on standard input and output (the app servers
// of the coding agents): started without a shell as the leader of its own process group,
// handed to the reaper, its output read as UTF-8 lines, its exit reported, and killed with
// its whole group.

#include "platform/async/task.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

class JsonLineChild {
public:
    struct Options {
        QString program;
        QStringList arguments;
        QString workdir;
        QProcessEnvironment environment;
    };

    JsonLineChild();
    ~JsonLineChild();
    JsonLineChild(const JsonLineChild&) = delete;
    JsonLineChild& operator=(const JsonLineChild&) = delete;

    // Each standard output line, without its line break.
    std::function<void(const QString& line)> onLine;
    std::function<void(const QString& line)> onErrorLine;
    // The exit code, minus the signal when a signal ended it; called once.
    std::function<void(int exitCode)> onExit;

    // None when running, else the start error.
    Task<std::optional<QString>> start(Options options);
    bool running() const;
    qint64 processId() const;
    // The line and a line feed; false when the child is gone or the write failed.
    bool writeLine(const QByteArray& line);
    void closeInput();
    // SIGKILL to the child's process group; nothing when it is gone.
    void kill();

private:
    struct State;
    std::shared_ptr<State> state_;
};
