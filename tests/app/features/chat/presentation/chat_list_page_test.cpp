/*
 * Drives the desktop chat list page as a user would, with clicks, keys and scrolling, against a
 * fake service, stored preferences and a fake clock. A test first sets preferences and server
 * replies, then starts the scope, and shows the window last, because the page reads its rows from
 * that state. Results are read back from the list model, the providers, the right-hand pane and
 * the recorded requests or socket frames. Much of the work finishes later on the event loop, so
 * changes are waited for, while checks that nothing happened let pending events run first.
 */
#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/tab_double_tap_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/anchored_menu_button.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/chat_mute_switch.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_button.h"
#include "platform/widgets/modal_route.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/features/chat/presentation/create_group_dialog.h"
#include "app/features/chat/presentation/deleted_chats_dialog.h"
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

namespace chatlisttest {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

// The window stays null until showPage() runs, and column(), view(), model(), click() and key()
// all go through it. Tests that need just the list state or a dialog leave it out.
class ChatListPageTest : public ChatListFixture {
protected:
    // The window was built on references to the scope and the router, so it has to go before
    // either. This body runs before the base fixture is torn down, which keeps the scope alive
    // until then. Deleting a null window is harmless.
    ~ChatListPageTest() override
    {
        delete window;
        router.reset();
    }

    // The page in a window wide enough for the right-hand pane.
    void showPage(int width = 1000)
    {
        router = scope->read(appRouterProvider);
        window = new ChatListPageDesktop(*scope, *router);
        window->resize(width, 700);
        window->show();
        // Clicks are aimed at row rectangles, so the window has to be on screen and laid out
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    ChatListColumn& column() { return *window->column(); }
    ChatListView& view() { return *column().listView(); }
    // The cast is unchecked and holds as long as the view sits directly on a ChatListModel, with
    // no proxy in between.
    const ChatListModel& model() { return *static_cast<const ChatListModel*>(view().model()); }

    // Looks through rows of every kind, so entries such as "deleted-chats-entry" or a search hit
    // "text:m3" are found as well as chats. Gives -1 when the id is not listed.
    int indexOf(const QString& id)
    {
        for (int i = 0; i < model().rowCount(); ++i)
            if (model().at(i).id == id) return i;
        return -1;
    }

    // The row is looked up at the moment of the click, so callers can name a chat by id even after
    // the list was reordered. A missing row is a fatal failure, but it returns from this helper
    // and not from the calling test.
    void click(const QString& id, Qt::KeyboardModifiers modifiers = {})
    {
        const int row = indexOf(id);
        ASSERT_GE(row, 0) << id.toStdString();
        const QRect r = view().visualRect(view().model()->index(row, 0));
        QTest::mouseClick(view().viewport(), Qt::LeftButton, modifiers, r.center());
    }

    void key(int k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&view(), Qt::Key(k), modifiers); }

    // The kit's confirmation open over w's window: its texts, and a click on one of its buttons.
    static AppDialogFrame* confirmFrame(QWidget* w)
    {
        // The confirmation may open a little later, so it is waited for. The result of the wait is
        // not checked here: a timeout shows up as the null return, as does a top route that holds
        // something other than an AppDialogFrame.
        spinUntil([&] { return ModalRoute::topOf(w) != nullptr; });
        ModalRoute* top = ModalRoute::topOf(w);
        return top ? qobject_cast<AppDialogFrame*>(top->content()) : nullptr;
    }
    // Joins all labels of the frame, title and body alike, so callers look for a part of the text
    // and do not compare the whole.
    static QString confirmText(QWidget* w)
    {
        AppDialogFrame* frame = confirmFrame(w);
        if (!frame) return {};
        QStringList out;
        for (QLabel* label : frame->findChildren<QLabel*>()) out << label->text();
        return out.join('\n');
    }
    // Needs the exact button text. It returns once the route has closed, so the next step can open
    // another dialog without finding this one.
    static void answerConfirm(QWidget* w, const QString& label)
    {
        AppDialogFrame* frame = confirmFrame(w);
        ASSERT_NE(frame, nullptr) << "no confirmation open";
        QStringList labels;
        for (AppButton* b : frame->actionBar()->buttons()) {
            labels << b->text();
            if (b->text() != label) continue;
            QTest::mouseClick(b, Qt::LeftButton);
            ASSERT_TRUE(spinUntil([&] { return ModalRoute::topOf(w) == nullptr; }));
            return;
        }
        // Listing the labels that were there shows at once whether a button was renamed or the
        // wrong dialog was open.
        FAIL() << "no button " << label.toStdString() << " among " << labels.join(", ").toStdString();
    }

