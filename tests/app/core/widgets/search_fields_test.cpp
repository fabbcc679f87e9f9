// The search pills: an Enter that commits an input method's composition never submits, the
// clear button, and the optical lift under the text scale.
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/ime_enter_guard.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QInputMethodEvent>
#include <QSignalSpy>

namespace {

class SearchFieldsTest : public KitTest {
protected:
    // The text scale is set through a static call and outlives the test that changed it. Without
    // this reset the 2.0 from the lift test would leak into later tests.
    void TearDown() override { AppTextScale::setCurrent(1.0); }
    // Puts the field into composition: the event carries preedit text and no commit string, so the
    // letters are displayed but are not yet part of text().
    static void compose(QLineEdit* field, const QString& preedit)
    {
        QInputMethodEvent event(preedit, {});
        QApplication::sendEvent(field, &event);
    }
};

} // namespace

TEST(ImeCommitEnter, OnlyAFreshEnterPressWhileComposing)
{
    struct Case {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers mods;
        bool repeat;
        bool composing;
        bool commit;
    };
    // The first three rows are fresh presses of either Enter key, with or without a modifier. The
    // other four each break one condition: an auto-repeat, a release, no composition, and a key
    // that is not Enter.
    const Case cases[] = {
        {QEvent::KeyPress, Qt::Key_Return, {}, false, true, true},
        {QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, false, true, true},
        {QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, false, true, true},
        {QEvent::KeyPress, Qt::Key_Return, {}, true, true, false},
        {QEvent::KeyRelease, Qt::Key_Return, {}, false, true, false},
        {QEvent::KeyPress, Qt::Key_Return, {}, false, false, false},
        {QEvent::KeyPress, Qt::Key_A, {}, false, true, false},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(c.type, c.key, c.mods, QString(), c.repeat);
        EXPECT_EQ(isImeCommitEnter(event, c.composing), c.commit) << c.key << c.repeat << c.composing;
    }
}

TEST_F(SearchFieldsTest, EnterWhileComposingCommitsWithoutSubmitting)
{
    auto* search = add(new DesktopSearchField({.hint = "Search"}));
    QSignalSpy submitted(search, &DesktopSearchField::submitted);
    search->field()->setFocus();
    for (auto [key, mods] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers{}}, std::pair{Qt::Key_Enter, Qt::KeyboardModifiers{Qt::KeypadModifier}},
                             std::pair{Qt::Key_Return, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
        // The field and the spy are shared by the three key variants, so both start empty on each
        // pass; otherwise the counts and the text would carry over.
        search->field()->clear();
        submitted.clear();
        compose(search->field(), "ni");
        // The first click ends the composition: "ni" moves from the preedit into text(). The
        // identical click below then finds no composition and submits.
        QTest::keyClick(search->field(), key, mods);
        EXPECT_EQ(search->field()->text(), "ni") << "the composition is committed";
        EXPECT_EQ(submitted.size(), 0);
        QTest::keyClick(search->field(), key, mods);
        EXPECT_EQ(submitted.size(), 1) << "the next Enter submits";
    }
}

TEST_F(SearchFieldsTest, HeldEnterWhileComposingNeverCommitsOrSubmits)
{
    auto* search = add(new DesktopSearchField({.hint = "Search"}));
    QSignalSpy submitted(search, &DesktopSearchField::submitted);
    search->field()->setFocus();
    compose(search->field(), "ka");
    // Built by hand because the last argument marks the press as an auto-repeat, while keyClick
    // sends a fresh press and a release.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, {}, QString(), true);
    QApplication::sendEvent(search->field(), &repeat);
    EXPECT_EQ(submitted.size(), 0);
    // The field must still be composing, so the repeat was neither taken as a commit nor passed on
    // as a submit. The check relies on install() returning a guard that knows of the composition
    // already under way.
    EXPECT_TRUE(ImeEnterGuard::install(search->field())->composing());
}

TEST_F(SearchFieldsTest, ClearButtonShowsOnlyWhenAskedAndEmptiesTheField)
{
    auto* hidden = add(new DesktopSearchField({.hint = "Search", .showClear = false}));
    hidden->field()->setText("abc");
    EXPECT_FALSE(hidden->clearButton()->isVisible());
    auto* shown = add(new DesktopSearchField({.hint = "Search", .showClear = true}));
    // The spy is attached before the text is set, so the expected two signals are the change to
    // "abc" and the change back to empty by the button.
    QSignalSpy changed(shown->field(), &QLineEdit::textChanged);
    shown->field()->setText("abc");
    ASSERT_TRUE(shown->clearButton()->isVisible());
    QTest::mouseClick(shown->clearButton(), Qt::LeftButton);
    EXPECT_EQ(shown->field()->text(), "");
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(SearchFieldsTest, LiftIsTwelvePercentOfTheScaledFontSize)
{
    // Read while the scale is still 1.0, so it serves as the base for both checks. At scale 2.0
    // the lift is 0.12 * 2 * size, which is the 0.24 * size below.
    const double size = AppTextStyles::bodyMedium().pixelSize;
    EXPECT_DOUBLE_EQ(add(new DesktopSearchField({}))->opticalLift(), 0.12 * size);
    // The scale changes before the second field is built, so that field takes its lift from the
    // doubled size. It is the other search field class, which must follow the same rule.
    AppTextScale::setCurrent(2.0);
    EXPECT_DOUBLE_EQ(add(new AppBarSearchField("Find", {}))->opticalLift(), 0.24 * size);
}
