/*
 * Drives the chat transcript view through synthetic mouse, wheel, keyboard and accessibility
 * calls, and checks what it selects, signals, paints and reports to screen readers. Most tests
 * share a fixture that shows a themed 700 by 600 window under a virtual clock; they load messages
 * first, then read the row geometry and layouts the view has realised to work out where to point.
 * Layouts speak row coordinates, events speak viewport coordinates and accessibility speaks screen
 * coordinates, so the tests keep converting between the three. The last two tests need no fixture:
 * one paints a single row into an image, the other loads thumbnails from a fake HTTP service.
 */
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/image/network_image_cache.h"
#include "app/features/chat/logic/transcript/message_time_format.h"
#include "app/features/chat/presentation/transcript/transcript_accessible.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/chat/presentation/writing_aids/annex_thumbnails.h"
#include "app/l10n/app_locale.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QAccessible>
#include <QDateTime>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Milliseconds since the epoch. Message times and the fixture's clock are both offsets from this
// value, so changing it moves them together.
constexpr int64_t kSelectionT0 = 1'766'000'000'000;

// The sender "me" is the own user throughout; any other sender id is shown as Pat. The id must be
// one character followed by a number, because the time is taken from it.
Message selectionMsg(const QString& id, const QString& text, const QString& sender)
{
    Message m;
    m.id = id;
    m.chatId = "c1";
    m.senderId = sender;
    m.senderDisplayName = sender == "me" ? QString("Me") : QString("Pat");
    // The digits after the first character become seconds, so "m2" is sent 2000 ms after the base
    // time and rows numbered upwards are also in time order. An id without a number there would
    // parse as 0.
    m.emittedAt = kSelectionT0 + id.mid(1).toLongLong() * 1000;
    m.fragments = {TextFragment{text}};
    return m;
}

// Holds the view under the light theme. The theme is set before the view is created, so the view
// is built inside a scope that already has its palette.
class SelectionThemeHost : public ThemeScope {
public:
    SelectionThemeHost()
    {
        setTheme(AppTheme::light());
        auto* layout = new QVBoxLayout(this);
        // Without margins the view fills the whole window, so resizing the host resizes the
        // transcript by the same amount.
        layout->setContentsMargins(0, 0, 0, 0);
        view = new TranscriptView(this);
        layout->addWidget(view);
        resize(700, 600);
    }
    // Owned by the host as a child widget; the pointer is valid once the constructor has run and
    // must not be deleted separately.
    TranscriptView* view;
};

// A fresh window and clock for each test. The helpers turn a row key into viewport points and
// deliver events straight to the viewport, so no real pointer is involved.
class TranscriptSelectionTest : public ::testing::Test {
protected:
    TranscriptSelectionTest()
    {
        host.show();
        // Geometry is read from the shown window, so the constructor waits for it. This has to be
        // EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    void setRows(QList<Message> messages)
    {
        TranscriptRows rows;
        // The size must be read before the next line moves the list away. Setting the split to the
        // full length puts every message before it.
        rows.splitIndex = messages.size();
        rows.messages = std::move(messages);
        rows.ownUserId = "me";
        rows.peerId = QString("p");
        view().setRows(std::move(rows));
        // Lets pending layout work run, so the rows can be looked up by key as soon as this helper
        // returns.
        QApplication::processEvents();
    }
    TranscriptView& view() { return *host.view; }
    QWidget* port() { return view().viewport(); }
    // A viewport point on the first line of a row's text, dx pixels into it.
    QPoint onText(const QString& key, int dx)
    {
        // The row must be realised: the geometry lookup gives an empty rectangle for an unknown
        // key, and the layout pointer on the next line is used without a check.
        const QRect row = view().realisedRowGeometry().value(key);
        const QRect bubble = view().realisedLayout(key)->bubbleRect();
        return row.topLeft() + QPoint(bubble.left() + 14 + dx, bubble.top() + 10 + 6);
    }
    // Undoes the row offset that onText adds, then asks the layout which character lies there.
    // Tests use the answer instead of assuming an index, because glyph widths depend on the font.
    int positionAt(const QString& key, QPoint viewportPoint)
    {
        const QRect row = view().realisedRowGeometry().value(key);
        return view().realisedLayout(key)->textPositionAt(viewportPoint - row.topLeft());
    }
    // Qt separates the button that caused the event from the buttons held after it: a drag move
    // passes NoButton with the left button held, and a release passes the left button with none
    // held. Delivery is synchronous, so results can be checked right after the call.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(at), QPointF(port()->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(port(), &event);
    }
    // The move to the midpoint comes first so that the view sees a gesture with several steps, as
    // a real drag has, and not one jump to the end.
    void drag(QPoint from, QPoint to)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    void click(QPoint at)
    {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    // Sends the context menu event alone, with no mouse press before it, so a selection is not
    // touched by a press on the way.
    void rightClick(QPoint at)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, port()->mapToGlobal(at));
        QApplication::sendEvent(port(), &event);
    }

    // Ten million milliseconds, about 2 hours 47 minutes, after the base time, so the messages
    // built here lie in the past. The order of these members matters: they are destroyed in
    // reverse, so the host goes first and the clock outlives the scope that refers to it.
    VirtualClock clock{kSelectionT0 + 10'000'000};
    ScopedClock useClock{clock};
    SelectionThemeHost host;
};