    // Leaves out headers, search hits and the deleted-chats entry, so the order of chats can be
    // compared whatever else is listed.
    QStringList chatRows()
    {
        QStringList out;
        for (const ChatListRow& r : model().rows())
            if (r.kind == ChatListRow::Kind::chat) out << r.id;
        return out;
    }

    // Empty when no chat is selected, which is also how the tests see that the pane was closed.
    std::optional<ChatSelection> open() { return scope->read(selectedChatProvider); }

    // Can be called again in the middle of a test: the retry test replaces an error reply this
    // way.
    void serve(std::vector<Json> rows)
    {
        fake.rest("GET", "/conversations").reply(FakeResponse::ok(page(std::move(rows))));
    }

    // The reply is in place before start(), so the first load finds it. The listener does nothing
    // by itself; it is kept so that the list provider has a subscriber for the whole test.
    void startListed(std::vector<Json> rows, std::vector<ProviderOverride> extra = {})
    {
        serve(std::move(rows));
        start(std::move(extra));
        keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    }

    std::shared_ptr<AppRouter> router;
    ChatListPageDesktop* window = nullptr;
};

TEST_F(ChatListPageTest, ClicksOpenInThePaneAndCtrlShiftAndKeysEditTheSelection)
{
    // c3 is hidden from the outset and sits between c2 and c4, so a range that crosses it shows
    // whether hidden rows are counted.
    prefs->setStringList("chat_hidden_ids:u1", {"c3"});
    startListed({conversation("c1", "Ann", "p1"), conversation("c2", "Bo", "p2"), conversation("c3", "Cy", "p3"),
                 conversation("c4", "Di", "p4"), conversation("c5", "Ed", "p5")});
    showPage();
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c1", "c2", "c4", "c5"}); }));
    EXPECT_EQ(window->pane()->shownText(), "Select a chat to start messaging");

    click("c2");
    ASSERT_TRUE(open());
    EXPECT_EQ(open()->sessionId, "c2");
    EXPECT_EQ(window->pane()->shownText(), "Bo");

    // Shift runs over the displayed rows: the hidden c3 is not picked.
    click("c5", Qt::ShiftModifier);
    EXPECT_EQ(column().selection().selected, (QList<QString>{"c2", "c4", "c5"}));
    saveScreen(*window, "chat-list-selection");
    // Editing the selection leaves the open chat alone: c2 stays in the pane while three rows are
    // picked.
    EXPECT_EQ(open()->sessionId, "c2");
    click("c4", Qt::ControlModifier);
    EXPECT_EQ(column().selection().selected, (QList<QString>{"c2", "c5"}));
    key(Qt::Key_Escape);
    EXPECT_TRUE(column().selection().selected.isEmpty());
    // Escape gives up the selection but not the open chat, unlike Ctrl+A below, which closes it.
    EXPECT_TRUE(open());

    // Ctrl+A: the displayed rows, and the pane closes.
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(column().selection().selected, (QList<QString>{"c1", "c2", "c4", "c5"}));
    EXPECT_FALSE(open());

    // A plain click clears the selection and opens.
    click("c1");
    EXPECT_TRUE(column().selection().selected.isEmpty());
    EXPECT_EQ(open()->sessionId, "c1");

    // Delete hides the picked rows at once, clears the pane that showed one, and says how many.
    click("c1", Qt::ControlModifier);
    click("c2", Qt::ControlModifier);
    click("c4", Qt::ControlModifier);
    key(Qt::Key_Delete);
    EXPECT_EQ(column().snackText(), "3 chats deleted");
    EXPECT_FALSE(open());
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c5"}); }));
    EXPECT_GE(indexOf("deleted-chats-entry"), 0);
    // Four ids: c3, hidden from the start, plus c1, c2 and c4. The preference is waited for
    // separately because the rows disappear before the write has to be done.
    ASSERT_TRUE(spinUntil([&] { return prefs->getStringList("chat_hidden_ids:u1").value_or(QStringList()).size() == 4; }));

    // Nothing selected: Backspace does nothing.
    clock.advance(5000);
    // Backspace goes to the list view while nothing is picked and no chat is open, so there is
    // nothing it could delete.
    key(Qt::Key_Backspace);
    EXPECT_EQ(column().snackText(), "");
}

TEST_F(ChatListPageTest, RowsShowPinnedFirstWithMarksUnreadAndDraftsButNotTheOpenOnesDraft)
{
    // c3 is pinned and gets no messages, so it comes first by its pin alone and shows the
    // placeholder preview.
    prefs->setStringList("chat_pinned_ids:u1", {"c3"});
    prefs->setStringList("chat_muted_ids:u1", {"c2"});
    startListed({conversation("c1", "Ann", "p1"), conversation("c2", "Bo", "p2"), conversation("c3", "Cy", "p3"),
                 conversation("c4", "Di", "p4")});
    // Ages are counted back from the fake clock: about a minute for c1, three days for c2 and ten
    // days for c4. That gives the order c1, c2, c4 behind the pinned c3.
    const int64_t now = clock.nowMs();
    // With 120 messages the count goes beyond two digits, and the row is expected to carry the
    // full number.
    for (int i = 0; i < 120; ++i) storeMessage(QString("a%1").arg(i), "c1", "p1", now - 60'000 + i, "hello there");
    for (int i = 0; i < 12; ++i) storeMessage(QString("b%1").arg(i), "c2", "p2", now - 3 * 86'400'000 + i, "see you");
    storeMessage("d1", "c4", "p4", now - 10 * 86'400'000, "old news");
    // The line break and the three spaces are there to be folded: the preview reads "half written"
    // on one line.
    scope->read(chatComposerTextDraftProvider("c4").notifier)->setState("half\n   written");
    // The messages were stored after the list had started, so the page is loaded again for the
    // rows to pick them up.
    runTask(list()->loadFirstPage());
    showPage();
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c3", "c1", "c2", "c4"}); }));
    const ChatListRow ann = model().at(indexOf("c1"));
    EXPECT_EQ(ann.unread, 120);
    EXPECT_EQ(ann.preview.text, "hello there");
    EXPECT_TRUE(model().at(indexOf("c2")).muted);
    EXPECT_EQ(model().at(indexOf("c2")).unread, 12);
    EXPECT_TRUE(model().at(indexOf("c3")).pinned);
    EXPECT_EQ(model().at(indexOf("c3")).preview.text, "[Empty]");
    EXPECT_EQ(model().at(indexOf("c4")).preview, (ChatPreviewParts{ChatPreviewParts::Marker::draft, "half written"}));
    saveScreen(*window, "chat-list-list");
    click("c4");
    ASSERT_TRUE(spinUntil([&] { return model().at(indexOf("c4")).open; }));
    // While c4 is open its draft can be read in the composer, so the row drops the draft marker.
    EXPECT_EQ(model().at(indexOf("c4")).preview.marker, ChatPreviewParts::Marker::none);
}

TEST_F(ChatListPageTest, RowMenuIsTheKitMenuAndGroupCreationOpensAsASheet)
{
    startListed({conversation("c1", "Ann", "p1"), conversation("c2", "Bo", "p2")});
    showPage();
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c1", "c2"}); }));
    const QRect r = view().visualRect(view().model()->index(indexOf("c2"), 0));
    // Item views take context menus on their viewport, so the position is given in viewport
    // coordinates, with the matching global point for placing the menu.
    QContextMenuEvent press(QContextMenuEvent::Mouse, r.center(), view().viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(view().viewport(), &press);
    DesktopContextMenu* menu = openDesktopContextMenu(window);
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    for (ContextMenuRow* row : menu->rows()) labels << row->item().label;
    // The order matters beyond this check: the clicks in these tests pick menu entries by
    // position, Pin being the first.
    EXPECT_EQ(labels, (QStringList{"Pin", "Mute", "Copy name", "Export chats", "Delete chat"}));
    EXPECT_TRUE(menu->rows().last()->item().destructive);
    QTest::mouseClick(menu->rows().first(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return model().at(indexOf("c2")).pinned; }));

    auto* plus = window->findChild<PlusActionsMenu*>("chat-create-group");
    ASSERT_NE(plus, nullptr);
    QTest::mouseClick(plus->button(), Qt::LeftButton);
    ASSERT_NE(openDesktopContextMenu(window), nullptr);
    // The menu is looked up afresh, since this one belongs to the plus button and not to the row.
    QTest::mouseClick(openDesktopContextMenu(window)->rows().first(), Qt::LeftButton);
    const QList<DesktopModalSheet*> sheets = DesktopModalSheet::openIn(window);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0]->controller()->title(), "Create group");
    auto* page = qobject_cast<CreateGroupDialog*>(sheets[0]->stack()->top());
    ASSERT_NE(page, nullptr);
    saveScreen(*window, "chat-list-create-group-sheet");
    // The key goes to whatever holds the focus, so this also checks that the sheet took the focus
    // when it opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(DesktopModalSheet::openIn(window).isEmpty());
}

