// What a painted control tells assistive technology: its role, name, state and press action,
// also after it is made accessible again while the bridge holds its interface.
#include "app/core/widgets/shared/accessible_control.h"

#include "tests/app/core/widgets/kit_fixture.h"

#include <QAccessible>

namespace {

class AccessibleControlTest : public KitTest {};

// Qt's bridge keeps one interface object per widget, so the second makeAccessibleControl call has
// to change what that object answers, not supply another. That is why `read` is fetched once and
// questioned both before and after.
TEST_F(AccessibleControlTest, AControlMadeAccessibleAgainReadsItsNewRolePressAndStateAtOnce)
{
    auto* control = new QWidget;
    int played = 0, muted = 0;
    makeAccessibleControl(control, {.name = "Play", .press = [&] { ++played; }});
    add(control);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), "Play");
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(played, 1);

    // `on` is captured by reference, so flipping it changes the reported state without another
    // makeAccessibleControl call.
    bool on = true;
    makeAccessibleControl(control, {.role = QAccessible::CheckBox, .name = "Muted", .press = [&] { ++muted; }, .selected = [&] { return on; }});
    ASSERT_EQ(QAccessible::queryAccessibleInterface(control), read) << "the bridge keeps the interface it has";
    EXPECT_EQ(read->role(), QAccessible::CheckBox);
    EXPECT_EQ(read->text(QAccessible::Name), "Muted");
    EXPECT_TRUE(read->state().checkable);
    EXPECT_TRUE(read->state().checked);
    on = false;
    EXPECT_FALSE(read->state().checked) << "the state is read when asked";
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press handler is replaced, not added to: played stays at 1 from the first press while
    // muted goes from 0 to 1.
    EXPECT_EQ(played, 1);
    EXPECT_EQ(muted, 1);
}

} // namespace
