#pragma once
// What a benchmark needs to drive the application's tasks: a Qt application object for
// sockets and timers, and a blocking wait on a task inside a nested event loop.
//
//   benchsupport::ensureApp();
//   auto rows = benchsupport::wait(repo.page(chatId, 50));
//   benchsupport::spinUntil([&] { return received == n; });
//   const double busy = benchsupport::cpuMsPerSecondRunning(2000);

#include "platform/async/task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/resource.h>

namespace benchsupport {

// A smoke run (ctest sets HALVORN_BENCH_SMOKE) only shows that the program works; a tenth of the
// work keeps a busy machine from stretching a run past the realtime link's heartbeat.
inline int workload(int full)
{
    return qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? std::max(1, full / 10) : full;
}

// Scenes kept until the process ends never run their destructors, so their temporary folders
// would stay behind after every run; these go when the process exits.
inline std::vector<std::string>& foldersRemovedAtExit()
{
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

inline void removeAtExit(const QString& folder)
{
    static const bool registered = std::atexit([] {
        std::error_code ignored;
        for (const std::string& f : foldersRemovedAtExit()) std::filesystem::remove_all(f, ignored);
    }) == 0;
    (void)registered;
    foldersRemovedAtExit().push_back(folder.toStdString());
}

// A scene built once and kept until the process ends (Qt's own statics go first at exit); the
// folders it names in folders() are removed then.
template <typename Scene>
Scene& sceneKeptUntilExit()
{
    static Scene* scene = [] {
        auto* made = new Scene;
        for (const QString& folder : made->folders()) removeAtExit(folder);
        return made;
    }();
    return *scene;
}

inline void ensureApp()
{
    static int argc = 1;
    static char name[] = "halvorn_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Runs the event loop until done() holds; gives up after guardMs and returns done(). Waits
// for events instead of polling, so the wait costs no processor time of its own.
template <typename Pred> bool spinUntil(Pred done, int guardMs = 60'000)
{
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { expired = true; });
    guard.start(guardMs);
    QEventLoop loop;
    while (!done() && !expired) loop.processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Processor milliseconds of the process (user and system) per wall second while the event loop
// runs for windowMs; the loop sleeps between events, so only the work of what is shown counts.
inline double cpuMsPerSecondRunning(int windowMs)
{
    const auto cpuMs = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    };
    QElapsedTimer wall;
    const double before = cpuMs();
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(windowMs, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuMs() - before) * 1000.0 / double(wall.elapsed());
}

// Runs the task to completion and returns its value, rethrowing its exception.
template <typename T> T wait(Task<T>&& task, int guardMs = 60'000)
{
    ensureApp();
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Slot> value;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&]() -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                value.emplace(true);
            } else {
                value.emplace(co_await task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = wrapper();
    if (!spinUntil([&] { return done; }, guardMs)) throw std::runtime_error("benchmark task did not finish");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

} // namespace benchsupport