TEST_F(ChatListPageTest, SweepShowsFromThreeCountedUnreadChatsAsksAboveFiveAndSendsTheReadMarks)
{
    prefs->setStringList("chat_muted_ids:u1", {"c1"});
    prefs->setStringList("chat_hidden_ids:u1", {"c2"});
    std::vector<Json> rows;
    // Eight chats, each given one unread message below.
    for (int i = 1; i <= 8; ++i) rows.push_back(conversation(QString("c%1").arg(i).toStdString(), "Chat", "p"));
    startListed(rows);
    for (int i = 1; i <= 8; ++i) storeMessage(QString("m%1").arg(i), QString("c%1").arg(i), "p", 1000 + i);
    runTask(list()->loadFirstPage());
    showPage();
    // Eight unread, but the muted and the hidden one do not count: six.
    ASSERT_TRUE(spinUntil([&] { return column().sweepButton()->isVisible(); }));
    QTest::mouseClick(column().sweepButton(), Qt::LeftButton);
    EXPECT_TRUE(confirmText(window).contains("Mark unread messages in 6 chats as read?"));
    answerConfirm(window, "Cancel");
    // Pending events run first, so an empty list of reads means that Cancel sent nothing and not
    // that a mark was still on its way.
    testsupport::processEvents();
    EXPECT_TRUE(ws->reads().empty());

    QTest::mouseClick(column().sweepButton(), Qt::LeftButton);
    answerConfirm(window, "Mark all read");
    ASSERT_TRUE(spinUntil([&] { return column().snackText() == "All marked as read"; }));
    // A lower bound: each of the six counted chats needs a read mark, and further ones do no harm.
    EXPECT_GE(ws->reads().size(), 6u);
    EXPECT_FALSE(column().sweepButton()->isVisible());
}

