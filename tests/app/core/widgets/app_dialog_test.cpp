// The general dialogs and their action bar: results, keyboard rules, the typed phrase, input
// trimming and length, choice values, and the row-or-stack rule of the buttons.
#include "app/core/widgets/shared/app_dialog.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLineEdit>

namespace {

// Starts a dialog task and keeps its result once it completes.
template <typename T> class Pending {
public:
    // The lambda captures nothing and takes the task and the slot as parameters, because
    // parameters are kept in the coroutine's own frame while captures would die with the closure
    // at the end of this constructor. The shared slot also stays valid if the dialog completes
    // after this object is gone.
    explicit Pending(Task<T> task)
    {
        auto run = [](Task<T> t, std::shared_ptr<std::optional<T>> out) -> Task<void> { out->emplace(co_await t); };
        fireAndForget("test.dialog", run(std::move(task), result_));
    }
    bool done() const { return result_->has_value(); }
    // Call only once done() is true; before that the slot is empty and must not be dereferenced.
    const T& value() const { return **result_; }

private:
    // The outer optional means "completed" and is separate from the answer. For an input dialog T
    // is itself optional, so a cancelled dialog is done() with a value of nullopt, while an open
    // one is not done().
    std::shared_ptr<std::optional<T>> result_ = std::make_shared<std::optional<T>>();
};

class AppDialogTest : public KitTest {
protected:
    // Null when nothing is open or when the top layer shows something other than a dialog frame.
    // The helpers that use it need an open dialog.
    AppDialogFrame* frame() const { return top() ? qobject_cast<AppDialogFrame*>(top()->content()) : nullptr; }
    QLineEdit* field() const { return top()->findChild<QLineEdit*>("dialogField"); }
    QStringList labels() const
    {
        QStringList out;
        for (AppButton* b : frame()->actionBar()->buttons()) out.append(b->text());
        return out;
    }
    // Finds a button by its visible label and gives null when no button carries it.
    AppButton* button(const QString& label) const
    {
        for (AppButton* b : frame()->actionBar()->buttons()) {
            if (b->text() == label) return b;
        }
        return nullptr;
    }
    // The top layer covers more than the dialog itself, so a point 3 pixels from its corner hits
    // the barrier and not the content.
    void clickBarrier() { QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(3, 3)); }
    // Keys go to whatever has the focus, as real typing would, so these tests also depend on the
    // dialog having taken the focus.
    void key(Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); }
};

TEST_F(AppDialogTest, ConfirmationAnswersByHowItWasClosed)
{
    enum class Close { esc, barrier, enter, cancel, confirm };
    struct Case {
        bool destructive;
        Close how;
        std::optional<bool> result; // none: still open
    };
    // Escape, the barrier and Cancel all answer false. Enter confirms a plain dialog but leaves a
    // destructive one open, so deleting takes a deliberate click.
    const Case cases[] = {
        {false, Close::esc, false},   {false, Close::barrier, false}, {false, Close::enter, true},
        {false, Close::cancel, false}, {false, Close::confirm, true}, {true, Close::enter, std::nullopt},
        {true, Close::esc, false},    {true, Close::confirm, true},
    };
    for (const Case& c : cases) {
        Pending<bool> dialog(showAppConfirmDialog(page_, "Delete chat?", "It goes for good.", "Delete", {.destructive = c.destructive}));
        ASSERT_NE(frame(), nullptr);
        EXPECT_EQ(labels(), (QStringList{"Cancel", "Delete"}));
        EXPECT_EQ(button("Delete")->kind(), c.destructive ? AppButtonKind::danger : AppButtonKind::primary);
        EXPECT_TRUE(top()->isAncestorOf(QApplication::focusWidget())) << "the dialog takes the focus at once";
        switch (c.how) {
        case Close::esc: key(Qt::Key_Escape); break;
        case Close::barrier: clickBarrier(); break;
        case Close::enter: key(Qt::Key_Return); break;
        case Close::cancel: QTest::mouseClick(button("Cancel"), Qt::LeftButton); break;
        case Close::confirm: QTest::mouseClick(button("Delete"), Qt::LeftButton); break;
        }
        EXPECT_EQ(dialog.done(), c.result.has_value()) << c.destructive << int(c.how);
        if (c.result && dialog.done()) {
            EXPECT_EQ(dialog.value(), *c.result);
        }
        // The destructive Enter case is still open here and has to go, or the next round would
        // find the wrong dialog on top.
        if (!dialog.done()) top()->close();
    }
}

