/*
 * Gives plain widgets a role, a name and a press action for assistive technology, and moves
 * keyboard focus into a page once it is shown. The public functions mark a widget, with a child
 * handle object or a dynamic property, and install one accessibility factory that reads those
 * marks to pick the interface class. The mark has to be in place before Qt asks for the interface;
 * one that was built earlier is dropped so that the next query goes through the factory again.
 * Interfaces look their data up at each query, so a replaced handle or a changed label text shows
 * without rebuilding them.
 */
#include "app/core/widgets/shared/accessible_control.h"

#include "app/l10n/app_localizations.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QPointer>
#include <QWidget>

namespace {

// Carries the options of one control as its child, so it dies with the control. It also serves as
// the key filter, which makes a key press and an assistive press run the same callback.
class AccessibleControlHandle final : public QObject {
public:
    AccessibleControlHandle(QWidget* control, AccessibleControlOptions options) : QObject(control), options(std::move(options))
    {
        // The parameter of the same name has been moved from by now, so the check must go through
        // the member.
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
        // Returning false lets the key travel on to the control, as happens for every key when
        // there is no press callback.
        if (event->type() != QEvent::KeyPress || watched != parent() || !options.press) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter arrives with KeypadModifier set, so that bit is masked out;
        // Ctrl+Space or Shift+Return leaves another bit and is not a press.
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        if (key->key() != Qt::Key_Space && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // A held key presses once: its repeats are swallowed here, so they reach neither press()
        // nor the control.
        if (key->isAutoRepeat()) return true;
        press();
        return true;
    }
};

// Searches direct children only and returns the first handle, or null for an unmarked object. The
// handle class has no Q_OBJECT, hence dynamic_cast instead of qobject_cast.
AccessibleControlHandle* handleOf(QObject* object)
{
    for (QObject* child : object->children())
        if (auto* handle = dynamic_cast<AccessibleControlHandle*>(child)) return handle;
    return nullptr;
}

// Follows the control's current handle: a later makeAccessibleControl (another role, name or
// press) replaces the handle and holds for an interface the bridge already has.
class AccessibleControlInterface final : public QAccessibleWidget {
public:
    explicit AccessibleControlInterface(QWidget* control) : QAccessibleWidget(control, QAccessible::Button) {}

