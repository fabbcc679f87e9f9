/*
 * Scripts a three-person group on the fake service and puts the pages under test in a shown,
 * active window. SetUp fills the JSON fields; serve then registers the routes and starts the
 * scope, and openInfo opens the sheet on top of that, so the calls have to come in this order. The
 * route handlers read the fields when a request arrives, so a test can edit the group, invalidate
 * its details and get the new state. The lookups for sheet, dialog and snack query the window
 * afresh on every call and keep nothing.
 */
#include "tests/app/features/groups/presentation/group_pages_fixture.h"

#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/groups/presentation/group_info_page.h"
#include "app/features/groups/presentation/open_conversation_detail.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

namespace groupstest {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::spinUntil;

void GroupPagesFixture::SetUp()
{
    // The tests act as u1, here the owner. Some of them reach participants by index, with u1 at 0
    // and u2 at 1, so the order matters.
    group = {{"id", "g1"}, {"type", "group"}, {"title", "Team"}, {"creator_id", "u1"}, {"avatar_url", ""},
             {"description", ""}, {"member_add_policy", "all_members"}, {"announcement_revision", 2},
             {"participants", Json::array({member("u1", "owner"), member("u2", "admin"), member("u3", "member")})}};
    people = {{"u1", {{"id", "u1"}, {"nickname", "Me"}}},
              {"u2", {{"id", "u2"}, {"nickname", "Bo"}}},
              {"u3", {{"id", "u3"}, {"nickname", "Cy"}}}};
    window.resize(900, 700);
    page = new QWidget(&window);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
    // The host sits on page, which is also the widget snack() falls back to when the sheet shows
    // no bar.
    SnackHost::install(page);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

void GroupPagesFixture::TearDown()
{
    if (DesktopModalSheet* open = sheet()) open->closeWith();
    // A fixed error reply captures nothing, so requests arriving during the event pass below no
    // longer reach the fixture's fields.
    for (const char* path : {"/conversations/g1", "/users/*", "/friendships", "/conversations/g1/announcements",
                             "/conversations/g1/agent-settings"})
        fake.rest("GET", QString::fromLatin1(path)).reply(FakeResponse::error(50300, "closed"));
    QApplication::processEvents();
}

Json GroupPagesFixture::member(const std::string& id, const std::string& role, const std::string& nickname)
{
    return {{"user_id", id}, {"role", role}, {"group_nickname", nickname}};
}

void GroupPagesFixture::serve(std::vector<ProviderOverride> extra)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(ChatListFixture::page({})));
    fake.rest("GET", "/conversations/g1").handle([this](const RecordedRequest&) { return FakeResponse::ok({{"conversation", group}}); });
    fake.rest("GET", "/users/*").handle([this](const RecordedRequest& r) {
        // The path "/v1/users/u2" splits into "", "v1", "users" and "u2", so section 3 is the user
        // id.
        const std::string id = r.decodedPath().section('/', 3, 3).toStdString();
        const auto it = people.find(id);
        // Leaving an id out of people, or erasing it, is how a test scripts an account that no
        // longer exists.
        if (it == people.end()) return FakeResponse::body({{"code", 404}, {"msg", "user not found"}, {"data", nullptr}}, 404);
        return FakeResponse::ok(it->second);
    });
    fake.rest("GET", "/friendships").handle([this](const RecordedRequest&) { return FakeResponse::ok({{"friends", friends}}); });
    fake.rest("GET", "/conversations/g1/announcements").handle([this](const RecordedRequest&) {
        return FakeResponse::ok({{"announcements", announcements}});
    });
    fake.rest("GET", "/conversations/g1/agent-settings").handle([this](const RecordedRequest&) {
        return FakeResponse::ok({{"agent_settings", agents}});
    });
    start(std::move(extra));
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
}

GroupInfoPage* GroupPagesFixture::openInfo()
{
    fireAndForget("test.open", openConversationDetail(*scope, {page, "g1", true, {}, "Team"}));
    GroupInfoPage* info = nullptr;
    // The sheet is looked up again on each pass because it opens asynchronously, and the name row
    // can come later than the page itself.
    spinUntil([&] {
        info = sheet() ? sheet()->findChild<GroupInfoPage*>() : nullptr;
        return info && info->findRow("group-name-row");
    });
    return info;
}

DesktopModalSheet* GroupPagesFixture::sheet() const
{
    // With several sheets open the last one counts as the current one. Null means none is open,
    // which is how tests see that a sheet has closed.
    const QList<DesktopModalSheet*> open = DesktopModalSheet::openIn(&window);
    return open.isEmpty() ? nullptr : open.last();
}

QString GroupPagesFixture::sheetTitle() const { return sheet() ? sheet()->controller()->title() : QString(); }

QWidget* GroupPagesFixture::sheetTop() const { return sheet() ? sheet()->stack()->top() : nullptr; }

QString GroupPagesFixture::snack() const
{
    // The open sheet's own bar first, then the window's.
    for (QWidget* where : {static_cast<QWidget*>(sheet()), page})
        if (const QString shown = testsupport::hostedSnack(where); !shown.isEmpty()) return shown;
    return QString();
}

AppDialogFrame* GroupPagesFixture::dialog() const
{
    // A top route whose content is not a dialog frame also gives null, through the cast.
    ModalRoute* top = ModalRoute::topOf(&window);
    return top ? qobject_cast<AppDialogFrame*>(top->content()) : nullptr;
}

void GroupPagesFixture::answerDialog(const QString& button, std::optional<QString> text)
{
    ASSERT_TRUE(spinUntil([&] { return dialog() != nullptr; }));
    // An absent text leaves the field as it is, whereas an empty string clears it.
    if (text) {
        auto* field = ModalRoute::topOf(&window)->findChild<QLineEdit*>("dialogField");
        ASSERT_NE(field, nullptr);
        field->setText(*text);
    }
    for (AppButton* b : dialog()->actionBar()->buttons())
        if (b->text() == button) {
            b->click();
            // Waiting for the dialog to go keeps the next step from finding this one. The return
            // then leaves the loop, whose buttons belonged to the closed dialog.
            spinUntil([&] { return dialog() == nullptr; });
            return;
        }
    FAIL() << "no button " << button.toStdString();
}

// Recorded requests are looked up with the /v1 prefix, while routes are registered without it.
int GroupPagesFixture::detailFetches() const { return int(fake.requests("GET", "/v1/conversations/g1").size()); }

} // namespace groupstest