TEST_F(ChatListPageTest, HandOffsReachTheOpenRoomAndAThisChatHitScrollsToItsMessage)
{
    // Signed in, so the router takes the hand-off's location.
    runTask(secure->write("refresh_token", "r"));
    runTask(secure->write("user_json", R"({"id":"u1","username":"me","type":"human"})"));
    startListed({conversation("c1", "Ann", "p1"), conversation("c2", "Bo", "p2")});
    ASSERT_TRUE(runTask(scope->read(authProvider.notifier)->restoreAuthLocal()));
    // Messages m0 to m79 lie one second apart, from now - 80000 to now - 1000. The needle, m3, is
    // therefore far up at now - 77000, and the read mark set below falls exactly on m79.
    const int64_t now = clock.nowMs();
    for (int i = 0; i < 80; ++i)
        storeMessage(QString("m%1").arg(i), "c1", "p1", now - 80'000 + i * 1000, i == 3 ? "the needle is here" : "plain hay");
    // Read up to the last one: the room opens at its bottom.
    runTask(scope->read(chatCursorRepositoryProvider)->markRead("c1", now - 1000));
    scope->read(chatComposerTextDraftProvider("c2").notifier)->setState("kept words");
    runTask(list()->loadFirstPage());
    showPage();
    router->setWindowWidth([this] { return double(window->width()); });
    ASSERT_TRUE(spinUntil([&] { return chatRows().size() == 2; }));
    // The room is fetched on every call because opening another chat can replace it. The marker
    // text keeps a missing composer apart from an empty one.
    const auto composerText = [&] {
        ChatRoomPage* room = window->pane()->room();
        auto* composer = room ? room->findChild<DesktopComposer*>() : nullptr;
        return composer ? composer->bar()->field()->toPlainText() : QString("<no composer>");
    };
    // Counts the typing frames among everything sent over the socket so far.
    const auto typingSignals = [&] {
        return std::count_if(ws->frames.begin(), ws->frames.end(), [](const Envelope& e) { return e.event == "typing.update"; });
    };

    // The kept draft comes back without telling the peer someone is typing.
    click("c2");
    EXPECT_EQ(composerText(), "kept words");
    // A typing signal sent a moment later would be missed without this.
    testsupport::processEvents();
    EXPECT_EQ(typingSignals(), 0);

    // A hand-off's draft is in the composer as the room opens, and again in the open room.
    ChatSelection handOff{.sessionId = "c1", .name = "Ann", .peerId = QString("p1"), .draft = QString("please review")};
    router->push(chatRoomLocation(handOff));
    ASSERT_EQ(open()->sessionId, "c1");
    EXPECT_EQ(composerText(), "please review");
    // Held on to so that the second hand-off can be shown to reuse this very room instead of
    // building a new one.
    ChatRoomPage* room = window->pane()->room();
    handOff.draft = "and the tests too";
    router->push(chatRoomLocation(handOff));
    // The first draft is there as soon as the room exists, but one for a room already open may
    // arrive later, so it is waited for.
    ASSERT_TRUE(spinUntil([&] { return composerText() == "and the tests too"; })) << composerText().toStdString();
    EXPECT_EQ(window->pane()->room(), room) << "the open room stays";

    // A hit under "This chat" scrolls the open room to its message.
    ASSERT_TRUE(spinUntil([&] { return room->view()->realisedRowGeometry().contains("m79"); }));
    // The transcript has geometry just for rows it has realised. With the room at its bottom m3 is
    // not among them, so finding it there later proves that the view scrolled.
    EXPECT_FALSE(room->view()->realisedRowGeometry().contains("m3"));
    QTest::keyClicks(column().searchField(), "needle");
    ASSERT_TRUE(spinUntil([&] { return indexOf("text:m3") >= 0; }));
    // The row directly above the hit is the header of its section, which shows that the hit was
    // filed under the open chat.
    EXPECT_EQ(model().at(indexOf("text:m3") - 1).title, "This chat");
    click("text:m3");
    ASSERT_TRUE(spinUntil([&] { return room->highlightedRow() == "m3"; }));
    EXPECT_TRUE(room->view()->realisedRowGeometry().contains("m3"));
    EXPECT_EQ(window->pane()->room(), room);
}

TEST_F(ChatListPageTest, SearchMatchesTrimmedLowerCasedTitlesAndRestoresAHiddenMatchWhenOpened)
{
    prefs->setStringList("chat_hidden_ids:u1", {"c2"});
    startListed({conversation("c1", "Project Report", "p1"), conversation("c2", "Reports old", "p2"),
                 conversation("c3", "Family", "p3")});
    showPage();
    ASSERT_TRUE(spinUntil([&] { return chatRows().size() == 2; }));

    column().searchField()->setText("  REPORT ");
    // The field keeps what was typed, while the query is trimmed and lower-cased. "report" is
    // found in both "Project Report" and "Reports old", but not in "Family".
    EXPECT_EQ(column().query(), "report");
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c1", "c2"}); }));
    EXPECT_FALSE(model().at(indexOf("c1")).deletedMark);
    // A search brings back hidden chats too, marked as deleted so they can be told from the listed
    // ones.
    EXPECT_TRUE(model().at(indexOf("c2")).deletedMark);
    saveScreen(*window, "chat-list-search");
    // The new text differs by one trailing space and gives the same query, so the list must not be
    // built again.
    const int before = column().rebuilds();
    column().searchField()->setText("  REPORT  ");
    EXPECT_EQ(column().rebuilds(), before);

    click("c2");
    EXPECT_EQ(open()->sessionId, "c2");
    // Opening a hidden match takes it off the hidden list, which the last check of this test
    // relies on.
    ASSERT_TRUE(spinUntil([&] { return !listState().hiddenIds.contains("c2"); }));

    column().searchField()->setText("zzz");
    ASSERT_TRUE(spinUntil([&] {
        return column().findChild<QLabel*>("chat-search-state")->text() == "No matching results";
    }));
    // The kit's search pill: its clear button empties the field and the list comes back.
    auto* pill = column().findChild<DesktopSearchField*>();
    ASSERT_NE(pill, nullptr);
    ASSERT_EQ(pill->field(), column().searchField());
    ASSERT_TRUE(pill->clearButton()->isVisible());
    QTest::mouseClick(pill->clearButton(), Qt::LeftButton, {}, pill->clearButton()->rect().center());
    EXPECT_EQ(column().query(), "");
    EXPECT_FALSE(pill->clearButton()->isVisible());
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c1", "c2", "c3"}); })) << "c2 restored when opened";
}

TEST_F(ChatListPageTest, AFailedFirstPageShowsTheErrorViewWhoseRetryLoadsAgain)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::error(50000, "down"));
    start();
    // startListed() is not used here because it would put a good page in place of the error.
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    showPage();
    // The button exists from the start and is merely hidden, so it can be looked up before the
    // load has failed.
    auto* retry = window->findChild<QPushButton*>("chat-list-retry");
    ASSERT_TRUE(spinUntil([&] { return retry->isVisible(); }));
    // The good reply has to be set before the click, since the retry sends its request to whatever
    // is routed then.
    serve({conversation("c1", "Ann", "p1")});
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c1"}); }));

    // With rows shown, a failed page keeps them.
    fake.rest("GET", "/conversations").reply(FakeResponse::error(50000, "down"));
    runTask(list()->loadFirstPage());
    // A failed reload must neither empty the list nor bring the loss of rows that were already
    // shown.
    EXPECT_EQ(chatRows(), QStringList({"c1"}));
}

