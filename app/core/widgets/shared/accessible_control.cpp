#include "app/core/widgets/shared/accessible_control.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

class AccessibleControlHandle final : public QObject {
public:
    AccessibleControlHandle(QWidget* control, AccessibleControlOptions options) : QObject(control), options(std::move(options))
    {
        if (this->options.keys) control->installEventFilter(this);
    }

    void press() const
    {
        // The press may rebuild what holds the control, this handle with it.
        if (std::function<void()> run = options.press) run();
    }

    AccessibleControlOptions options;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || watched != parent() || !options.press) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        if (key->key() != Qt::Key_Space && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->isAutoRepeat()) return true;
        press();
        return true;
    }
};

AccessibleControlHandle* handleOf(QObject* object)
{
    for (QObject* child : object->children())
        if (auto* handle = dynamic_cast<AccessibleControlHandle*>(child)) return handle;
    return nullptr;
}

class AccessibleControlInterface final : public QAccessibleWidget {
public:
    AccessibleControlInterface(QWidget* control, AccessibleControlHandle* handle)
        : QAccessibleWidget(control, handle->options.role), handle_(handle)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            return own.isEmpty() ? widget()->toolTip() : own;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (handle_ && handle_->options.selected) {
            const bool on = handle_->options.selected();
            if (role() == QAccessible::CheckBox || role() == QAccessible::RadioButton) {
                s.checkable = true;
                s.checked = on;
            } else {
                s.selectable = true;
                s.selected = on;
            }
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (handle_ && handle_->options.press && widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction() && handle_ && widget()->isEnabled()) {
            handle_->press();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction() && handle_ && handle_->options.keys) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QPointer<AccessibleControlHandle> handle_;
};

constexpr const char* kFrameProperty = "halvornAccessibleFrame";

class AccessibleFrameInterface final : public QAccessibleWidget {
public:
    explicit AccessibleFrameInterface(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
    QString text(QAccessible::Text t) const override
    {
        const QString own = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !own.isEmpty()) return own;
        return QGuiApplication::applicationDisplayName();
    }
};

class FocusOnShow final : public QObject {
public:
    FocusOnShow(QWidget* page, std::function<QWidget*()> target) : QObject(page), target_(std::move(target)) { page->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, [this] { take(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void take()
    {
        auto* page = static_cast<QWidget*>(parent());
        QWidget* top = page->window();
        if (!page->isVisible()) return;
        if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == top && focus->isVisible()) return;
        if (QWidget* active = QApplication::activeWindow(); active && active != top) return;
        top->activateWindow();
        if (QWidget* target = target_ ? target_() : nullptr; target && target->isVisible()) target->setFocus(Qt::ActiveWindowFocusReason);
        else page->nextInFocusChain()->setFocus(Qt::TabFocusReason);
    }

    std::function<QWidget*()> target_;
};

QAccessibleInterface* controlFactory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    if (object->property(kFrameProperty).toBool()) return new AccessibleFrameInterface(static_cast<QWidget*>(object));
    AccessibleControlHandle* handle = handleOf(object);
    return handle ? new AccessibleControlInterface(static_cast<QWidget*>(object), handle) : nullptr;
}

void installControlFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(controlFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

void makeAccessibleControl(QWidget* control, AccessibleControlOptions options)
{
    installControlFactory();
    // Tab reaches it; a click does not take the focus from where the user types.
    if (options.keys) control->setFocusPolicy(Qt::TabFocus);
    const QString name = options.name;
    delete handleOf(control);
    new AccessibleControlHandle(control, std::move(options));
    // An interface made before the handle (by an earlier change of name) would keep the
    // generic role: drop it, so the next query makes ours.
    if (QAccessible::isActive())
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(control); made && !dynamic_cast<AccessibleControlInterface*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    if (!name.isEmpty()) control->setAccessibleName(name);
}

void makeAccessibleFrame(QWidget* window)
{
    installControlFactory();
    if (!window || window->property(kFrameProperty).toBool()) return;
    window->setProperty(kFrameProperty, true);
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window); made && !dynamic_cast<AccessibleFrameInterface*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void takeFocusWhenShown(QWidget* page, std::function<QWidget*()> target)
{
    new FocusOnShow(page, std::move(target));
}
