// What the screens' own rules say a control is called and what it is, read from the real widgets
// as a screen reader reads them: the conversation launcher's tiles are buttons named by their
// labels, a panel's action row is a button named by its title, a switch row reads its title and
// its toggled state, and an avatar is an image named by what it shows. A pressable one runs on
// the press action and on Space once Tab gave it the focus.
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/temp_dir.h"

#include <QAccessible>

#include <functional>
#include <optional>

namespace {

class AccessibleLabelsTest : public KitTest {
protected:
    // The views listen to the scope, which goes before the window of the base fixture.
    void TearDown() override { qDeleteAll(page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }

    testsupport::TempDir dir_;
    std::shared_ptr<NetworkImageCache> cache_ = std::make_shared<NetworkImageCache>(dir_.file("images"));
    ProviderContainer scope_{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return cache_; }),
        preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(dir_.file("prefs.json")); }),
    }};
};

TEST_F(AccessibleLabelsTest, EachControlReadsTheRoleAndNameItsRuleGives)
{
    const AppLocalizations& l = appL10n();
    QString pressed;
    auto record = [&pressed](QString what) { return [&pressed, what] { pressed = what; }; };
    auto launcher = [&](int tile) {
        const QList<LauncherTile> tiles{{.action = ConversationLauncherAction::files},
                                        {.app = LauncherAppEntry{.name = "Planner", .url = "https://planner.example/"}}};
        auto* grid = add(new ConversationLauncherGrid(tiles, 360, [record](ConversationLauncherAction) { record("tile")(); },
                                                      [record](LauncherAppEntry) { record("app")(); }));
        return grid->tileWidgets().at(tile);
    };
    auto toggle = [&](bool value, bool busy) {
        auto* row = add(new PanelToggleRow({.title = l.chatWallpaperTitle(), .value = value,
                                            .onChanged = [&pressed](bool to) { pressed = to ? "on" : "off"; }, .busy = busy}));
        return static_cast<QWidget*>(row->ink());
    };
    const struct {
        const char* what;
        std::function<QWidget*()> build;
        QAccessible::Role role;
        QString name;
        std::optional<bool> checked;
        QString press; // empty: nothing to press
    } cases[] = {
        {"launcher tile", [&] { return launcher(0); }, QAccessible::Button, l.convToolsFilesTile(), {}, "tile"},
        {"mini-app tile", [&] { return launcher(1); }, QAccessible::Button, "Planner", {}, "app"},
        {"action row", [&] { return static_cast<QWidget*>(add(new PanelActionRow({.title = l.chatWallpaperRemove(), .onTap = record("action")}))->ink()); },
         QAccessible::Button, l.chatWallpaperRemove(), {}, "action"},
        {"switch row on", [&] { return toggle(true, false); }, QAccessible::CheckBox, l.chatWallpaperTitle(), true, "off"},
        {"switch row off", [&] { return toggle(false, false); }, QAccessible::CheckBox, l.chatWallpaperTitle(), false, "on"},
        {"busy switch row", [&] { return toggle(true, true); }, QAccessible::CheckBox, l.chatWallpaperTitle(), true, {}},
        {"avatar", [&] { return add(new UnifiedAvatar(scope_, {.name = "Ada", .size = 40})); }, QAccessible::Graphic, l.commonAvatarSemantic(), {}, {}},
        {"agent avatar", [&] { return add(new UnifiedAvatar(scope_, {.name = "Helper", .agent = true, .size = 40})); }, QAccessible::Graphic,
         l.commonAvatarAgentSemantic(), {}, {}},
        {"gone avatar", [&] { return add(new UnifiedAvatar(scope_, {.name = "Bo", .size = 40, .gone = true})); }, QAccessible::Graphic,
         l.commonAvatarGoneSemantic(), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pressed.clear();
        QWidget* widget = c.build();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), c.role);
        EXPECT_EQ(read->text(QAccessible::Name), c.name);
        if (c.checked) {
            EXPECT_TRUE(read->state().checkable);
            EXPECT_EQ(read->state().checked, *c.checked);
        }
        QAccessibleActionInterface* actions = read->actionInterface();
        const bool pressable = actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
        ASSERT_EQ(pressable, !c.press.isEmpty());
        if (!pressable) continue;
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(pressed, c.press) << "the press action";
        pressed.clear();
        EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus) << "Tab reaches it";
        widget->setFocus(Qt::TabFocusReason);
        QTest::keyClick(widget, Qt::Key_Space);
        EXPECT_EQ(pressed, c.press) << "Space";
    }
}

// The launcher's tiles are Tab stops and the card lays out new tiles when what they come from
// changes while it is open: the keyboard stays at its place in the grid, so Escape still
// reaches the card's route.
TEST_F(AccessibleLabelsTest, TheLaunchersKeyboardPlaceOutlivesANewSetOfTiles)
{
    auto* card = add(new ConversationLauncherCard({{.action = ConversationLauncherAction::files}, {.action = ConversationLauncherAction::chatWallpaper}},
                                                  360, {}, {}));
    card->grid()->tileWidgets().at(1)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(card->grid()->tileWidgets().at(1)->hasFocus());
    card->setTiles({{.action = ConversationLauncherAction::profile}, {.action = ConversationLauncherAction::files},
                    {.action = ConversationLauncherAction::chatWallpaper}});
    EXPECT_EQ(QApplication::focusWidget(), card->grid()->tileWidgets().at(1));
}

} // namespace
