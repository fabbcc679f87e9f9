/*
 * Resolves the app library's entry function, hands it a HalvornHost describing the runner and
 * keeps the HalvornApp it fills in. The byte arrays behind the host's strings are members, so
 * those pointers stay valid while the AppLibrary lives. requestExit() later goes through the
 * callback stored at start.
 */
#include "runner/app_host/app_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <cstdio>
#include <memory>

#ifndef HALVORN_BUILD_SERVICE_ORIGIN
#define HALVORN_BUILD_SERVICE_ORIGIN ""
#endif

QString configuredServiceOrigin()
{
    const QString fromEnv = qEnvironmentVariable("HALVORN_SERVICE_ORIGIN");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QString::fromUtf8(HALVORN_BUILD_SERVICE_ORIGIN);
}

bool AppLibrary::start(BinaryMessenger* messenger, QWidget* content, const QString& serviceOrigin,
                       const QStringList& arguments)
{
    // Destroying this local QLibrary does not unload the library, so the app's code stays mapped
    // after start() returns.
    QLibrary lib(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("halvorn_app")));
    auto entry = reinterpret_cast<HalvornAppEntry>(lib.resolve(HALVORN_APP_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "[runner] cannot load the app library: %s\n", qPrintable(lib.errorString()));
        return false;
    }
    for (const QString& arg : arguments) argumentBytes_.append(arg.toUtf8());
    for (const QByteArray& bytes : argumentBytes_) argv_.append(bytes.constData());
    // The closing null is not counted in argc: two arguments give argc 2 and three entries in
    // argv_.
    argv_.append(nullptr);
    origin_ = serviceOrigin.toUtf8();

    HalvornHost host{};
    host.abi = HALVORN_APP_ABI;
    host.messenger = messenger;
    host.content = content;
    host.serviceOrigin = origin_.constData();
    host.argc = static_cast<int>(argumentBytes_.size());
    host.argv = argv_.constData();
    if (entry(&host, &app_) != HALVORN_APP_ABI) {
        std::fprintf(stderr, "[runner] the app library was built for another runner\n");
        return false;
    }
    return true;
}

void AppLibrary::requestExit(std::function<void()> done)
{
    // An app that set no exit callback, or was never started, has nothing to wait for.
    if (!app_.exitRequested) {
        done();
        return;
    }
    // The app's callback takes a plain function and a context pointer, so the std::function moves
    // to the heap. The lambda frees it after running it, so the app must call back exactly once.
    auto* context = new std::function<void()>(std::move(done));
    app_.exitRequested(
        [](void* c) {
            std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(c));
            (*callback)();
        },
        context);
}
