#pragma once
// The application as the process runs it: the root provider scope with every binding, what
// runs for the whole process besides the screens (local agents, the machine channel, the
// mini-app entries), and, inside the host's content widget, the root widget with the
// application's route pages and its desktop shortcuts. The app library's entry starts one for
// the process; tests start the same one.
//
//   std::unique_ptr<AppRoot> app = co_await AppRoot::start({.serviceOrigin = origin}, content);
//   app->scope().read(authProvider);

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <vector>

class RoutePages;
class SystemBrightnessWatcher;
class TolvekApp;

struct AppRootOptions {
    // The chat service's origin; empty: the build's own.
    QString serviceOrigin;
    // The link the process was started with; opened after the first frame.
    QUrl startLink;
};

class AppRoot {
public:
    // Without a content widget only the scope and its services start.
    static Task<std::unique_ptr<AppRoot>> start(AppRootOptions options, QPointer<QWidget> content);
    ~AppRoot();
    AppRoot(const AppRoot&) = delete;
    AppRoot& operator=(const AppRoot&) = delete;

    ProviderContainer& scope() const { return *scope_; }
    // The root widget, or null without a content widget.
    TolvekApp* rootWidget() const;

private:
    explicit AppRoot(AppRootOptions options);
    std::vector<ProviderOverride> overrides(std::vector<ProviderOverride> seeded);
    void startServices();
    void showIn(QWidget* content);

    AppRootOptions options_;
    // Shared with the bindings that open windows over the root widget.
    std::shared_ptr<QPointer<TolvekApp>> root_ = std::make_shared<QPointer<TolvekApp>>();
    std::unique_ptr<ProviderContainer> scope_;
    std::vector<ProviderSubscription> services_;
    ProviderSubscription stickerPrompt_;
    std::unique_ptr<SystemBrightnessWatcher> brightness_;
    TimerHandle startLinkTimer_;
};

// The application's route pages over a scope, as the root widget shows them.
RoutePages appRoutePages(ProviderContainer& scope);
