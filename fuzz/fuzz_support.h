#pragma once
// What the targets that read files share: a Qt application and a private folder for the run,
// the input written as a file in it, and an asynchronous reader run to its end in a local
// event loop, as the program's loop would run it (its failure is its answer to a bad input).

#include "platform/async/task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace fuzzing {

inline QTemporaryDir& startInFolder(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    if (!dir.isValid()) std::abort();
    return dir;
}

// The path of the file that now holds the input.
inline QString writeInput(const QTemporaryDir& dir, const QString& name, const uint8_t* data, size_t size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}

template <typename T> Task<void> settle(Task<T> task, bool& done, QEventLoop& loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done = true;
    loop.quit();
}

template <typename T> void runToEnd(Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    Task<void> running = settle(std::move(task), done, loop);
    if (!done) loop.exec();
}

} // namespace fuzzing