TEST_F(AppDialogTest, TypedPhraseMatchesTrimmedInAnyCaseOnly)
{
    // Blanks around the phrase and letter case do not matter, but the rest has to match in full:
    // one letter short or one sign too many keeps the button off.
    const std::pair<QString, bool> typed[] = {{" delete ", true}, {"DELET", false}, {"DELETE!", false}, {"Delete", true}};
    for (const auto& [text, matches] : typed) {
        Pending<bool> dialog(showAppConfirmDialog(page_, "Delete account", "Type to go on.", "Delete",
                                                  {.destructive = true, .confirmPhrase = "DELETE"}));
        ASSERT_NE(field(), nullptr);
        EXPECT_TRUE(field()->hasFocus());
        EXPECT_EQ(field()->placeholderText(), "Type DELETE to confirm");
        EXPECT_TRUE(button("Delete")->disabledLook());
        QTest::keyClicks(field(), text);
        EXPECT_EQ(!button("Delete")->disabledLook(), matches) << text.toStdString();
        // Return has to obey the same condition as the button: with a wrong phrase it does nothing
        // and the dialog stays open.
        QTest::keyClick(field(), Qt::Key_Return);
        EXPECT_EQ(dialog.done(), matches) << text.toStdString();
        if (dialog.done()) EXPECT_TRUE(dialog.value());
        else top()->close();
    }
}

TEST_F(AppDialogTest, InputSelectsItsTextTrimsAndCaps)
{
    struct Case {
        QString typed; // replaces the selected initial text
        bool allowEmpty;
        std::optional<QString> result;
    };
    // Three blanks trim to nothing, which gives no value unless allowEmpty is set; the dialog
    // closes in both cases. The last row types 70 characters and gets 64, the limit that applies
    // when no maxLength is passed.
    const Case cases[] = {
        {"  Team  ", false, QString("Team")}, {"   ", false, std::nullopt}, {"   ", true, QString("")},
        {QString(70, 'x'), false, QString(64, 'x')},
    };
    for (const Case& c : cases) {
        Pending<std::optional<QString>> dialog(showAppInputDialog(page_, "Rename", "Group name", "Old name", {.allowEmpty = c.allowEmpty}));
        ASSERT_NE(field(), nullptr);
        EXPECT_TRUE(field()->hasFocus());
        EXPECT_EQ(field()->selectedText(), "Old name");
        EXPECT_EQ(labels(), (QStringList{"Cancel", "Save"}));
        // The initial text is selected, so the first key replaces it; without the selection "Old
        // name" would still be part of the result.
        QTest::keyClicks(field(), c.typed);
        QTest::keyClick(field(), Qt::Key_Return);
        ASSERT_TRUE(dialog.done());
        EXPECT_EQ(dialog.value(), c.result) << c.typed.toStdString();
    }
    Pending<std::optional<QString>> cancelled(showAppInputDialog(page_, "Rename", "Group name", "Old"));
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    ASSERT_TRUE(cancelled.done());
    EXPECT_EQ(cancelled.value(), std::nullopt);
}

TEST_F(AppDialogTest, InputCounterShowsTheCountTheGivenTextOrNothing)
{
    // Without a given text the counter is worked out: "abc" against a maxLength of 10 shows 3/10.
    // A given text replaces that count.
    const std::pair<std::optional<QString>, QString> cases[] = {{std::nullopt, "3/10"}, {QString("optional"), "optional"}, {QString(""), ""}};
    for (const auto& [counterText, shown] : cases) {
        Pending<std::optional<QString>> dialog(showAppInputDialog(page_, "Remark", "Remark", "abc", {.counterText = counterText, .maxLength = 10}));
        auto* counter = top()->findChild<QLabel*>("dialogCounter");
        // A missing counter label is treated like one without text, so the dialog is free to leave
        // it out.
        EXPECT_EQ(counter ? counter->text() : QString(), shown);
        EXPECT_EQ(field()->maxLength(), 10);
        top()->close();
    }
}