TEST_F(TranscriptSelectionTest, ADragAcrossRowsSelectsFromInsideOneTextToInsideAnother)
{
    // Three rows from alternating senders, so the selection crosses both incoming and outgoing
    // bubbles.
    setRows({selectionMsg("m1", "alpha one", "p"), selectionMsg("m2", "beta two", "me"), selectionMsg("m3", "gamma three", "p")});
    QSignalSpy changed(&view(), &TranscriptView::textSelectionChanged);
    const QPoint from = onText("m1", QFontMetrics(AppTextStyles::bodyLarge().font()).horizontalAdvance("alp"));
    const QPoint to = onText("m3", QFontMetrics(AppTextStyles::bodyLarge().font()).horizontalAdvance("gamma t"));
    const int start = positionAt("m1", from);
    const int end = positionAt("m3", to);
    // These bounds keep both ends strictly inside their texts, which are 9 and 11 characters long.
    // At a border the test could pass by selecting whole rows.
    ASSERT_GT(start, 0);
    ASSERT_LT(start, 9);
    ASSERT_GT(end, 5);
    ASSERT_LT(end, 11);

    drag(from, to);
    // With start 3 and end 7, for example, this is "ha one", then the whole middle row, then
    // "gamma t", joined by line breaks.
    const QString expected = QString("alpha one").mid(start) + "\nbeta two\n" + QString("gamma three").left(end);
    EXPECT_EQ(view().selectedText(), expected);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toString(), expected);

    host.resize(700, 320);
    saveScreen(host, "transcript-selection-light");
    // The two drag points were computed at this size, so it must be restored after the screenshot
    // before they are used again.
    host.resize(700, 600);

    // Dragging upwards selects the same stretch.
    view().clearTextSelection();
    // The old selection was cleared first, so the equal text below can only come from this second
    // drag.
    drag(to, from);
    EXPECT_EQ(view().selectedText(), expected);
}

TEST_F(TranscriptSelectionTest, WhileTextIsSelectedTheRightClickAndTheCopyKeyBelongToTheSelection)
{
    setRows({selectionMsg("m1", "first words here", "p"), selectionMsg("m2", "second words", "p")});
    QSignalSpy menu(&view(), &TranscriptView::messageMenuRequested);
    QSignalSpy selectionMenu(&view(), &TranscriptView::selectionMenuRequested);
    QSignalSpy copied(&view(), &TranscriptView::selectionCopyRequested);
    QSignalSpy changed(&view(), &TranscriptView::textSelectionChanged);
    drag(onText("m1", 0), onText("m2", 30));
    ASSERT_FALSE(view().selectedText().isEmpty());
    // The drag itself has to bring the focus to the view, or the copy key would go to another
    // widget in a real window.
    EXPECT_TRUE(view().hasFocus());

    // Four pixels into the second row lies within the 30 that were dragged over, so this click
    // lands on selected text.
    rightClick(onText("m2", 4));
    EXPECT_EQ(selectionMenu.size(), 1);
    EXPECT_TRUE(menu.isEmpty());
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied.front().at(0).toString(), view().selectedText());

    // A plain click ends the selection; then the bubble's own menu is back.
    click(onText("m1", 4));
    EXPECT_TRUE(view().selectedText().isEmpty());
    EXPECT_EQ(changed.last().at(0).toString(), QString());
    // The same point as before, now without a selection. The message menu count goes from 0 to 1
    // while the selection menu stays at 1.
    rightClick(onText("m2", 4));
    EXPECT_EQ(menu.size(), 1);
    EXPECT_EQ(selectionMenu.size(), 1);
}

