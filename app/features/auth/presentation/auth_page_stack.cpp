/*
 * Keeps the pages in a stacked widget whose last index is the top: a push appends and shows, a pop
 * drops the last page and gives the focus back to the one beneath.
 */
#include "app/features/auth/presentation/auth_page_stack.h"

AuthPageStack::AuthPageStack(QWidget* root, QWidget* parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("authPageStack"));
    addWidget(root);
}

void AuthPageStack::push(QWidget* page)
{
    addWidget(page);
    setCurrentWidget(page);
}

bool AuthPageStack::pop()
{
    if (!canPop()) return false;
    QWidget* page = top();
    removeWidget(page);
    // removeWidget does not delete the page. Deletion waits for the event loop, so a handler of
    // this page that led here can still finish.
    page->deleteLater();
    setCurrentIndex(count() - 1);
    if (QWidget* shown = currentWidget()) {
        // Back to the page's own field, as it had it.
        if (QWidget* focus = shown->focusWidget()) focus->setFocus();
        else shown->setFocus();
    }
    return true;
}

AuthPageStack* AuthPageStack::nearest(const QWidget* widget)
{
    // Starts at the parent, so a stack passed in finds the one around it, not itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* stack = qobject_cast<AuthPageStack*>(w)) return stack;
    return nullptr;
}

bool isInlineAuthError(std::optional<int64_t> code)
{
    if (!code) return false;
    switch (*code) {
    case 10010:
    case 10012:
    case 10013:
    case 10014:
    case 10020:
    case 10023: return true;
    default: return false;
    }
}
