/*
 * Drives the group creation dialog, the random group titles and the search page of one
 * conversation against fake REST replies, the fixture's database and a clock moved by hand. The
 * fixture's start() comes before a page is built, since the pages and the providers read here
 * share its scope. A reply has to be registered before the step that asks for it, and registering
 * the same route again changes what the next request gets. Results land later, so the tests spin
 * until a state shows, while the search delay is stepped with clock.advance. The small helpers
 * build server rows, click a friend in the list and read the snack on show.
 */
#include "app/features/chat/presentation/conversation_search_page.h"
#include "app/features/chat/presentation/create_group_dialog.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QLineEdit>
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/friend_multi_picker.h"
#include "platform/widgets/snack_host.h"

#include <QTest>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace chatlisttest {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

class ChatToolsPages : public ChatListFixture {};

// Taken by value so that the rows can be moved into the array; an empty vector gives an empty
// "friends" list, which the no-friends case needs.
Json friendsPage(std::vector<Json> rows)
{
    Json list = Json::array();
    for (Json& r : rows) list.push_back(std::move(r));
    return Json{{"friends", list}};
}

// The same id fills both "id" and "user_id", so a test can name a friend by one string in clicks,
// picks and the request's member list.
Json friendRow(const std::string& id, const std::string& name, const std::string& remark = "")
{
    return Json{{"id", id}, {"user_id", id}, {"nickname", name}, {"remark", remark}, {"type", "human"}};
}

// The message of the snack shown on the page now, or "".
QString pageSnack(QWidget& page)
{
    // The cast gives null for another kind of snack as well as for none, so both read as an empty
    // string, and a test can spin until the text is no longer empty.
    SnackHost* host = SnackHost::nearest(&page);
    auto* bar = host ? qobject_cast<AppSnackBar*>(host->current()) : nullptr;
    return bar ? bar->message() : QString();
}

void clickFriend(CreateGroupDialog& dialog, const QString& id)
{
    // An item view takes its mouse events on the viewport, so the click goes there, at the centre
    // of the row's rectangle. An id that isn't listed has an invalid rectangle; that fails the
    // test here instead of clicking somewhere arbitrary.
    const QRect row = dialog.picker()->rowRect(id);
    if (!row.isValid()) return (void)(ADD_FAILURE() << "no row for " << id.toStdString());
    QTest::mouseClick(dialog.picker()->listView()->viewport(), Qt::LeftButton, {}, row.center());
}

