// The Markdown sheet: edit actions and their carets, shortcuts, the counter, Save's state and
// failures, the read-only mode and plain drawing while composing; and the prose view.
#include "app/core/network/api_exception.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/editor_toolbar.h"
#include "app/core/widgets/shared/markdown_editor.h"
#include "app/core/widgets/shared/markdown_prose.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "platform/async/completer.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/qt_print.h"
#include "tests/support/shown_snack.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

namespace {

// Builds Markdown sheets from option sets, edits them through keys and direct calls, and checks
// the text, caret, controls and snacks that result. The sheet() helper adds a saving handler that
// collects texts in saved when a test brings none of its own. Positions count from the start of
// the whole document, with each line break as one character, and select() sets the range an edit
// action then works on. The last test covers the read-only prose view and needs just the base
// fixture.
class MarkdownTextSheetTest : public KitTest {
protected:
    MarkdownTextSheet* sheet(MarkdownTextSheetOptions o)
    {
        if (!o.onSave) o.onSave = [this](QString t) -> Task<void> {
            saved << t;
            co_return;
        };
        return add(new MarkdownTextSheet(std::move(o)));
    }
    // The anchor goes to from and the caret to to; equal values give a plain caret without a
    // selection.
    static void select(MarkdownTextSheet* s, int from, int to)
    {
        QTextCursor c = s->editor()->textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        s->editor()->setTextCursor(c);
    }
    static QString text(MarkdownTextSheet* s) { return s->editor()->toPlainText(); }
    static int caret(MarkdownTextSheet* s) { return s->editor()->textCursor().position(); }
    QString snack() const { return testsupport::hostedSnack(page_); }
    QStringList saved;
};

TEST_F(MarkdownTextSheetTest, EditActionsPlaceTheCaret)
{
    auto* s = sheet({.initialText = u"a word\nline two\nthird line"_qs, .inModal = true});
    select(s, 2, 6);
    s->wrapSelection(u"**"_qs, u"**"_qs);
    EXPECT_EQ(text(s), u"a **word**\nline two\nthird line"_qs);
    // "a " is 2 characters and "**word**" is 8, so 10 is just behind the closing marker.
    EXPECT_EQ(caret(s), 10);

    select(s, 0, 0);
    s->wrapSelection(u"**"_qs, u"**"_qs);
    EXPECT_EQ(text(s).left(6), u"****a "_qs);
    // With nothing selected the caret lands between the two markers, ready for typing.
    EXPECT_EQ(caret(s), 2);

    s->editor()->setPlainText(u"one\ntwo\nthree"_qs);
    select(s, 0, 0);
    s->insertLinePrefix(u"- "_qs);
    EXPECT_EQ(text(s), u"- one\ntwo\nthree"_qs);
    EXPECT_EQ(caret(s), 2);
    // "- one" and its break take positions 0 to 5, "two" and its break 6 to 9, so "three" starts
    // at 10. The prefix goes to the start of the line and not to the caret, which moves along from
    // 12 to 14.
    select(s, 12, 12); // inside "three"
    s->insertLinePrefix(u"- "_qs);
    EXPECT_EQ(text(s), u"- one\ntwo\n- three"_qs);
    EXPECT_EQ(caret(s), 14);

    s->editor()->setPlainText(u"my site"_qs);
    select(s, 3, 7);
    s->insertLink();
    EXPECT_EQ(text(s), u"my [site]()"_qs);
    // With a selection the text is already there, so the caret goes between the round brackets,
    // where the address belongs. Without one it goes between the square brackets instead, at
    // position 1.
    EXPECT_EQ(caret(s), 10);
    select(s, 0, 0);
    s->insertLink();
    EXPECT_EQ(text(s).left(4), u"[]()"_qs);
    EXPECT_EQ(caret(s), 1);
}

TEST_F(MarkdownTextSheetTest, ShortcutsActInEditModeOnly)
{
    auto* s = sheet({.initialText = u"word"_qs, .inModal = true});
    s->editor()->setFocus();
    select(s, 0, 4);
    QTest::keyClick(s->editor(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(text(s), u"**word**"_qs);
    // Selects the word inside its bold markers, so the italic marker nests within them: "**" +
    // "*word*" + "**".
    select(s, 2, 6);
    QTest::keyClick(s->editor(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(text(s), u"***word***"_qs);
    select(s, 0, 0);
    QTest::keyClick(s->editor(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(text(s), u"[]()***word***"_qs);

    auto* locked = sheet({.mode = MarkdownTextMode::viewWithLock, .initialText = u"fixed"_qs,
                          .lockNote = u"Only admins can edit"_qs, .inModal = true});
    locked->editor()->setFocus();
    select(locked, 0, 5);
    QTest::keyClick(locked->editor(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(locked->editor(), u"xyz"_qs);
    // Called directly as well as by key, since the locked mode has to refuse the edit in the
    // methods themselves and not just in the shortcuts.
    locked->wrapSelection(u"**"_qs, u"**"_qs);
    locked->insertLink();
    EXPECT_EQ(text(locked), u"fixed"_qs);
    // The view mode has no editing controls at all, so code that uses these getters must expect
    // null.
    EXPECT_EQ(locked->toolbar(), nullptr);
    EXPECT_EQ(locked->saveControl(), nullptr);
    EXPECT_EQ(locked->counter(), nullptr);
    EXPECT_EQ(locked->findChild<QLabel*>(u"sheetLockNote"_qs)->text(), u"Only admins can edit"_qs);
}

TEST_F(MarkdownTextSheetTest, SaveFollowsDirtinessAndTheCounterItsLimit)
{
    auto* s = sheet({.initialText = u"abc"_qs, .inModal = true});
    ASSERT_NE(s->saveControl(), nullptr);
    EXPECT_FALSE(s->saveControl()->isEnabled());
    s->editor()->setFocus();
    s->editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(s->editor(), Qt::Key_D);
    EXPECT_TRUE(s->saveControl()->isEnabled());
    QTest::keyClick(s->editor(), Qt::Key_Backspace);
    // Save compares the current text with the initial one; typing a letter and deleting it leaves
    // nothing to save.
    EXPECT_FALSE(s->saveControl()->isEnabled()) << "back to the initial text";

    // A limit does not cut a text that was already longer. It is shown in full, 10 over, with the
    // counter in the danger colour.
    auto* limited = sheet({.initialText = QString(130, u'x'), .maxLength = 120, .inModal = true});
    EXPECT_EQ(limited->counter()->text(), u"130 / 120"_qs);
    EXPECT_TRUE(limited->counter()->property("danger").toBool());
    EXPECT_TRUE(limited->counter()->styleSheet().contains(AppPaletteContext::palette(limited).danger().name()));

    auto* full = sheet({.initialText = u"abcde"_qs, .maxLength = 5, .inModal = true});
    full->editor()->setFocus();
    full->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(full->editor(), u"fg"_qs);
    EXPECT_EQ(text(full), u"abcde"_qs) << "typing stops at the limit";
    QTest::keyClick(full->editor(), Qt::Key_Backspace);
    EXPECT_EQ(text(full), u"abcd"_qs);
    limited->editor()->setFocus();
    limited->editor()->moveCursor(QTextCursor::End);
    // Deleting must work above the limit: 129 is still too long but closer. A rule that refused
    // every text over 120 would lock the user out here.
    QTest::keyClick(limited->editor(), Qt::Key_Backspace);
    EXPECT_EQ(limited->counter()->text(), u"129 / 120"_qs) << "a text given longer can still shrink";

    // Three emoji joined by two zero-width joiners make 8 UTF-16 units but one visible character,
    // and the counter counts what the reader sees. Without a limit it shows the bare number.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    auto* emoji = sheet({.initialText = family, .inModal = true});
    EXPECT_EQ(emoji->characterCount(), 1);
    EXPECT_EQ(emoji->counter()->text(), u"1"_qs);
}

TEST_F(MarkdownTextSheetTest, ASaveFailingWithAServiceErrorShowsItsTextAndKeepsTheSheet)
{
    Completer<void> gate;
    // The handler holds its own copy of the completer, and completing the outer one further down
    // releases it, so the test decides when the save fails.
    auto* s = sheet({.initialText = u"a"_qs, .onSave = [gate](QString) -> Task<void> {
                         co_await gate.future();
                         throw ApiException(40001, u"Too long for the service"_qs);
                     },
                     .inModal = true});
    // The text has to differ from the initial one, so that Save would be enabled if no save were
    // running.
    s->editor()->setPlainText(u"ab"_qs);
    s->save();
    EXPECT_TRUE(s->saving());
    EXPECT_FALSE(s->saveControl()->isEnabled());
    s->save(); // ignored while saving
    gate.complete();
    QApplication::processEvents();
    EXPECT_FALSE(s->saving());
    // The failure gives Save back and leaves the edited text in place, so the user can try again.
    EXPECT_TRUE(s->saveControl()->isEnabled());
    EXPECT_EQ(snack(), u"Too long for the service"_qs);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(text(s), u"ab"_qs);

    auto* other = sheet({.initialText = u"a"_qs, .onSave = [](QString) -> Task<void> {
                             throw std::runtime_error("disk");
                             // Not reached, but it makes the lambda a coroutine; without it the
                             // throw would happen in the call itself and not inside the task.
                             co_return;
                         },
                         .inModal = true});
    other->editor()->setPlainText(u"b"_qs);
    other->save();
    QApplication::processEvents();
    // An error that is not the service's own is not quoted; "disk" is replaced by a general text.
    EXPECT_EQ(snack(), u"Couldn't save"_qs);
}

TEST_F(MarkdownTextSheetTest, ModalAndPageLayoutsAndTheirToolbars)
{
    auto* modal = sheet({.initialText = u"x"_qs, .inModal = true});
    ASSERT_NE(modal->toolbar(), nullptr);
    EXPECT_EQ(modal->toolbar()->variant(), EditorToolbarVariant::inlineBar);
    QStringList labels;
    for (const auto& a : modal->toolbar()->actions()) labels << a.label;
    // The shortcut is part of the label after two spaces, and the third entry has an empty label.
    EXPECT_EQ(labels, (QStringList{u"Undo  Ctrl+Z"_qs, u"Redo  Ctrl+Shift+Z"_qs, u""_qs, u"Heading"_qs,
                                   u"Bold  Ctrl+B"_qs, u"List"_qs, u"Link  Ctrl+K"_qs}));
    EXPECT_EQ(modal->findChild<QWidget*>(u"sheetAppBar"_qs), nullptr);

    auto* page = sheet({.initialText = u"x"_qs, .title = u"Bio"_qs, .inModal = false});
    EXPECT_EQ(page->toolbar()->variant(), EditorToolbarVariant::floating);
    EXPECT_EQ(page->toolbar()->actions().size(), 10u);
    EXPECT_EQ(page->findChild<QLabel*>(u"sheetTitle"_qs)->text(), u"Bio"_qs);
    EXPECT_EQ(page->saveControl()->objectName(), u"sheetSaveAction"_qs);
}

TEST_F(MarkdownTextSheetTest, ASheetInAModalRouteTakesTheModalLayout)
{
    // inModal is left unset here, so the sheet has to work out its layout from the route it is
    // placed in. Events are processed first, and the layout is read after that.
    auto* s = new MarkdownTextSheet({.initialText = u"x"_qs, .onSave = [](QString) -> Task<void> { co_return; }});
    ModalRoute* route = ModalRoute::open(page_, s);
    QApplication::processEvents();
    EXPECT_TRUE(s->inModal());
    EXPECT_EQ(s->saveControl()->objectName(), u"sheetSaveButton"_qs);
    route->close();
}

TEST_F(MarkdownTextSheetTest, ComposingTextIsDrawnPlain)
{
    auto* s = sheet({.initialText = u"**bold**"_qs, .inModal = true});
    QApplication::processEvents();
    // Counts the bold ranges in the block layout's additional formats, where a syntax highlighter
    // puts its styling. The document's own character formats would not show it.
    auto boldRuns = [&] {
        int n = 0;
        for (const auto& r : s->editor()->document()->firstBlock().layout()->formats())
            n += r.format.fontWeight() == 700;
        return n;
    };
    EXPECT_EQ(boldRuns(), 1);
    s->editor()->setFocus();
    // An input method event with preedit text and no commit string starts composing; the text is
    // shown but is not yet in the document.
    QInputMethodEvent compose(u"ka"_qs, {});
    QApplication::sendEvent(s->editor(), &compose);
    EXPECT_TRUE(s->editor()->highlighter()->composing());
    EXPECT_EQ(boldRuns(), 0);
    // The empty preedit ends the composing, the commit string enters the text, and the bold range
    // comes back.
    QInputMethodEvent commit;
    commit.setCommitString(u"か"_qs);
    QApplication::sendEvent(s->editor(), &commit);
    EXPECT_FALSE(s->editor()->highlighter()->composing());
    EXPECT_EQ(boldRuns(), 1);
}

TEST_F(KitTest, ProseViewRendersMarkdownOrPlainTextAndHtmlAsText)
{
    // "1)" in the middle of a line is no list marker, so this text stays plain.
    auto* plain = add(new MarkdownProseView(u"just 1) words"_qs));
    EXPECT_FALSE(plain->rendersMarkdown());
    // The closing marker stands alone on the second line, where it would not close the bold; it
    // has to be joined to the line before. The HTML tags must appear as typed.
    auto* md = add(new MarkdownProseView(u"**Bold start\n**\n\n<b>raw</b> [a](https://x.y)"_qs));
    EXPECT_TRUE(md->rendersMarkdown());
    const QString shown = md->document().toPlainText();
    EXPECT_TRUE(shown.startsWith(u"Bold start"_qs)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u"**"_qs)) << "the stranded marker joined its line";
    EXPECT_TRUE(shown.contains(u"<b>raw</b>"_qs));
    EXPECT_GT(md->heightForWidth(300), 0);
}

} // namespace