    QAccessible::Role role() const override
    {
        const AccessibleControlHandle* h = handle();
        return h ? h->options.role : QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // The tool tip stands in as the name of a control that was given none, such as a
            // button with only an icon.
            const QString own = widget()->accessibleName();
            return own.isEmpty() ? widget()->toolTip() : own;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const AccessibleControlHandle* h = handle();
        // The callback is asked at each query, so the state is current. With a true result, a
        // CheckBox or RadioButton reports checkable and checked, while another role, such as a
        // tab, reports selectable and selected. Without a callback neither pair is set.
        if (h && h->options.selected) {
            const bool on = h->options.selected();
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
        const AccessibleControlHandle* h = handle();
        // A disabled control does not offer the action, and doAction() makes the same check, since
        // a client may still ask for an action it listed earlier.
        if (h && h->options.press && widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override
    {
        if (const AccessibleControlHandle* h = handle(); action == pressAction() && h && widget()->isEnabled()) {
            h->press();
            // Nothing of this object may be used after the press, which can destroy the control
            // and this interface with it.
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        const AccessibleControlHandle* h = handle();
        if (action == pressAction() && h && h->options.keys) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    // Looked up again only once the handle it knew is gone (the bridge asks many times a second).
    AccessibleControlHandle* handle() const
    {
        if (!handle_) handle_ = handleOf(widget());
        return handle_;
    }

    mutable QPointer<AccessibleControlHandle> handle_;
};

constexpr const char* kFrameProperty = "halvornAccessibleFrame";
constexpr const char* kLinksProperty = "halvornAccessibleLinks";

struct LabelLink {
    QString href;
    QString text;
};

// Lists the anchors of the label's source text in order; that position is the index by which links
// are known below. The inner markup is flattened, so <a href="x">Terms <b>now</b></a> gives href x
// and text "Terms now".
QList<LabelLink> linksOf(const QLabel* label)
{
    static const QRegularExpression anchor(QStringLiteral("<a\\s[^>]*href=['\"]([^'\"]*)['\"][^>]*>(.*?)</a>"),
                                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QList<LabelLink> links;
    for (auto it = anchor.globalMatch(label->text()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        links.append({m.captured(1), QTextDocumentFragment::fromHtml(m.captured(2)).toPlainText()});
    }
    return links;
}

// One link of a label, offered as a child without a QObject of its own. It keeps only the index
// and parses the label again at each query, so a changed text is followed; when the label is gone
// or has fewer links, link() is empty and isValid() turns false.
class LabelLinkInterface final : public AccessiblePressablePart {
public:
    LabelLinkInterface(QLabel* label, int index) : label_(label), index_(index) {}
    LabelLink link() const
    {
        const QList<LabelLink> links = label_ ? linksOf(label_) : QList<LabelLink>();
        return index_ < links.size() ? links.at(index_) : LabelLink{};
    }
    bool isValid() const override { return label_ && !link().href.isEmpty(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return label_ ? label_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(label_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Link; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? link().text : QString(); }
    // The area is that of the whole label, not of the link's own words.
    QRect rect() const override { return label_ ? QRect(label_->mapToGlobal(QPoint()), label_->size()) : QRect(); }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.linked = true;
        s.focusable = true;
        return s;
    }

protected:
    void press() override { emit label_->linkActivated(link().href); }

private:
    QPointer<QLabel> label_;
    int index_;
};

// Presents a label as static text with its links as children. The children are made on demand and
// kept by their registered id, so the same index returns the same interface while that lives.
class LinkedLabelInterface final : public QAccessibleWidget {
public:
    explicit LinkedLabelInterface(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    ~LinkedLabelInterface() override
    {
        // The link interfaces are registered by this one and have no object whose end would remove
        // them, so they are deleted here. An id whose interface is already gone is skipped.
        for (QAccessible::Id id : std::as_const(links_))
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) return labelShownText(label());
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return static_cast<int>(linksOf(label()).size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) return nullptr;
        // An id of 0 marks a place not filled yet. Asking an empty list for child 2 first pads it
        // to three entries and fills only the last; children 0 and 1 are made when they are asked
        // for.
        if (QAccessibleInterface* known = index < links_.size() ? QAccessible::accessibleInterface(links_.at(index)) : nullptr) return known;
        while (links_.size() <= index) links_.append(0);
        auto* made = new LabelLinkInterface(label(), index);
        links_[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < links_.size(); ++i)
            if (QAccessible::accessibleInterface(links_.at(i)) == child) return i;
        return -1;
    }

private:
    mutable QList<QAccessible::Id> links_;
};

// Lets a window without a title or name of its own be announced by the application's display name.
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

// Acts on the first Show only, whatever take() then decides. It is a child of the page, so it has
// to be created before that first show and goes away with the page.
class FocusOnShow final : public QObject {
public:
    FocusOnShow(QWidget* page, std::function<QWidget*()> target) : QObject(page), target_(std::move(target)) { page->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            // Queued, so that showing is finished before focus moves. With this object as context,
            // the call is dropped if the page is destroyed first.
            QMetaObject::invokeMethod(this, [this] { take(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void take()
    {
        auto* page = static_cast<QWidget*>(parent());
        QWidget* top = page->window();
        if (!page->isVisible()) return;
        // Another active window of the application keeps the focus; with no active window at all,
        // the page still sets the focus within its own window.
        if (QWidget* active = QApplication::activeWindow(); active && active != top) return;
        // A page inside this one showed first and took it.
        if (claimed() && page->isAncestorOf(claimed()) && claimed()->hasFocus()) return;
        // Only the focus inside the window: raising the window would take it from whatever the
        // user turned to meanwhile.
        QWidget* to = target_ ? target_() : nullptr;
        // The target is asked for only now, so it may be a widget created after the registration.
        // A missing or hidden one falls back to the first tab stop.
        if (!to || !to->isVisible()) to = firstTabStop(page);
        if (!to) return;
        to->setFocus(Qt::TabFocusReason);
        claimed() = to;
    }

    // The focus chain is a ring through the whole window, so widgets outside the page are passed
    // over and the walk ends when it is back at the page. The policy is tested as a bit:
    // StrongFocus contains TabFocus and counts, ClickFocus does not.
    static QWidget* firstTabStop(QWidget* page)
    {
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
            if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) return w;
        return nullptr;
    }

    // Shared by all pages: the widget that last received focus this way, or null once it is
    // destroyed.
    static QPointer<QWidget>& claimed()
    {
        static QPointer<QWidget> last;
        return last;
    }

    std::function<QWidget*()> target_;
    bool shown_ = false;
};

// The frame mark wins over the links mark, and that over a handle. Null for an unmarked object
// leaves it to the other factories.
QAccessibleInterface* controlFactory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    if (object->property(kFrameProperty).toBool()) return new AccessibleFrameInterface(static_cast<QWidget*>(object));
    if (object->property(kLinksProperty).toBool())
        if (auto* label = qobject_cast<QLabel*>(object)) return new LinkedLabelInterface(label);
    return handleOf(object) ? new AccessibleControlInterface(static_cast<QWidget*>(object)) : nullptr;
}

// An interface made before the widget was marked (by the generic factory) would keep its
// generic role: drop it, so the next query makes ours.
template <typename Ours> void dropInterfaceUnlessOurs(QWidget* widget)
{
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && !dynamic_cast<Ours*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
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
    // Copied before the options are moved into the handle.
    const QString name = options.name;
    // The old handle goes first: handleOf() would otherwise keep finding it, and its key filter
    // would still run the former press.
    delete handleOf(control);
    new AccessibleControlHandle(control, std::move(options));
    // One made before the handle, by an earlier change of name.
    if (QAccessible::isActive()) dropInterfaceUnlessOurs<AccessibleControlInterface>(control);
    // Set last, because a name change can make Qt query the interface, which by now finds the
    // handle. An empty name leaves the present one as it is.
    if (!name.isEmpty()) control->setAccessibleName(name);
}

void makeAccessibleFrame(QWidget* window)
{
    installControlFactory();
    if (!window || window->property(kFrameProperty).toBool()) return;
    window->setProperty(kFrameProperty, true);
    dropInterfaceUnlessOurs<AccessibleFrameInterface>(window);
}

void takeFocusWhenShown(QWidget* page, std::function<QWidget*()> target)
{
    new FocusOnShow(page, std::move(target));
}

void exposeLabelLinks(QLabel* label)
{
    installControlFactory();
    label->setProperty(kLinksProperty, true);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Must follow the interaction flags, since setting keyboard access to links makes QLabel
    // choose StrongFocus, which would let a click take the focus.
    label->setFocusPolicy(Qt::TabFocus);
    dropInterfaceUnlessOurs<LinkedLabelInterface>(label);
}

QString accessibleMenuName()
{
    return appL10n().commonMenuSemantic();
}

// The text as a reader sees it, on one line: rich text loses its markup and simplified() folds
// line breaks and runs of spaces, so "A<br>B" becomes "A B".
QString labelShownText(const QLabel* label)
{
    const Qt::TextFormat format = label->textFormat();
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return (rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text()).simplified();
}
