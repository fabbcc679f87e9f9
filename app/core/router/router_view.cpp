/*
 * Keeps one widget on screen for the router's current entry and swaps it when that entry changes.
 * RoutePages holds the registered factories; RouterView::sync asks buildPage for a widget, which
 * looks up the page by pattern, installs its snack host and has RoutePages::frame put the shell
 * around it. Factories must be registered before the view is built, since the view keeps its own
 * RoutePages.
 */
#include "app/core/router/router_view.h"

#include "app/core/router/route_error_page.h"
#include "app/core/router/stand_in_page.h"
#include "platform/widgets/snack_host.h"

#include <QStackedLayout>

RoutePages& RoutePages::page(const QString& pattern, PageFactory factory)
{
    pages_.insert(pattern, std::move(factory));
    return *this;
}

RoutePages& RoutePages::shell(const QString& name, ShellFactory factory)
{
    shells_.insert(name, std::move(factory));
    return *this;
}

RoutePages& RoutePages::wrapShell(const QString& name, ShellFactory wrapper)
{
    wrappers_[name].append(std::move(wrapper));
    return *this;
}

QWidget* RoutePages::frame(const QString& name, QWidget* child, const RouteState& state, AppRouter& router) const
{
    const ShellFactory factory = shells_.value(name);
    QWidget* framed = factory ? factory(child, state, router) : child;
    // With wrappers A then B registered the result is B(A(frame)); a name without a shell factory
    // starts from the bare child.
    for (const ShellFactory& wrap : wrappers_.value(name)) framed = wrap(framed, state, router);
    return framed;
}

RouterView::RouterView(std::shared_ptr<AppRouter> router, RoutePages pages, QWidget* parent)
    : QWidget(parent), router_(std::move(router)), pages_(std::move(pages)), stack_(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("routerView"));
    stack_->setContentsMargins(0, 0, 0, 0);
    router_->setWindowWidth([this] {
        const QWidget* top = window();
        return top ? static_cast<double>(top->width()) : 0.0;
    });
    connect(router_.get(), &AppRouter::changed, this, &RouterView::sync);
    sync();
}

QWidget* RouterView::buildPage(const RouterCore::Entry& entry)
{
    if (entry.isError()) return new RouteErrorPage(*router_);
    const RouteState& state = entry.state;
    RoutePages::PageFactory factory = pages_.pageFor(state.pattern);
    QWidget* page = factory ? factory(state, *router_) : new StandInPage(state.path);
    // Every page shows its own snacks.
    SnackHost::install(page);
    page_ = page;
    if (state.shell.isEmpty()) return page;
    return pages_.frame(state.shell, page, state, *router_);
}

void RouterView::sync()
{
    const RouterCore::Entry& entry = router_->current();
    // Same location, same page: a refresh that settled where it was keeps the page's state.
    if (shown_ && entry.state.location == shownLocation_ && entry.isError() == shownError_) return;
    QWidget* next = buildPage(entry);
    // buildPage returns early for an error and leaves page_ alone, so it is set here.
    if (entry.isError()) page_ = next;
    next->setParent(this);
    stack_->addWidget(next);
    stack_->setCurrentWidget(next);
    // The old page goes after the new one is current, and by deleteLater, because the change may
    // stem from a signal of one of its own buttons.
    if (shown_) {
        stack_->removeWidget(shown_);
        shown_->hide();
        shown_->deleteLater();
    }
    shown_ = next;
    shownLocation_ = entry.state.location;
    shownError_ = entry.isError();
}
