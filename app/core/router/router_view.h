#pragma once
// Shows the router's current location: one page widget per settled location, built by the
// page factory registered for its pattern, inside the frame of its shell route when it has
// one. A location without a page factory shows a stand-in with its path; the error state
// shows RouteErrorPage.
//
//   RoutePages pages;
//   pages.page("/welcome", [](const RouteState&, AppRouter&) { return new WelcomePage; });
//   pages.shell("main", [](QWidget* child, AppRouter&) { return new MainShell(child); });
//   pages.wrapShell("main", [](QWidget* framed, const RouteState&, AppRouter&) { return new Watcher(framed); });
//   auto* view = new RouterView(router, std::move(pages), parent);

#include "app/core/router/app_router.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedLayout;

class RoutePages {
public:
    using PageFactory = std::function<QWidget*(const RouteState& state, AppRouter& router)>;
    // Wraps a shell route's child page; the frame takes ownership of the child.
    using ShellFactory = std::function<QWidget*(QWidget* child, const RouteState& state, AppRouter& router)>;

    RoutePages& page(const QString& pattern, PageFactory factory);
    RoutePages& shell(const QString& name, ShellFactory factory);
    // Puts a widget around the shell's frame (whichever factory makes it, registered before or
    // after); wrappers go on in the order they were added, the last outermost.
    RoutePages& wrapShell(const QString& name, ShellFactory wrapper);

    PageFactory pageFor(const QString& pattern) const { return pages_.value(pattern); }
    ShellFactory shellFor(const QString& name) const { return shells_.value(name); }
    // The shell's frame around the child with every wrapper; the child itself without either.
    QWidget* frame(const QString& name, QWidget* child, const RouteState& state, AppRouter& router) const;

private:
    QHash<QString, PageFactory> pages_;
    QHash<QString, ShellFactory> shells_;
    QHash<QString, QList<ShellFactory>> wrappers_;
};

class RouterView : public QWidget {
    Q_OBJECT
public:
    RouterView(std::shared_ptr<AppRouter> router, RoutePages pages, QWidget* parent = nullptr);

    AppRouter& router() const { return *router_; }
    // The page shown now (the shell frame's child when inside a shell).
    QWidget* currentPage() const { return page_; }

private:
    void sync();
    QWidget* buildPage(const RouterCore::Entry& entry);

    std::shared_ptr<AppRouter> router_;
    RoutePages pages_;
    QStackedLayout* stack_;
    QPointer<QWidget> shown_;
    QPointer<QWidget> page_;
    QString shownLocation_;
    bool shownError_ = false;
};