// One dialog goes through both outcomes: the refused attempt leaves it open with its input, and
// the second attempt reuses those picks with a blank name.
TEST_F(ChatToolsPages, GroupCreationSendsPicksAndANameOrARandomTitleAndKeepsThemOnARefusal)
{
    fake.rest("GET", "/friendships").reply(FakeResponse::ok(friendsPage({friendRow("f1", "Ann"), friendRow("f2", "Bo", "Bobby")})));
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({})));
    fake.rest("POST", "/conversations").reply(FakeResponse::error(40300, "not allowed"));
    start();
    // The subscription is held for the whole test, because the last step reads the chat list to
    // see that it was fetched again.
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    CreateGroupDialog dialog(*scope);
    SnackHost::install(&dialog);
    dialog.show();
    EXPECT_EQ(dialog.shown(), CreateGroupDialog::Shown::loading);
    runTask(scope->read(friendsProvider.notifier)->load());
    QString opened, openedTitle;
    dialog.openGroup = [&](const QString& id, const QString& title) {
        opened = id;
        openedTitle = title;
    };
    // The picker is null until there are friends to show, so the wait tests the pointer before
    // asking for the rows.
    ASSERT_TRUE(spinUntil([&] { return dialog.picker() && dialog.picker()->shownIds().size() == 2; }));
    EXPECT_EQ(dialog.picker()->searchField()->placeholderText(), "Search friends");
    EXPECT_EQ(dialog.picker()->listModel()->index(1).data(Qt::AccessibleTextRole).toString(), "Bobby") << "a remark lists the friend";
    EXPECT_FALSE(dialog.createButton()->isEnabled());
    EXPECT_TRUE(dialog.createButton()->disabledLook()) << "a pale button while nothing is picked";
    EXPECT_EQ(dialog.windowTitle(), "Create group");

    clickFriend(dialog, "f2");
    clickFriend(dialog, "f1");
    EXPECT_EQ(dialog.windowTitle(), "Create group (2)");
    EXPECT_EQ(dialog.picker()->checkLook(dialog.picker()->shownIds().value(0)), PickerCheck::Look::check);
    settleFades();
    saveScreen(dialog, "chat-list-create-group");
    EXPECT_TRUE(dialog.createButton()->isEnabled());
    EXPECT_FALSE(dialog.createButton()->disabledLook());
    // Picks stand in click order, here f2 then f1. Taking f1 off and putting it back appends it
    // again, so the order is still f2, f1, as the checks below expect.
    clickFriend(dialog, "f1");
    clickFriend(dialog, "f1");

    // Refused: a snack, and the name and the picks stay.
    dialog.nameField()->setText("  Team & co  ");
    QTest::mouseClick(dialog.createButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !pageSnack(dialog).isEmpty(); }));
    EXPECT_TRUE(pageSnack(dialog).startsWith("Couldn't create: ")) << pageSnack(dialog).toStdString();
    EXPECT_EQ(dialog.nameField()->text(), "  Team & co  ");
    EXPECT_EQ(dialog.picked(), (QList<QString>{"f2", "f1"}));
    EXPECT_TRUE(dialog.createButton()->isEnabled());
    // Replies are registered without the version prefix, but recorded requests are looked up with
    // it. back() is the latest request, which matters once the second attempt has posted to the
    // same path.
    const Json refused = Json::parse(fake.requests("POST", "/v1/conversations").back().body.toStdString());
    EXPECT_EQ(refused["title"], "Team & co");
    EXPECT_EQ(refused["member_ids"], Json::array({"f2", "f1"}));

    // A blank name: "Group-" and four of the alphabet; success opens the group and reloads the list.
    fake.rest("POST", "/conversations").handle([](const RecordedRequest& r) {
        // The reply echoes the title it was sent, so the title handed to openGroup can be compared
        // with the one in the request.
        const Json body = Json::parse(r.body.toStdString());
        return FakeResponse::ok({{"conversation", conversation("g9", body["title"], "", "group")}});
    });
    // Replaced before the click, so that the reload which follows a success finds g9; the first
    // reply listed no conversations.
    fake.rest("GET", "/conversations").handle([](const RecordedRequest&) {
        return FakeResponse::ok(page({conversation("g9", "Group", "", "group")}));
    });
    dialog.nameField()->setText("   ");
    QTest::mouseClick(dialog.createButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, "g9");
    // The pattern's alphabet has 24 letters and 8 digits; I, O, 0 and 1 are left out.
    EXPECT_TRUE(QRegularExpression("^Group-[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{4}$").match(openedTitle).hasMatch())
        << openedTitle.toStdString();
    const Json sent = Json::parse(fake.requests("POST", "/v1/conversations").back().body.toStdString());
    EXPECT_EQ(QString::fromStdString(sent["title"]), openedTitle);
    EXPECT_FALSE(dialog.isVisible()) << "a success closes the page";
    ASSERT_TRUE(spinUntil([&] { return listState().find("g9") != nullptr; }));
}

// Both cases end without a picker and with a disabled button; only the view shown differs.
TEST_F(ChatToolsPages, GroupCreationShowsNoFriendsOrTheErrorViewInPlaceOfThePicker)
{
    struct Case {
        const char* name;
        FakeResponse reply;
        CreateGroupDialog::Shown shown;
    };
    // In this order: a failed reload keeps the list it had.
    const std::vector<Case> cases{{"a failed list", FakeResponse::error(50000, "down"), CreateGroupDialog::Shown::error},
                                  {"no friends", FakeResponse::ok(friendsPage({})), CreateGroupDialog::Shown::empty}};
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({})));
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest("GET", "/friendships").reply(c.reply);
        CreateGroupDialog dialog(*scope);
        // The load of the refused list may end in an exception that runTask passes on. It is
        // swallowed because the case is judged by what the dialog shows.
        try {
            runTask(scope->read(friendsProvider.notifier)->load());
        } catch (...) {
        }
        ASSERT_TRUE(spinUntil([&] { return dialog.shown() == c.shown; }));
        EXPECT_EQ(dialog.picker(), nullptr);
        EXPECT_FALSE(dialog.createButton()->isEnabled());
    }
}