TEST_F(ChatListPageTest, AFreshAccountSeesTheEmptyGuide)
{
    // An empty page that loaded without error, which is what separates the guide from the error
    // view.
    startListed({});
    showPage();
    auto* guide = window->findChild<QWidget*>("chat-list-empty-guide");
    ASSERT_TRUE(spinUntil([&] { return guide->isVisible(); }));
    saveScreen(*window, "chat-list-empty-guide");
}

TEST_F(ChatListPageTest, ScrollingNearTheEndLoadsTheNextPage)
{
    // Without a "before" value the reply holds c44 down to c15, 30 rows, and names c15 as the next
    // cursor. With one it holds c14 down to c00, 15 rows, and an empty cursor ends the paging. The
    // ids are padded to two digits, so 7 becomes c07.
    fake.rest("GET", "/conversations").handle([](const RecordedRequest& r) {
        std::vector<Json> rows;
        const bool first = r.queryValue("before").isEmpty();
        for (int n = first ? 44 : 14; n >= (first ? 15 : 0); --n)
            rows.push_back(conversation(QString("c%1").arg(n, 2, 10, QChar('0')).toStdString(), "Chat", "p"));
        return FakeResponse::ok(page(rows, first ? "c15" : ""));
    });
    start();
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    showPage();
    ASSERT_TRUE(spinUntil([&] { return chatRows().size() == 30; }));
    QScrollBar* bar = view().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 300);
    // 250 px above the end must not load yet, and 150 px must: the trigger lies somewhere between
    // the two.
    bar->setValue(bar->maximum() - 250);
    testsupport::processEvents();
    EXPECT_EQ(fake.requests("GET", "/v1/conversations").size(), 1u);
    bar->setValue(bar->maximum() - 150);
    // Noted before the new rows arrive, to be compared with the position afterwards.
    const int reading = bar->value();
    ASSERT_TRUE(spinUntil([&] { return chatRows().size() == 45; }));
    EXPECT_EQ(fake.requests("GET", "/v1/conversations").size(), 2u);
    // The next page lands below what is being read.
    testsupport::processEvents();
    EXPECT_EQ(bar->value(), reading);

    // A second tap on the chat tab runs the list to its top in 320 ms.
    scope->read(tabDoubleTapProvider.notifier)->request("/contacts");
    // A double tap on another tab must not move this list.
    EXPECT_FALSE(column().findChild<QPropertyAnimation*>());
    scope->read(tabDoubleTapProvider.notifier)->request("/chat");
    // Looked up straight after the request, without running events, so the animation is examined
    // before it can finish and be removed.
    auto* animation = column().findChild<QPropertyAnimation*>();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->duration(), 320);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(animation->endValue().toInt(), 0);
    EXPECT_EQ(animation->targetObject(), bar);
}

