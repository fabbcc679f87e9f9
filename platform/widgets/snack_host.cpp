/*
 * Shows one transient bar at a time along the bottom edge of a page. The host is a child of the
 * page and is recorded in a property on it, which is how code deeper in the widget tree finds the
 * nearest host by walking up its parents. Showing a bar replaces the current one and starts a
 * timer that hides it.
 */
#include "platform/widgets/snack_host.h"

#include <QEvent>

namespace {
constexpr const char* kHostProperty = "halvornSnackHost";
}

SnackHost::SnackHost(QWidget* page) : QObject(page), page_(page)
{
    page->setProperty(kHostProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    page->installEventFilter(this);
}

SnackHost* SnackHost::install(QWidget* page)
{
    if (auto* existing = qobject_cast<SnackHost*>(page->property(kHostProperty).value<QObject*>())) return existing;
    return new SnackHost(page);
}

SnackHost* SnackHost::nearest(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<SnackHost*>(w->property(kHostProperty).value<QObject*>())) return host;
    }
    return nullptr;
}

void SnackHost::show(QWidget* bar, int durationMs)
{
    // Also cancels the previous bar's timer, which would otherwise cut the new bar short.
    hide();
    current_ = bar;
    bar->setParent(page_);
    place();
    bar->raise();
    bar->show();
    // The host owns the handle, so destroying the host cancels the pending call on it.
    timer_ = Clock::current().schedule(durationMs, [this] { hide(); });
    emit shown(bar);
}

void SnackHost::hide()
{
    timer_.cancel();
    if (current_) {
        current_->hide();
        current_->deleteLater();
        current_ = nullptr;
    }
}

bool SnackHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_ && event->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, event);
}

void SnackHost::place()
{
    if (!current_) return;
    const int w = page_->width();
    // A wrapping bar gets the height its text needs at the full page width.
    const int h = current_->hasHeightForWidth() ? current_->heightForWidth(w) : current_->sizeHint().height();
    current_->setGeometry(0, page_->height() - h, w, h);
}
