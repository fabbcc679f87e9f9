/*
 * Carries SIGTERM and SIGHUP from the signal handler into the Qt event loop through a socket pair,
 * so the callback runs as ordinary code.
 */
#include "platform/process/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed; write() is one of them.
void writeSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[0], &byte, 1);
}

} // namespace

void onTerminationSignal(std::function<void()> handler)
{
    // The first handler stays; later calls change nothing.
    if (signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    // The application owns it, so it goes (with the handler it holds) when the application does.
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler = std::move(handler)] {
        // Signals that pile up before the loop gets here are read together and cause one call.
        char buffer[16];
        [[maybe_unused]] ssize_t n = ::read(signalPipe[1], buffer, sizeof buffer);
        handler();
    });
    // Installed last, so the descriptors exist before a signal can use them.
    struct sigaction action {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