TEST_F(TranscriptSelectionTest, WholeRowsCopyTheirRenderedOrUncutText)
{
    const QString big = QString("x").repeated(1'000'000);
    setRows({selectionMsg("m1", "**bold** and `code`", "p"), selectionMsg("m2", big, "p"), selectionMsg("m3", "tail end", "p")});
    // Gives the length of the rendered text, which is shorter than the Markdown source, or -1 if
    // the row is not realised.
    const auto whole = [&](const QString& key) {
        const auto* layout = view().realisedLayout(key);
        return layout ? layout->textLength() : -1;
    };
    ASSERT_GT(whole("m1"), 0);
    view().selectText({"m1", 0}, {"m1", whole("m1")});
    EXPECT_EQ(view().selectedText(), "bold and code") << "Markdown copies as it reads";
    // Positions count rendered characters, not source characters. In "bold and code" position 5 is
    // the "a" of "and", whereas in the source it would still be inside the bold word.
    view().selectText({"m1", 5}, {"m1", whole("m1")});
    EXPECT_EQ(view().selectedText(), "and code");

    // The end position is the layout's own length, which may be less than the million characters
    // sent. Reaching it stands for the end of the full text.
    view().selectText({"m2", 0}, {"m2", whole("m2")});
    EXPECT_EQ(view().selectedText().size(), big.size()) << "a text cut for drawing still copies whole";

    // The start lies in a later row than the end, so the view must put them in order: from
    // position 9 of the first row, where "code" begins, to position 4 of the last, after "tail".
    view().selectText({"m3", 4}, {"m1", 9});
    EXPECT_EQ(view().selectedText(), "code\n" + big + "\ntail") << "either direction, rows joined by a line break";
}

TEST_F(TranscriptSelectionTest, PlainTextKeepsItsLineBreaksAndHidesAgentMarkers)
{
    setRows({selectionMsg("m1", "line one", "p"), selectionMsg("m2", "line one\nline two", "p"),
             selectionMsg("m3", "Thanks, noted.\n\n[halvorn:ask-reply]: # (v1 id=ASK1 outcome=choice:2)", "p")});
    const TranscriptRowLayout* one = view().realisedLayout("m1");
    const TranscriptRowLayout* two = view().realisedLayout("m2");
    ASSERT_TRUE(one && two);
    EXPECT_GT(two->bubbleRect().height(), one->bubbleRect().height()) << "a line break starts a second line";
    // The end is exclusive and the line break takes one position: "one" is 5 to 7, the break is 8
    // and "line" is 9 to 12.
    EXPECT_EQ(two->selectedText(5, 13), "one\nline") << "a part of the text copies its line break";
    EXPECT_EQ(two->selectedText(0, two->textLength()), "line one\nline two");

    const TranscriptRowLayout* reply = view().realisedLayout("m3");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->plainText(), "Thanks, noted.") << "the reply marker is the client's, not the reader's";
    // Equal height to a one-line bubble shows that the blank line before the marker is dropped as
    // well, not only the marker's own text.
    EXPECT_EQ(reply->bubbleRect().height(), one->bubbleRect().height());
}

TEST_F(TranscriptSelectionTest, MentionsInPlainTextTakeTheLinkColour)
{
    Message mention = selectionMsg("m1", "", "me");
    // Replaces the empty text fragment from the helper. The name is stored without an at sign, and
    // the layout adds one when it draws.
    mention.fragments = {MentionFragment{QString("u2"), QString("Ben Demo")}, TextFragment{" see line one"}};
    Message marked = selectionMsg("m2", "", "p");
    marked.fragments = {MentionFragment{QString("u2"), QString("Ben")},
                        TextFragment{" ok\n\n[halvorn:ask-reply]: # (v1 id=ASK1 outcome=allow)"}};
    setRows({mention, marked, selectionMsg("m3", "@Ben typed, not a mention", "p")});
    const QList<QTextLayout::FormatRange> spans = view().realisedLayout("m1")->textFormats();
    ASSERT_EQ(spans.size(), 1);
    EXPECT_EQ(spans[0].start, 0);
    // Nine characters: the at sign and "Ben Demo". The text that follows stays outside the span.
    EXPECT_EQ(spans[0].length, QString("@Ben Demo").size());
    EXPECT_EQ(spans[0].format.foreground().color(), AppPalette::light().accent());
    EXPECT_TRUE(view().realisedLayout("m2")->textFormats().isEmpty()) << "a text with a marker is one plain span";
    // An at sign typed by hand is ordinary text; the colour comes from the fragment's type and not
    // from the characters.
    EXPECT_TRUE(view().realisedLayout("m3")->textFormats().isEmpty());
}

TEST_F(TranscriptSelectionTest, ASelectionEndsWhenItsRowGoes)
{
    setRows({selectionMsg("m1", "keep me", "p"), selectionMsg("m2", "drop me", "p")});
    QSignalSpy changed(&view(), &TranscriptView::textSelectionChanged);
    view().selectText({"m1", 0}, {"m2", 4});
    ASSERT_EQ(view().selectedText(), "keep me\ndrop");
    // The first row survives with the same id and text, yet the selection must end completely and
    // not shrink to the part that is left.
    setRows({selectionMsg("m1", "keep me", "p")});
    EXPECT_TRUE(view().selectedText().isEmpty());
    EXPECT_EQ(changed.last().at(0).toString(), QString());
}

