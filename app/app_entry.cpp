/*
 * Takes the host's pointers at the C boundary, copies the service origin and the start link into
 * file globals, and starts the application root as a detached coroutine. The globals are filled
 * before startApp is called, because it builds its options from them. The exit callback goes the
 * other way: the host gets a function pointer that wraps its done and context into one callable.
 */
#include "app/app_entry.h"

#include "app/core/platform_channels/exit_request.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/root/app_root.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace {

QString serviceOrigin;
QUrl startLink;

// The application lives until the process ends.
std::unique_ptr<AppRoot> application;

// The link the process was started with: the first argument of the application's scheme.
QUrl startDeepLink(int argc, const char* const* argv)
{
    for (int i = 0; i < argc && argv; ++i) {
        const QString arg = QString::fromUtf8(argv[i] ? argv[i] : "");
        if (arg.startsWith(QStringLiteral("halvorn:"), Qt::CaseInsensitive)) return QUrl(arg);
    }
    return {};
}

Task<void> startApp(QPointer<QWidget> content)
{
    const AppRootOptions options{.serviceOrigin = serviceOrigin, .startLink = startLink};
    application = co_await AppRoot::start(options, content);
}

void exitRequested(void (*done)(void*), void* context)
{
    runExitRequest([done, context] { done(context); });
}

} // namespace

QString halvornServiceOrigin()
{
    return serviceOrigin;
}

extern "C" __attribute__((visibility("default"))) int halvorn_app_entry(const HalvornHost* host, HalvornApp* app)
{
    // An ABI mismatch returns 0 before any other host field is read, since the struct layout may
    // differ.
    if (!host || !app || host->abi != HALVORN_APP_ABI) return 0;
    setRunnerMessenger(host->messenger);
    serviceOrigin = QString::fromUtf8(host->serviceOrigin ? host->serviceOrigin : "");
    startLink = startDeepLink(host->argc, host->argv);
    app->exitRequested = &exitRequested;
    fireAndForget("app.start", startApp(QPointer<QWidget>(host->content)));
    return HALVORN_APP_ABI;
}
