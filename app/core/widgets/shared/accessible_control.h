#pragma once
// What a painted control tells assistive technology and the keyboard: a role, a name, and a
// press action that runs what its click runs. Tab (not a click) gives it the focus, and Space
// or Enter on it press it (unless the control reads those keys itself). A page tab or check
// reports its selected state.
//
//   makeAccessibleControl(item, {.role = QAccessible::PageTab, .name = label, .press = [this] { open(); },
//                                .selected = [this] { return selected_; }});

#include <QAccessible>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

struct AccessibleControlOptions {
    QAccessible::Role role = QAccessible::Button;
    // Empty: the control's tooltip names it.
    QString name;
    std::function<void()> press;
    std::function<bool()> selected;
    // Space and Enter press it while it has the focus.
    bool keys = true;
};

void makeAccessibleControl(QWidget* control, AccessibleControlOptions options);

// A painted part without a widget of its own (a link in a label, a chip in a row) that
// assistive technology presses: press() runs while the part is valid.
class AccessiblePressablePart : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid()) press();
    }

protected:
    virtual void press() = 0;
};

// The program's top window reads as a frame (a window named by its title, else the program's
// name) rather than a filler.
void makeAccessibleFrame(QWidget* window);

// The first time the page shows (it replaces the page that held the keyboard focus, as after
// sign-in or a tab switch), target() takes the focus (the page's first Tab stop when none), unless
// another window of the program is the active one. A page inside it shows first and keeps the
// focus it took. The window itself is not raised.
void takeFocusWhenShown(QWidget* page, std::function<QWidget*()> target);

// A rich-text label's links reach assistive technology one by one, as links named by their text
// whose press action activates them as a click does (linkActivated); Tab walks them and Enter
// opens the one it is on.
void exposeLabelLinks(QLabel* label);

// What an open menu card is called to assistive technology.
QString accessibleMenuName();

// What a label shows in words, for a name read out: a plain label's text as it stands, a rich
// one's words without its markup; runs of spaces and line breaks become one space.
QString labelShownText(const QLabel* label);