TEST_F(TranscriptSelectionTest, QuotesAndAvatarsAct)
{
    Message reply = selectionMsg("m2", "answer", "p");
    // The quoted message is also present as a row of its own, and its id is what the click on the
    // quote has to report.
    reply.replyTo = ReplyRef{.replyToMsgId = "m1", .senderId = QString("me"), .nickName = QString("Me"), .fragments = {TextFragment{"question"}}};
    Message own = selectionMsg("m3", "mine", "me");
    setRows({selectionMsg("m1", "question", "me"), reply, own});
    QSignalSpy quote(&view(), &TranscriptView::quoteActivated);
    QSignalSpy avatar(&view(), &TranscriptView::avatarActivated);
    QSignalSpy avatarMenu(&view(), &TranscriptView::avatarContextRequested);
    QSignalSpy menu(&view(), &TranscriptView::messageMenuRequested);

    const auto* layout = view().realisedLayout("m2");
    // Both pointers are used below, so the test stops here if the row is not realised or has no
    // annexes.
    ASSERT_TRUE(layout && layout->annexes());
    const QPoint rowTop = view().realisedRowGeometry().value("m2").topLeft();
    // The quote rectangle is relative to the row, so the row's viewport position is added before
    // clicking.
    click(rowTop + layout->annexes()->quoteRect().center());
    ASSERT_EQ(quote.size(), 1);
    EXPECT_EQ(quote.front().at(0).toString(), "m1");

    // Another sender's avatar sits at the row's left edge.
    const QPoint face = rowTop + QPoint(16 + 16, layout->bubbleRect().top() + 16);
    click(face);
    ASSERT_EQ(avatar.size(), 1);
    EXPECT_EQ(avatar.front().at(0).value<Message>().senderId, "p");
    rightClick(face);
    EXPECT_EQ(avatarMenu.size(), 1);
    EXPECT_TRUE(menu.isEmpty()) << "the avatar's right click is not the message menu";

    // The own avatar has no actions.
    const QRect ownRow = view().realisedRowGeometry().value("m3");
    // Mirrors the point used for the other avatar, 32 pixels in from the right edge this time. The
    // count must stay at the 1 reached by the earlier click.
    click(ownRow.topLeft() + QPoint(ownRow.width() - 32, view().realisedLayout("m3")->bubbleRect().top() + 16));
    EXPECT_EQ(avatar.size(), 1);
}

// What a screen reader reads of the transcript, in order: the date pill, each row as sender, text,
// time and (own messages) delivery state, and the unread divider before its row.
TEST_F(TranscriptSelectionTest, RealisedRowsReachAssistiveTechnologyAsListItems)
{
    Message mine = selectionMsg("m2", "beta two", "me");
    mine.localStatus = LocalStatus::read;
    setRows({selectionMsg("m1", "alpha one", "p"), mine});
    // The divider becomes a list child of its own. Here the order is date pill at 0, first message
    // at 1, divider at 2 and second message at 3.
    view().setUnreadDividerRow("m2");
    QApplication::processEvents();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view().viewport());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(&view());
    EXPECT_EQ(pane->role(), QAccessible::Grouping);
    EXPECT_EQ(pane->text(QAccessible::Name), "Messages") << "the transcript is a named group";
    // Built in the local time zone, not written out as a literal, so the expected names hold
    // wherever the test runs.
    const QString t1 = QDateTime::fromMSecsSinceEpoch(kSelectionT0 + 1000).time().toString("HH:mm");
    const QString t2 = QDateTime::fromMSecsSinceEpoch(kSelectionT0 + 2000).time().toString("HH:mm");
    const struct {
        QAccessible::Role role;
        QString name;
    } read[] = {
        {QAccessible::StaticText, formatMessageTimestamp(kSelectionT0 + 1000)},
        {QAccessible::ListItem, "Pat: alpha one, " + t1},
        {QAccessible::Separator, "Unread messages"},
        {QAccessible::ListItem, "You: beta two, " + t2 + ", Read"},
    };
    ASSERT_EQ(list->childCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QAccessibleInterface* child = list->child(i);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->role(), read[i].role) << i;
        EXPECT_EQ(child->text(QAccessible::Name), read[i].name) << i;
        // Assistive technology may keep a child and compare it later, so asking twice must give
        // the same object, and its index must lead back to where it was found.
        EXPECT_EQ(list->child(i), child) << "one interface per child";
        EXPECT_EQ(list->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), list);
    }
    QAccessibleInterface* second = list->child(3);
    const QRect painted = view().realisedRowGeometry().value("m2");
    // Accessibility rectangles are in screen coordinates, so the painted row is mapped from the
    // viewport first. The hit test on the next line uses screen coordinates too.
    EXPECT_EQ(second->rect(), QRect(port()->mapToGlobal(painted.topLeft()), painted.size()));
    EXPECT_EQ(list->childAt(second->rect().center().x(), second->rect().center().y()), second);

    // Each delivery state has its word.
    const std::pair<LocalStatus, QString> states[] = {
        {LocalStatus::sending, "Sending"}, {LocalStatus::sent, "Sent"}, {LocalStatus::delivered, "Delivered"}, {LocalStatus::failed, "Not sent"}};
    for (const auto& [status, word] : states) {
        mine.localStatus = status;
        setRows({selectionMsg("m1", "alpha one", "p"), mine});
        // The last child is taken instead of a fixed index, so the check does not depend on what
        // precedes the message.
        QAccessibleInterface* row = list->child(list->childCount() - 1);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->text(QAccessible::Name).endsWith(", " + word)) << row->text(QAccessible::Name).toStdString();
    }

    // The spoken words follow the language.
    setActiveAppLocale(AppLocale::fromTag(u"es"));
    mine.localStatus = LocalStatus::read;
    // Sets the rows again under the new language before the names are read. The message text
    // itself stays as it was sent; only the words around it change.
    setRows({selectionMsg("m1", "alpha one", "p"), mine});
    EXPECT_EQ(pane->text(QAccessible::Name), "Mensajes");
    EXPECT_EQ(list->child(list->childCount() - 1)->text(QAccessible::Name), "Tú: beta two, " + t2 + ", Leído");
    // The active language outlives this test's objects, so it is put back for later tests that
    // compare English words.
    setActiveAppLocale(AppLocale::fromTag(u"en"));

    QAccessibleInterface* first = list->child(1);
    // The interface was fetched while its row existed and is used after the row has gone. It must
    // therefore remain a live object that answers isValid with false, and not be deleted together
    // with the row.
    setRows({mine});
    EXPECT_FALSE(first->isValid()) << "a row that went is no longer read";
}

