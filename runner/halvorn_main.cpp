#include "runner/halvorn_main.h"

#include "platform/channels/binary_messenger.h"
#include "platform/process/termination_signals.h"
#include "runner/app_host/app_library.h"
#include "runner/channels/channel_host.h"
#include "runner/quit/quit_sequence.h"
#include "runner/quit/relaunch.h"
#include "runner/reaper/child_reaper.h"
#include "runner/start/command_line.h"
#include "runner/start/process_identity.h"
#include "runner/start/single_instance.h"
#include "runner/start/temp_directory.h"
#include "runner/tray/tray_icon.h"
#include "runner/tray/unread_badge.h"
#include "runner/web_windows/web_windows.h"
#include "runner/window/runner_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QStringList argumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) args.append(QFile::decodeName(argv[i]));
    return args;
}

[[noreturn]] void terminateProcess(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

// The event loop is ending another way (a quit() from elsewhere, the session manager's end):
// the same bounded steps still run, on an event loop of their own.
void runQuitToEnd(QuitSequence& quit)
{
    quit.run();
    QEventLoop loop;
    while (!quit.finished()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int runHalvorn(int argc, char** argv)
{
    overrideTempDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));

    const QStringList arguments = argumentsOf(argc, argv);
    const RunnerCommandLine line = parseCommandLine(arguments);

    // A running instance takes the link without this process taking the lock.
    const QString key = SingleInstance::defaultKey();
    if (forwardDeepLink(key, line.deepLink)) return 0;
    SingleInstance instance(key);
    if (!instance.tryLock()) {
        handOverToRunning(key, line);
        return 0;
    }

    ChildReaper& reaper = ChildReaper::instance();

    // Chromium's sandbox cannot start as root. The web engine's GL share context is made when
    // its plug-in loads, not here: made at start, it loads the GL driver for the first window.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication qapp(argc, argv);
    applyProcessIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(drawAppIcon());
    // Matches the desktop entry, so the desktop and the launcher badge find this program.
    QGuiApplication::setDesktopFileName(QStringLiteral("halvorn"));
    reaper.reapExitedChildren();

    RunnerWindow window(PlacementStore(), line.startHidden);
    auto tray = std::make_unique<TrayIcon>(&window);
    tray->install();
    ChannelLink link;
    ChannelHost host(link.runner(), window, tray.get(), reaper);
    WebWindows webWindows(link.runner());
    host.serveWebWindows(webWindows);
    AppLibrary app;
    // Found now: an installed update moves the running copy aside before the restart.
    const QString program = QCoreApplication::applicationFilePath();
    std::unique_ptr<Relaunch> relaunch;

    QuitSequence quit({
        .savePlacement = [&window] { window.savePlacement(); },
        .removeTray =
            [&tray, &window, &host] {
                // The app's exit steps may still send tray calls, and this may run inside the
                // tray's own menu action.
                host.detachTray();
                TrayIcon::retire(std::move(tray));
                window.hide();
            },
        .requestAppExit = [&app](std::function<void()> done) { app.requestExit(std::move(done)); },
        .killChildren = [&reaper] { reaper.killAll(); },
        .terminate =
            [&relaunch](int code) {
                if (relaunch && relaunch->armed() && !relaunch->startWatcherIfArmed(QCoreApplication::applicationPid()))
                    std::fprintf(stderr, "[runner] cannot start the new version\n");
                terminateProcess(code);
            },
    });
    relaunch = std::make_unique<Relaunch>(link.runner(), program, arguments.mid(1), [&quit] { quit.run(); });
    window.setTrayShown([&tray] { return tray && tray->iconAdded(); });
    window.setQuitHandler([&quit] { quit.run(); });
    tray->setQuitCallback([&quit] { quit.run(); });
    onTerminationSignal([&quit] { quit.run(); });
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, [&quit] { runQuitToEnd(quit); });

    window.applyLoginMode();
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, [&window] { window.showMainWindow(); });
    QObject::connect(&instance, &SingleInstance::linkReceived, &window, [&window, &host](const QString& url) {
        host.deliverLink(url);
        window.showMainWindow();
    });
    if (!instance.listen()) std::fprintf(stderr, "[runner] cannot open the single-instance socket\n");

    if (!app.start(&link.app(), window.content(), configuredServiceOrigin(), line.appArguments)) return 1;
    if (!line.startHidden) window.show();
    return QApplication::exec();
}
