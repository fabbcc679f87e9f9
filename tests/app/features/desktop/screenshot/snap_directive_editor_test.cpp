// The screenshot action's form with the friends list still loading: only "Choose an agent" to
// pick, and Save stays off whatever is typed; once the list arrives, its agents are offered.
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/desktop/screenshot/presentation/snap_directive_editor.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Built with null collaborators and never asked to fetch, so its state stays loading until
// arrive() puts a finished list in place.
class LoadingFriends : public FriendsNotifier {
public:
    LoadingFriends() : FriendsNotifier(nullptr, nullptr, {}) {}
    void arrive(FriendList friends) { setState(AsyncValue<FriendList>::data(std::move(friends))); }
};

TEST(SnapDirectiveEditorTest, WhileTheContactsLoadOnlyTheEmptyChoiceIsOfferedThenTheirAgents)
{
    testsupport::TempDir dir;
    // The test keeps this pointer and the provider hands out the same object, so calling arrive()
    // later changes what the open form is watching.
    auto friends = std::make_shared<LoadingFriends>();
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.file("prefs.json"))),
        friendsProvider.overrideWith([friends](Ref&) { return friends; }),
    }};
    KitThemeScope window;
    window.resize(480, 520);
    // The window owns the editor through Qt parenting. The window is declared after the container,
    // so both widgets are gone before the providers they read.
    auto* editor = new SnapDirectiveEditor(scope, std::nullopt, &window);
    editor->resize(480, 520);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(SnapDirectiveEditor::titleFor(std::nullopt), "Add screenshot action");
    EXPECT_EQ(editor->agentRow()->button()->label()->text(), "Choose an agent");
    // Name and task are both filled in, which leaves the missing agent as the reason that Save
    // stays disabled.
    QTest::keyClicks(editor->nameField(), "Explain");
    QTest::keyClicks(editor->taskField(), "What is wrong?");
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->agentRow()->open();
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (menu = openDesktopContextMenu(&window)) != nullptr; }));
    ASSERT_EQ(menu->rows().size(), 1);
    EXPECT_EQ(menu->rows()[0]->item().label, "Choose an agent");
    // The first menu must be gone before the second is opened. Otherwise the later wait would find
    // the old menu and read its single row.
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(testsupport::spinUntil([&] { return openDesktopContextMenu(&window) == nullptr; }));

    // The list arrives while the form is open: the agent is offered without opening it again.
    Friendship agent{.id = "u-a1", .name = "Demo Agent", .type = "agent"};
    // No type is given, so this contact does not count as an agent. It is put first in the list to
    // show that it is filtered out, not merely sorted behind.
    Friendship human{.id = "u-h1", .name = "Ben"};
    friends->arrive({human, agent});
    ASSERT_TRUE(testsupport::spinUntil([&] { return editor->agentRow()->button()->isVisible(); }));
    editor->agentRow()->open();
    ASSERT_TRUE(testsupport::spinUntil([&] { return (menu = openDesktopContextMenu(&window)) != nullptr; }));
    QStringList labels;
    // The empty choice stays on top after the list arrives, so a form with an agent picked can go
    // back to none.
    for (ContextMenuRow* r : menu->rows()) labels << r->item().label;
    EXPECT_EQ(labels, (QStringList{"Choose an agent", "Demo Agent"}));
}

} // namespace
