// The contact picker: selection order in the strip, confirmed entries in entry order, the
// confirm label and its disabled state, chips that remove, single-pick, and filtering that
// keeps the selection.
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/contact_picker_page.h"
#include "app/core/widgets/shared/selected_targets_strip.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/temp_dir.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QList<PickerEntry> pickerTestEntries()
{
    return {{"a", "Ann", {}, "friend", {}}, {"b", "Bob", {}, "friend", {}}, {"c", "Cat", {}, "group", {}}};
}

QStringList pickerIds(const QList<PickerEntry>& entries)
{
    QStringList out;
    for (const PickerEntry& e : entries) out << e.id;
    return out;
}

// The members depend on their order: the cache and the preference store take paths from dir, and
// the overrides reach both through this. Scope comes last, so it is built after them and destroyed
// before them.
class ContactPickerPageTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::shared_ptr<NetworkImageCache> cache = std::make_shared<NetworkImageCache>(dir.file("images"));
    ProviderContainer scope{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return cache; }),
        preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(dir.file("prefs.json")); }),
    }};
};

} // namespace

TEST_F(ContactPickerPageTest, StripFollowsChoosingOrderAndConfirmReturnsEntryOrder)
{
    ContactPickerPage page(scope, {.entries = pickerTestEntries(), .title = "Forward to"});
    EXPECT_EQ(page.confirmLabel(), "OK");
    EXPECT_FALSE(page.confirmEnabled());
    EXPECT_TRUE(page.confirmButton()->disabledLook());
    // Neither the entry order a, b, c nor its reverse, so the strip can match only if it keeps the
    // order of choosing.
    page.toggle("c");
    page.toggle("a");
    page.toggle("b");
    EXPECT_EQ(pickerIds(page.stripEntries()), QStringList({"c", "a", "b"}));
    EXPECT_EQ(page.confirmLabel(), "OK (3)");
    page.resize(420, 420);
    page.show();
    saveScreen(page, "forward-picker");
    // The kit's strip of chips; a click on one removes it.
    auto* strip = page.findChild<SelectedTargetsStrip*>("contact-picker-strip");
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(strip->chips().size(), 3);
    EXPECT_EQ(strip->chips()[1]->accessibleName(), "Remove Ann");
    // Chip 1 is Ann because the strip holds c, a, b. The click must take her out of the page's own
    // selection too, not just drop the chip.
    QTest::mouseClick(strip->chips()[1], Qt::LeftButton, {}, strip->chips()[1]->rect().center());
    EXPECT_EQ(pickerIds(page.stripEntries()), QStringList({"c", "b"}));
    EXPECT_EQ(strip->chips().size(), 2);
    page.toggle("a");
    // No entry matches this text, so the list is empty when confirm runs. The three chosen entries
    // must still come back, now sorted as a, b, c although a was chosen last.
    page.body()->searchField()->setText("zzz");
    EXPECT_EQ(page.body()->placeholderText(), "No matching contacts");
    page.confirm();
    ASSERT_TRUE(page.result());
    EXPECT_EQ(pickerIds(*page.result()), QStringList({"a", "b", "c"}));
}

TEST_F(ContactPickerPageTest, RemovingTheLastChipDisablesConfirm)
{
    ContactPickerPage page(scope, {.entries = pickerTestEntries(), .title = "Forward to"});
    page.toggle("b");
    // The second toggle of the same id takes it out again, which brings back the plain label
    // without a count.
    page.toggle("b");
    EXPECT_EQ(page.confirmLabel(), "OK");
    // With nothing selected, confirm is a no-op: the result stays unset instead of becoming an
    // empty list.
    page.confirm();
    EXPECT_FALSE(page.result());
}

TEST_F(ContactPickerPageTest, SinglePickClosesWithTheClickedEntry)
{
    ContactPickerPage page(scope, {.entries = pickerTestEntries(), .title = "Pick", .singlePick = true,
                                   .initiallySelectedId = "b"});
    page.resize(360, 480);
    page.show();
    // The click below aims at a row's rectangle, so the window has to be on screen with its list
    // laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(page.body()->checkLook("b"), PickerCheck::Look::check) << "the entry picked before";
    EXPECT_EQ(page.body()->checkLook("a"), PickerCheck::Look::empty);
    // Clicking the entry that is already ticked returns it rather than unticking it, and no call
    // to confirm is needed.
    QTest::mouseClick(page.body()->listView()->viewport(), Qt::LeftButton, {}, page.body()->rowRect("b").center());
    ASSERT_TRUE(page.result());
    EXPECT_EQ(pickerIds(*page.result()), QStringList({"b"}));
}