TEST_F(ChatToolsPages, RandomTitlesDrawFromTheAlphabetOnly)
{
    // 400 titles give 1600 draws from 32 characters, so seeing more than 20 different ones is as
    // good as certain for a random draw, while a fixed or badly narrowed one fails.
    QSet<QChar> seen;
    for (int i = 0; i < 400; ++i) {
        // "Group-" takes 6 characters and the draw 4, which makes 10; mid(6) below leaves just the
        // drawn ones.
        const QString t = randomGroupTitle();
        ASSERT_TRUE(t.startsWith("Group-") && t.size() == 10) << t.toStdString();
        for (QChar c : t.mid(6)) seen.insert(c);
    }
    for (QChar c : seen) EXPECT_TRUE(QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").contains(c));
    EXPECT_GT(seen.size(), 20);
}

MediaFragment fileNamed(QString kind, QString name)
{
    MediaFragment f;
    f.kind = std::move(kind);
    // The URL is built before the name is moved into the fragment; the other way round it would
    // end in an emptied string.
    f.url = "https://files.test/" + name;
    f.name = std::move(name);
    return f;
}

// The stored messages are set up so that one of them matches by its text and its file name alike,
// and the other by an image's name alone.
TEST_F(ChatToolsPages, ConversationSearchDebouncesCommitsTrimmedAndSplitsTextAndFileHits)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({conversation("c1", "Ann", "p1")})));
    start();
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    ChatMessageRepository repo(*database());
    Message both;
    both.id = "m1";
    both.chatId = "c1";
    both.senderId = "p1";
    both.emittedAt = 100;
    both.fragments = {TextFragment{"the plan is ready"}, fileNamed("file", "Plan.pdf")};
    runTask(repo.upsertFinalized(both));
    // Copied from the first message to keep its chat and sender; the id, time and fragments are
    // then replaced.
    Message image = both;
    image.id = "m2";
    image.emittedAt = 200;
    image.fragments = {fileNamed("image", "plan.png")};
    runTask(repo.upsertFinalized(image));

    // The conversation must be loaded before the page opens, since the name "Ann" expected in the
    // opened location comes from its row.
    ASSERT_TRUE(spinUntil([&] { return rowOf("c1") != nullptr; }));
    ConversationSearchPage page(*scope, "c1");
    QString opened;
    page.openLocation = [&](const QString& location) { opened = location; };
    page.field()->setText("   ");
    clock.advance(300);
    EXPECT_EQ(page.shownState(), "prompt");

    // The second text, 200 ms after the first, restarts the 300 ms delay. Had the first one's
    // delay kept running, a search would start 100 ms after the second text, well before the 299
    // ms checked here.
    page.field()->setText("pla");
    clock.advance(200);
    page.field()->setText("plan");
    clock.advance(299);
    EXPECT_EQ(page.searches(), 0);
    clock.advance(1);
    EXPECT_EQ(page.searches(), 1);
    // Trimmed, this is the query already searched for, so the count stays at 1 although the delay
    // runs out.
    page.field()->setText("plan ");
    clock.advance(300);
    EXPECT_EQ(page.searches(), 1);
    ASSERT_TRUE(spinUntil([&] { return page.shownState() == "results"; }));
    // Text and file of one message in both sections; the image gives no file hit.
    EXPECT_EQ(page.rowIds(), (QStringList{"header-Text", "text-hit-m1", "header-Files", "file-hit-m1"}));
    page.resize(420, 360);
    page.show();
    saveScreen(page, "chat-list-conversation-search");

    // Row numbers count the headers too: 0 is header-Text, 1 the text hit, 2 header-Files and 3
    // the file hit.
    page.activate(3);
    const QUrl url(opened);
    EXPECT_EQ(url.path(), "/chat/c1");
    EXPECT_EQ(QUrlQuery(url).queryItemValue("msg"), "m1");
    EXPECT_EQ(QUrlQuery(url).queryItemValue("name"), "Ann");

    page.field()->setText("nothing like it");
    clock.advance(300);
    ASSERT_TRUE(spinUntil([&] { return page.shownState() == "empty"; }));
    page.field()->clear();
    clock.advance(300);
    EXPECT_EQ(page.shownState(), "prompt");
}

} // namespace
} // namespace chatlisttest