TEST_F(ChatListPageTest, APurgeWhoseDeleteFailsKeepsTheChatListedAndSaysSo)
{
    // One direct chat and one group, both deleted, so that clearing them all later includes a
    // group.
    prefs->setStringList("chat_hidden_ids:u1", {"c1", "g1"});
    startListed({conversation("c1", "Ann", "p1"), conversation("g1", "Team", "", "group")});
    showPage();
    ASSERT_TRUE(spinUntil([&] { return listState().deletedChats().size() == 2; }));
    storeMessage("m1", "c1", "p1", 100);

    DeletedChatsDialog dialog(*scope);
    EXPECT_EQ(dialog.rows()->count(), 2);
    dialog.show();
    saveScreen(dialog, "chat-list-deleted-chats");

    // Another connection holds the write lock: the messages stay, so the chat is not purged.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database()->path().toUtf8().constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without having to write anything first.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    dialog.purgeOne("c1");
    answerConfirm(&dialog, "Delete from device");
    // The longer limit leaves the delete time to give up on the locked database.
    ASSERT_TRUE(spinUntil([&] { return !dialog.noticeText().isEmpty(); }, 30000));
    EXPECT_EQ(dialog.noticeText(), "Couldn't delete. Please try again.");
    // The chat may count as purged only after its messages are gone; otherwise they would remain
    // on the device with no entry left to delete them from.
    EXPECT_FALSE(listState().purgedIds.contains("c1"));
    EXPECT_EQ(dialog.rows()->count(), 2);
    // Releases the lock, without which the purge below would fail in the same way.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Purge all, with the group line since one is a group.
    dialog.purgeAll();
    EXPECT_TRUE(confirmText(&dialog).contains("Once cleared, a group can't be found again"));
    answerConfirm(&dialog, "Clear");
    ASSERT_TRUE(spinUntil([&] { return dialog.noticeText() == "2 chats cleared"; }));
    EXPECT_EQ(dialog.rows()->count(), 0);
}