// The keyboard walks the rows: Tab brings the focus to the newest row in view, Up and Down move
// it (scrolling it into view), the menu key opens its menu, and only the row reports the focus
// (the bridge's focus events follow it; the test through the bridge reads them).
TEST_F(TranscriptSelectionTest, ArrowKeysMoveAFocusedRowThatScreenReadersFollow)
{
    QList<Message> messages;
    // Odd numbers come from Pat and even ones from the own user, which decides whether the spoken
    // name starts with "Pat" or "You" below.
    for (int i = 1; i <= 30; ++i) messages << selectionMsg(QString("m%1").arg(i), QString("line %1").arg(i), i % 2 ? "p" : "me");
    setRows(messages);
    view().scrollToBottom();
    QApplication::processEvents();
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(&view());
    // Returns an empty string unless the pane names a focused child and that child also reports
    // the focused state, so both sides must agree.
    auto focused = [&]() -> QString {
        QAccessibleInterface* row = pane->focusChild();
        return row && row->state().focused ? row->text(QAccessible::Name) : QString();
    };

    QApplication::setActiveWindow(&host);
    // Any focus the view already has is dropped first; otherwise setFocus would change nothing and
    // the Tab reason would not reach the view.
    view().clearFocus();
    view().setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(transcriptFocusedRow(&view()), "m30");
    EXPECT_TRUE(focused().startsWith("You: line 30,")) << focused().toStdString();
    auto* frame = port()->findChild<QWidget*>("transcript-focus-frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible()) << "a keyboard focus shows its frame";

    // From row 30, 25 steps up end at row 5, far enough for the view to have to scroll.
    for (int i = 0; i < 25; ++i) QTest::keyClick(&view(), Qt::Key_Up);
    EXPECT_EQ(transcriptFocusedRow(&view()), "m5");
    const QRect shown = view().realisedRowGeometry().value("m5");
    EXPECT_TRUE(port()->rect().contains(shown)) << "the focused row is scrolled into view";
    EXPECT_TRUE(focused().startsWith("Pat: line 5,")) << focused().toStdString();
    EXPECT_FALSE(pane->state().focused) << "only the row reports the focus";
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(transcriptFocusedRow(&view()), "m6");

    QSignalSpy menus(&view(), &TranscriptView::messageMenuRequested);
    QTest::keyClick(&view(), Qt::Key_Menu);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus.at(0).at(0).value<Message>().id, "m6");
    // Shift with F10 is the usual second shortcut for a context menu and must act like the menu
    // key, raising the count to 2.
    QTest::keyClick(&view(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(menus.size(), 2);

    click(onText("m6", 2));
    EXPECT_FALSE(frame->isVisible()) << "a click does not draw the keyboard's frame";
}

// A row's painted buttons are its children: each code block's copy button, then each reaction
// chip, where they are painted; pressing them acts without the pointer ever hovering.
TEST_F(TranscriptSelectionTest, CodeCopyButtonsAndReactionChipsAreButtonsAssistiveTechnologyCanPress)
{
    // The rows are filled in by hand because the fixture's helper passes messages only, and this
    // test also needs reactions and display names.
    TranscriptRows rows;
    rows.messages = {selectionMsg("m1", "Try:\n```\nmake\tall\n```\nthen\n```sh\nls\n```", "p")};
    rows.splitIndex = 1;
    rows.ownUserId = "me";
    rows.peerId = QString("p");
    rows.reactionsByMsg.insert("m1", {ReactionSummary{.emoji = "👍", .count = 2, .reactedByMe = true, .reactorIds = {"me", "p"}},
                                      ReactionSummary{.emoji = "🎉", .count = 1, .reactorIds = {"p"}}});
    rows.displayNames = {{"me", "Me"}, {"p", "Pat"}};
    view().setRows(std::move(rows));
    QApplication::processEvents();
    QSignalSpy copies(&view(), &TranscriptView::codeCopyRequested);
    QSignalSpy reactions(&view(), &TranscriptView::reactionTapped);

    // Child 0 is the date pill, so the message is child 1.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(view().viewport())->child(1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->role(), QAccessible::ListItem) << "after its date pill";
    ASSERT_EQ(row->childCount(), 4);
    const TranscriptRowLayout* layout = view().realisedLayout("m1");
    // The layout gives button rectangles relative to the row. Adding this offset turns them into
    // the screen rectangles that the accessible buttons report.
    const QPoint rowAt = port()->mapToGlobal(view().realisedRowGeometry().value("m1").topLeft());
    // The expected children in order: copy buttons by code block, then chips by reaction. A chip
    // is checked when the own user has reacted, and one with a single reactor is named after that
    // person instead of showing a count.
    struct Case {
        QString name;
        QRect painted;
        bool checked;
    } cases[] = {
        {"Copy code", layout->codeCopyRowRect(0), false},
        {"Copy code", layout->codeCopyRowRect(1), false},
        {"👍 2", layout->reactionRowRect(0), true},
        {"🎉 Pat", layout->reactionRowRect(1), false},
    };
    for (int i = 0; i < 4; ++i) {
        QAccessibleInterface* part = row->child(i);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->role(), QAccessible::Button);
        EXPECT_EQ(part->text(QAccessible::Name), cases[i].name);
        EXPECT_EQ(part->rect(), cases[i].painted.translated(rowAt));
        EXPECT_EQ(part->state().checked, cases[i].checked) << i;
        EXPECT_EQ(part->parent(), row);
        EXPECT_EQ(row->indexOfChild(part), i);
        EXPECT_EQ(row->child(i), part) << "one interface per button";
        EXPECT_EQ(row->childAt(part->rect().center().x(), part->rect().center().y()), part);
    }
    // The chip's name gives only the number 2, so the description supplies the people, using the
    // display names and not the ids.
    EXPECT_EQ(row->child(2)->text(QAccessible::Description), "Me、Pat");

    // No hover happened, so a click on the hidden button does nothing; the press action copies.
    ASSERT_NE(row->child(0)->actionInterface(), nullptr);
    row->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    row->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies.at(0).at(0).toString(), "make\tall") << "the tab stays, the last line break goes";
    EXPECT_EQ(copies.at(1).at(0).toString(), "ls");
    // Child 3 is the second chip, after two copy buttons and the first chip. The emoji is the
    // signal's second argument.
    row->child(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(reactions.at(0).at(1).toString(), "🎉");

    // In selection mode rows only toggle.
    view().setSelection(true, {});
    // The first chip is pressed through the same action that worked a moment ago on the second.
    // The count staying at 1 shows that the mode blocks it.
    row->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(reactions.size(), 1);
}

// A Markdown table wider than the bubble keeps its columns as wide as their content and scrolls
// sideways inside the bubble: by a sideways wheel or Shift with the wheel over it, and by its
// bar; links in it are hit where they are drawn; a narrow table does not scroll.
TEST_F(TranscriptSelectionTest, AWideTableScrollsSidewaysInsideItsBubble)
{
    const QString wide = "| Service | Region | Owner | Status | Notes | Link |\n|---|---|---|---|---|---|\n"
                         "| payments-gateway-primary | europe-west-central | platform-team-rotation | degraded since morning | "
                         "waiting on the vendor's fix | [runbook](https://example.org/runbook) |";
    setRows({selectionMsg("m1", wide, "p"), selectionMsg("m2", "| a | b |\n|---|---|\n| 1 | 2 |", "p")});
    QSignalSpy links(&view(), &TranscriptView::linkActivated);
    const TranscriptRowLayout* layout = view().realisedLayout("m1");
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->wideTableCount(), 1);
    EXPECT_EQ(view().realisedLayout("m2")->wideTableCount(), 0) << "a table that fits does not scroll";
    const QRect shown = layout->wideTableRect(0);
    EXPECT_TRUE(layout->bubbleRect().contains(shown)) << "the table is clipped to the bubble";
    // More than 200 pixels of overflow leaves room for the two steps of 48 below, so neither can
    // be cut short by the end of the table.
    EXPECT_GT(layout->wideTableOverflow(0), 200);
    // One line per row: no cell wraps.
    EXPECT_LT(shown.height(), 3 * 3 * QFontMetrics(AppTextStyles::bodyLarge().font()).height());
    const QRect bar = layout->wideTableBarRect(0);
    // QRect::bottom() is the last row of pixels inside the rectangle, one less than top plus
    // height. The extra 1 makes this the true gap of 8 pixels.
    EXPECT_EQ(bar.top() - shown.bottom() - 1, 8);
    EXPECT_EQ(bar.height(), 3);

    const QPoint rowTop = view().realisedRowGeometry().value("m1").topLeft();
    const QPoint overTable = rowTop + shown.center();
    // Fills in only the angle delta and leaves the pixel delta empty, as a notched mouse wheel
    // does; one notch is 120.
    const auto wheel = [&](QPoint at, QPoint angle, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(at), QPointF(port()->mapToGlobal(at)), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(port(), &event);
    };
    const QImage before = port()->grab().toImage();
    wheel(overTable, QPoint(-120, 0), Qt::NoModifier);
    // One notch moves the table 48 pixels. The next event turns vertically with Shift held and
    // adds another 48, making 96.
    EXPECT_EQ(view().tableOffset("m1", 0), 48);
    wheel(overTable, QPoint(0, -120), Qt::ShiftModifier);
    EXPECT_EQ(view().tableOffset("m1", 0), 96);
    const QImage after = port()->grab().toImage();
    saveScreen(host, "transcript-wide-table-light");
    const QRect grabbed(rowTop + shown.topLeft(), shown.size());
    EXPECT_NE(before.copy(grabbed), after.copy(grabbed)) << "the table is drawn from its new place";
    // The strip of the bubble from its top edge to the top of the table, which must not change
    // while the table moves.
    const QRect outside(rowTop + layout->bubbleRect().topLeft(), QSize(layout->bubbleRect().width(), shown.top() - layout->bubbleRect().top()));
    EXPECT_EQ(before.copy(outside), after.copy(outside)) << "the text above stays";
    // Without a limit this would reach 96 + 40 * 48 = 2016 pixels; the offset has to stop at the
    // overflow instead.
    for (int i = 0; i < 40; ++i) wheel(overTable, QPoint(-120, 0), Qt::NoModifier);
    EXPECT_EQ(view().tableOffset("m1", 0), layout->wideTableOverflow(0)) << "it stops at the table's end";
    // A plain wheel scrolls the transcript, not the table.
    wheel(overTable, QPoint(0, 120), Qt::NoModifier);
    EXPECT_EQ(view().tableOffset("m1", 0), layout->wideTableOverflow(0));

    // The link in the last column, now in view, is hit where it is drawn.
    const TranscriptRowLayout* now = view().realisedLayout("m1");
    QPoint linkAt;
    // Searches from the right because the link is in the last column. A null point means nothing
    // has been found, which also ends the outer loop after the inner break. Each point is
    // converted with the table's offset before the hit test, since the layout itself knows only
    // the unscrolled positions.
    for (int x = now->wideTableRect(0).right(); x > now->wideTableRect(0).left() && linkAt.isNull(); x -= 2)
        for (int y = now->wideTableRect(0).top(); y < now->wideTableRect(0).bottom(); y += 2)
            if (now->hitAt(now->contentPoint(QPoint(x, y), {view().tableOffset("m1", 0)})).part == TranscriptRowHit::Part::link) {
                linkAt = QPoint(x, y);
                break;
            }
    ASSERT_FALSE(linkAt.isNull()) << "the link is in the scrolled-to stretch";
    // The same point without the conversion misses the link, which shows that the offset is what
    // makes the hit work.
    EXPECT_NE(now->hitAt(linkAt).part, TranscriptRowHit::Part::link) << "unscrolled, the link would lie further right";
    click(rowTop + linkAt);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), "https://example.org/runbook");

    // The bar's thumb dragged back to the start takes the table with it, and selects no text.
    const QRect thumb = now->wideTableThumbRect(0, view().tableOffset("m1", 0)).translated(rowTop);
    QSignalSpy selection(&view(), &TranscriptView::textSelectionChanged);
    send(QEvent::MouseButtonPress, thumb.center(), Qt::LeftButton, Qt::LeftButton);
    // A full bar width is at least as far as the thumb can travel, so the offset must stop at 0
    // and not go negative.
    send(QEvent::MouseMove, thumb.center() - QPoint(bar.width(), 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, thumb.center() - QPoint(bar.width(), 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view().tableOffset("m1", 0), 0);
    EXPECT_TRUE(view().selectedText().isEmpty());
    // Still the 1 from the earlier click on the link.
    EXPECT_EQ(links.size(), 1) << "the drag is no click";
}

// The colour at a point of a row painted alone.
QRgb selectionPaintedAt(const TranscriptRowInput& input, QPoint at)
{
    const TranscriptRowLayout layout(input, 700, AppPalette::light(), false);
    QImage image(700, layout.height(), QImage::Format_ARGB32);
    // Starts from a transparent image, so pixels the row does not paint carry no colour of their
    // own.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layout.paint(painter, {});
    painter.end();
    const QRect box = layout.bubbleRect();
    // Five pixels in from the left edge is before the text starts, so the sample shows the fill.
    // The alpha byte is forced to opaque to match QColor::rgb(), which reports full alpha.
    return image.pixel(at.isNull() ? QPoint(box.left() + 5, box.center().y()) : at) | 0xFF000000;
}

TEST(TranscriptBubbleFill, OwnBubblesTakeTheBackgroundsFillUnlessEncrypted)
{
    const AppPalette& palette = AppPalette::light();
    const auto inputOf = [](const QString& sender, bool encrypted, std::optional<QRgb> fill) {
        TranscriptRowInput input;
        input.message = selectionMsg("m1", "w", sender);
        if (encrypted) input.message.metadata = Json{{"e2ee_encrypted", true}};
        input.facts.isMine = sender == "me";
        input.facts.rowKey = "m1";
        input.hideAvatars = true;
        input.ownFillLight = fill;
        // A different colour from the light fill on purpose: the row is painted in the light
        // theme, so black here would show that the wrong one was picked.
        input.ownFillDark = 0xFF000000;
        return input;
    };
    struct Case {
        const char* sender;
        bool encrypted;
        std::optional<QRgb> fill;
        QRgb expected;
    };
    const Case cases[] = {
        {"me", false, 0xFF336699, 0xFF336699},
        {"me", false, std::nullopt, palette.bubbleOutgoing().rgb()},
        {"p", false, 0xFF336699, palette.bubbleIncoming().rgb()},
    };
    // The three cases are an own bubble with a custom fill, an own bubble falling back to the
    // palette, and an incoming bubble that ignores the fill.
    for (const Case& c : cases)
        EXPECT_EQ(selectionPaintedAt(inputOf(c.sender, c.encrypted, c.fill), {}), c.expected) << c.sender << " " << c.encrypted;
    // The custom fill is passed here too, so the encrypted colour has to win over it and is not
    // merely the default.
    TranscriptRowInput encrypted = inputOf("me", true, 0xFF336699);
    ASSERT_TRUE(encrypted.message.isE2eeEncrypted());
    EXPECT_EQ(selectionPaintedAt(encrypted, {}), palette.encryptedBubbleOutgoing().rgb());
}

QByteArray selectionPng(QColor color)
{
    return testsupport::solidPng(240, 160, color);
}

TEST(TranscriptAnnexThumbnails, LoadOnceThroughTheImageCacheAndRememberFailures)
{
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    fake.route("GET", "/og.png").reply(testsupport::FakeResponse::status(200, selectionPng(Qt::blue), "image/png"));
    fake.route("GET", "/gone.png").reply(testsupport::FakeResponse::status(404, "no", "text/plain"));
    // Declared after the service and the directory, so it is destroyed before the two things it
    // loads from and stores into.
    AnnexThumbnails thumbnails(std::make_shared<NetworkImageCache>(dir.path()));
    QSignalSpy changed(&thumbnails, &AnnexThumbnails::changed);
    const QString good = fake.origin() + "/og.png";
    const QString bad = fake.origin() + "/gone.png";

    EXPECT_FALSE(thumbnails.thumbnail(good, 56).has_value()) << "nothing is drawn before it loads";
    // The second request comes while the first is still running and must join it; the request
    // count further down checks that.
    EXPECT_FALSE(thumbnails.thumbnail(good, 56).has_value());
    EXPECT_FALSE(thumbnails.thumbnail(bad, 56).has_value());
    // One signal is for the picture and one for the failure, so a failed load must also announce
    // itself or this wait would time out.
    ASSERT_TRUE(testsupport::spinUntil([&] { return changed.size() >= 2; }));
    const std::optional<QImage> shown = thumbnails.thumbnail(good, 56);
    ASSERT_TRUE(shown.has_value());
    // The source is 240 by 160. Scaled so that its shorter side just covers 56, it would be 84 by
    // 56, which meets both this bound and the next.
    EXPECT_GE(std::min(shown->width(), shown->height()), 56) << "decoded to cover the tile";
    EXPECT_LT(std::max(shown->width(), shown->height()), 240) << "not kept at full size";
    EXPECT_EQ(fake.requests("GET", "/og.png").size(), 1u) << "asked twice while loading, fetched once";
    EXPECT_TRUE(thumbnails.failed(bad));
    EXPECT_FALSE(thumbnails.failed(good));
    // Asks for the failed address again before the requests are counted, so the count of 1 proves
    // that the failure was remembered.
    EXPECT_FALSE(thumbnails.thumbnail(bad, 56).has_value());
    EXPECT_EQ(fake.requests("GET", "/gone.png").size(), 1u) << "a failed address is not fetched again";
}

} // namespace