TEST_F(AppDialogTest, ChoiceGivesTheOptionValueOrNone)
{
    // The third member picks the button's look: the option with true becomes primary, the other
    // neutral. Cancel is not among the options; the dialog puts it in front itself.
    const QList<AppDialogOption<bool>> options{{"Move", true, true}, {"Keep", false, false}};
    Pending<std::optional<bool>> moved(showAppChoiceDialog<bool>(page_, "Downloads", "Move the files?", options));
    EXPECT_EQ(labels(), (QStringList{"Cancel", "Move", "Keep"}));
    EXPECT_EQ(button("Move")->kind(), AppButtonKind::primary);
    EXPECT_EQ(button("Keep")->kind(), AppButtonKind::neutral);
    QTest::mouseClick(button("Keep"), Qt::LeftButton);
    ASSERT_TRUE(moved.done());
    EXPECT_EQ(moved.value(), std::optional<bool>(false)) << "a false value is a choice, not a dismissal";

    Pending<std::optional<bool>> dismissed(showAppChoiceDialog<bool>(page_, "Downloads", "Move the files?", options));
    key(Qt::Key_Escape);
    ASSERT_TRUE(dismissed.done());
    EXPECT_EQ(dismissed.value(), std::nullopt);
}

TEST_F(AppDialogTest, ActionBarIsARowOnlyWhenTheWidestLabelFits)
{
    // Two labels 60 wide need (60 + 40) x 2 + 8 = 208: a row from a window of 336 on.
    EXPECT_TRUE(DialogActionBar::fitsRow(60, 2, 336));
    // One pixel less leaves 207 for the 208 that the two buttons need.
    EXPECT_FALSE(DialogActionBar::fitsRow(60, 2, 335));
    EXPECT_EQ(DialogActionBar::availableWidth(2000), 372);
    // Every ordered comparison with NaN is false, so a width that could not be measured has to end
    // in the stacked layout, whatever the window size.
    EXPECT_FALSE(DialogActionBar::fitsRow(std::nan(""), 2, 800));

    // Each action carries a function that builds its button. The bar decides between row and stack
    // first and then passes in whether the button should fill the width.
    auto actions = [](const QStringList& labels) {
        QList<DialogAction> out;
        for (const QString& l : labels) out.append({l, [l](bool full) { return AppButton::neutral(l, [] {}, {.fullWidth = full}); }});
        return out;
    };
    const QStringList four{"Cancel", "One", "Two", "Three"};
    DialogActionBar wide(actions(four), 800);
    DialogActionBar narrow(actions(four), 300);
    const double w = DialogActionBar::maxLabelWidth(four);
    // The outcome at 800 depends on the fonts of the machine, so the bar is compared with its own
    // rule instead of a fixed answer. At 300 the four labels are expected to stack in any case.
    EXPECT_EQ(wide.isRow(), DialogActionBar::fitsRow(w, 4, 800));
    EXPECT_FALSE(narrow.isRow());
    QStringList stacked;
    for (AppButton* b : narrow.buttons()) stacked.append(b->text());
    EXPECT_EQ(stacked, (QStringList{"One", "Two", "Three", "Cancel"})) << "cancel goes to the bottom";

    // A long translation stacks even on a wide window; measured, not a fixed pixel count.
    DialogActionBar longLabel(actions({"Cancel", "Move every downloaded file to the new folder"}), 2000);
    EXPECT_FALSE(longLabel.isRow());
    // Stacked buttons are built at full width, so the column has even edges.
    EXPECT_TRUE(longLabel.buttons().first()->stretches());
}

} // namespace