TEST_F(ChatListPageTest, MuteSwitchTileToggledTwiceQuicklyAsksTheListTwiceAndShowsItsState)
{
    startListed({conversation("c1", "Ann", "p1"), conversation("c2", "Bo", "p2")});
    ASSERT_TRUE(spinUntil([&] { return listState().items.size() == 2; }));
    MuteSwitchSource source = chatListMuteSource(*scope);
    int asked = 0;
    // The original function is copied first. A wrapper that called source.toggleMute itself would
    // end up calling itself without end.
    auto toggle = source.toggleMute;
    source.toggleMute = [&asked, toggle](const QString& id) {
        ++asked;
        toggle(id);
    };
    QWidget host;
    // The host owns the tile and deletes it when the test leaves scope.
    auto* tile = new MuteSwitchTile("c2", source, &host);
    host.resize(360, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_FALSE(tile->toggle()->value());

    // The second tap comes before anything else ran: both reach the list.
    QTest::mouseClick(tile->toggle(), Qt::LeftButton);
    // Read between the two clicks without running events, so the switch has to show the first flip
    // at once and not after a trip through the event loop.
    const bool shownBetween = tile->toggle()->value();
    QTest::mouseClick(tile->toggle(), Qt::LeftButton);
    // Neither tap may be swallowed while the other is pending: two requests give two flips.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(shownBetween);
    QApplication::processEvents();
    // Two flips: back where it started, and the switch shows the list's answer.
    EXPECT_FALSE(listState().mutedIds.contains("c2"));
    EXPECT_EQ(tile->toggle()->value(), listState().mutedIds.contains("c2"));

    // A change made elsewhere (the row menu) reaches the tile.
    runTask(list()->toggleMute("c2"));
    EXPECT_TRUE(listState().mutedIds.contains("c2"));
    // The tile was not touched this time, so it must be following the list state and not just its
    // own clicks.
    EXPECT_TRUE(tile->toggle()->value());
    EXPECT_TRUE(tile->muted());
}

TEST_F(ChatListPageTest, DeletedChatsRowMenuIsTheKitMenuAndRestoresAfterClosing)
{
    prefs->setStringList("chat_hidden_ids:u1", {"c1"});
    startListed({conversation("c1", "Ann", "p1"), conversation("c2", "Bo", "p2")});
    ASSERT_TRUE(spinUntil([&] { return listState().deletedChats().size() == 1; }));
    DeletedChatsDialog dialog(*scope);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The menu opens on a plain left click here, not on a right click. Item 0 exists as long as a
    // deleted chat is left.
    auto openRow = [&] {
        const QRect r = dialog.rows()->visualItemRect(dialog.rows()->item(0));
        QTest::mouseClick(dialog.rows()->viewport(), Qt::LeftButton, {}, r.center());
    };
    openRow();
    DesktopContextMenu* menu = openDesktopContextMenu(&dialog);
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    for (ContextMenuRow* row : menu->rows()) labels << row->item().label;
    EXPECT_EQ(labels, (QStringList{"Restore chat", "Delete from device"}));
    EXPECT_TRUE(menu->rows().last()->item().destructive);
    // Esc runs nothing.
    QTest::keyClick(menu, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(openDesktopContextMenu(&dialog), nullptr);
    // The chat is still deleted, so closing the menu did not run an entry.
    EXPECT_EQ(listState().deletedChats().size(), 1);

    openRow();
    ASSERT_NE(openDesktopContextMenu(&dialog), nullptr);
    QTest::mouseClick(openDesktopContextMenu(&dialog)->rows().first(), Qt::LeftButton);
    // The first entry is "Restore chat"; once it has run, c1 leaves the deleted list and the
    // dialog shows a notice.
    ASSERT_TRUE(spinUntil([&] { return listState().deletedChats().isEmpty(); }));
    ASSERT_TRUE(spinUntil([&] { return !dialog.noticeText().isEmpty(); }));
    EXPECT_EQ(openDesktopContextMenu(&dialog), nullptr);
}

TEST_F(ChatListPageTest, RowMenuCopyNameGoesThroughTheKitsCopy)
{
    // Stands in for the system clipboard and reports success each time, so the copy is recorded
    // and the real clipboard stays as it was.
    struct RecordingClipboard final : ClipboardPort {
        bool trySet(const QString& text) override
        {
            copied << text;
            return true;
        }
        QStringList copied;
    } port;
    // Declared after the port, so it is destroyed before it and never refers to a port that is
    // gone.
    ScopedClipboardPort use(port);
    startListed({conversation("c1", "Ann", "p1")});
    showPage();
    ASSERT_TRUE(spinUntil([&] { return chatRows() == QStringList({"c1"}); }));
    const QRect r = view().visualRect(view().model()->index(indexOf("c1"), 0));
    QContextMenuEvent press(QContextMenuEvent::Mouse, r.center(), view().viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(view().viewport(), &press);
    DesktopContextMenu* menu = openDesktopContextMenu(window);
    ASSERT_NE(menu, nullptr);
    // Index 2 is "Copy name", after Pin and Mute.
    QTest::mouseClick(menu->rows()[2], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !port.copied.isEmpty(); }));
    EXPECT_EQ(port.copied, QStringList{"Ann"});
}

} // namespace
} // namespace chatlisttest
