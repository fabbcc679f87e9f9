// The desktop management page over the fake service: its sections per kind of agent, the
// nickname's save rule, the picture that is taken back when its upload or update fails, the
// cloud deletion with what it reloads, closes and clears, and the profile entry.
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"

#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/core/router/chat_selection.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/manage_config_renderer.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page_parts.h"
#include "app/features/agents_cloud/presentation/management/open_agent_manage.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/features/agents_cloud/presentation/management/agent_manage_fixture.h"
#include "tests/support/run_task.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

// Exercises the desktop management page as a sheet, through open(), and embedded in a host,
// through inlinePage(), with the service's answers scripted per test. A test sets up the replies
// and provider state before it opens the page, because opening already starts requests. It then
// acts on the page and spins the event loop until a visible effect appears, since saves, uploads
// and deletions finish later. Results are read from three sides: the widgets, the requests the
// fake recorded, and the providers in the shared scope.
class AgentManagePageTest : public AgentManageFixture {
protected:
    static bool has(QWidget* page, const char* name) { return page->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr; }
    // Collects the titles in the order findChildren walks the widget tree, so comparing the list
    // checks the order of the sections as well as their presence.
    static QStringList sectionTitles(QWidget* page)
    {
        QStringList out;
        for (PanelSectionTitle* t : page->findChildren<PanelSectionTitle*>()) out << t->text();
        return out;
    }
    static void type(AgentManagePage* p, const QString& text) { p->nameField()->setText(text); }
    // isVisibleTo(p) asks whether the button would show if the page did, so the answer does not
    // depend on the window being on screen. A missing button counts as not shown.
    static bool footerShown(AgentManagePage* p)
    {
        auto* save = p->findChild<AppButton*>("agent-manage-save");
        return save && save->isVisibleTo(p);
    }
    // A platform-managed agent's page; its settings form is served by the test.
    AgentManagePage* openPlatformAgent()
    {
        Json platform = record();
        platform["source"] = "platform";
        serveAgent(platform);
        AgentInfo info = agent();
        // The source is set in the served record and in the handed-in info alike, so the page has
        // the same kind of agent before and after its details arrive.
        info.source = QStringLiteral("platform");
        return open(info);
    }
    // Serves both as the detail reply and as the agent returned by a PATCH; the nickname is the
    // one part a test varies. It carries no avatar_url, which the picture test relies on.
    Json record(const std::string& nickname = "Nova") const
    {
        return {{"id", "agt_1"}, {"user_id", "u_agt"}, {"nickname", nickname}, {"behavior", "Be kind."},
                {"plugin_version", "1.2.0"}, {"plugin_runtime_name", "node"}, {"plugin_runtime_version", "20"},
                {"agent_version", "0.9.4"}};
    }
};

TEST_F(AgentManagePageTest, ACloudAgentShowsItsSectionsAndTheDetailsFillThem)
{
    serveAgent(record(), {{"available", true}, {"current_version", "1.2.0"}, {"latest_version", "1.3.0"}, {"description", "Faster"}});
    AgentManagePage* p = open(agent());
    ASSERT_NE(p, nullptr);
    // The behavior text arrives with the served record, so seeing it means the details have been
    // applied to the page.
    ASSERT_TRUE(spinUntil([&] { return p->behaviorText() == "Be kind."; }));
    // The result is left unchecked on purpose of the next line: if the update row never comes, the
    // section list fails and shows which title is missing.
    spinUntil([&] { return has(p, "agent-manage-plugin-update"); });
    EXPECT_EQ(sectionTitles(p), (QStringList{"Identity", "Resources & permissions", "Behavior & persona", "Versions", "Plugin update"}));
    EXPECT_TRUE(has(p, "agent-manage-qr-button"));
    EXPECT_TRUE(has(p, "agent-manage-delete"));
    EXPECT_FALSE(has(p, "agent-manage-delete-local"));
    EXPECT_FALSE(has(p, "agent-manage-heartbeat")) << "no local binding, no model settings";
    EXPECT_FALSE(has(p, "agent-manage-config")) << "not platform-managed";
    EXPECT_EQ(p->findChild<PanelInfoRow*>("agent-manage-id")->valueText(), "agt_1");
    EXPECT_FALSE(footerShown(p));
    saveScreen(*sheet(), "cloud");
}

// The update row hands the update to the agent: its chat opens (named after the peer when the
// conversation has no title) with the default instruction as the draft, and the offered version
// is remembered as dismissed. A chat that cannot be found says so and dismisses nothing.
TEST_F(AgentManagePageTest, TheUpdateRowOpensTheAgentsChatWithTheInstructionAndDismissesTheOffer)
{
    // Signed in, so the router takes the chat's location and the dismissal has a user.
    testsupport::runTask(secure->write("refresh_token", "r"));
    // Both entries must be stored before restoreAuthLocal() runs, because that call restores the
    // session from local storage and the test requires it to succeed.
    testsupport::runTask(secure->write("user_json", R"({"id":"u_owner","username":"owner","type":"human"})"));
    ASSERT_TRUE(testsupport::runTask(scope->read(authProvider.notifier)->restoreAuthLocal()));
    const Json offer = {{"available", true}, {"current_version", "1.2.0"}, {"latest_version", "1.3.0"}};
    // The round without the chat has to come first: both rounds share one scope, and a chat list
    // loaded earlier would still hold the conversation and let the chat be found.
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "not found");
        if (listed)
            fake.rest("GET", "/conversations").reply(FakeResponse::ok({{"conversations", Json::array({
                {{"id", "c-agt"}, {"type", "direct"}, {"title", ""}, {"updated_at", "2026-01-01T00:00:00Z"},
                 {"peer", {{"id", "u_agt"}, {"nickname", "Nova & Co"}, {"type", "agent"}}}}})}}));
        if (listed) testsupport::runTask(scope->read(chatListProvider.notifier)->loadFirstPage());
        serveAgent(record(), offer);
        AgentManagePage* p = open(agent());
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(spinUntil([&] { return has(p, "agent-manage-plugin-update"); }));
        // The click goes to the row's inner ink widget, and the point is the centre in that
        // widget's own coordinates.
        QWidget* ink = p->findChild<PanelInfoRow*>("agent-manage-plugin-update")->ink();
        QTest::mouseClick(ink, Qt::LeftButton, {}, ink->rect().center());
        if (!listed) {
            ASSERT_TRUE(spinUntil([&] { return snack() == "Couldn't open chat"; })) << snack().toStdString();
            EXPECT_TRUE(scope->read(agentPluginUpdatePrefsProvider).isEmpty());
            // A failed hand-off leaves the sheet open, so it is removed here; otherwise the next
            // round would start with two sheets.
            delete sheet();
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; })) << "the hand-off closes the sheet";
        // The offer is stored under the agent's id with the latest version, 1.3.0, not the
        // installed 1.2.0.
        EXPECT_EQ(scope->read(agentPluginUpdatePrefsProvider).value("agt_1"), "1.3.0");
        // The conversation's title is empty, so the name comes from the peer. "Nova & Co" must be
        // written as Nova%20%26%20Co, since a bare & would end the name parameter and start
        // another one.
        EXPECT_EQ(scope->read(appRouterProvider)->current().state.location,
                  "/chat/c-agt?name=Nova%20%26%20Co&agent=true&group=false&peerId=u_agt&draft=Update%20the%20Halvorn%20plugin%20to%20the%20latest%20version");
    }
}

TEST_F(AgentManagePageTest, WithoutAUserIdOrNameItShowsNoQrAndTheFallbackName)
{
    serveAgent({{"id", "agt_1"}, {"user_id", ""}, {"nickname", ""}});
    AgentInfo bare = agent(QString());
    bare.userId.clear();
    bare.id = QStringLiteral("agt_0123456789abcdef");
    // The detail request fails for this id, so no later data can fill in the missing user id or
    // name.
    fake.rest("GET", "/agents/agt_0123456789abcdef").reply(FakeResponse::error(40400, "gone"));
    AgentManagePage* p = inlinePage(bare);
    EXPECT_FALSE(has(p, "agent-manage-qr-button"));
    EXPECT_EQ(p->findChild<PanelHeader*>()->findChild<QLabel*>()->text(), "My Agent");
    // The id has 20 characters, so this page shows its first eight, agt_0123, and its last four,
    // cdef, around an ellipsis.
    EXPECT_EQ(p->findChild<PanelInfoRow*>("agent-manage-id")->valueText(), "agt_0123…cdef");
}

TEST_F(AgentManagePageTest, APlatformAgentShowsItsSettingsFormAndReportsAFailedChange)
{
    fake.rest("GET", "/agents/agt_1/config")
        .reply(FakeResponse::ok({{"config", {{"sections", {{{"title", "Replies"}, {"items", {{{"type", "toggle"}, {"id", "quiet"}, {"label", "Quiet"}, {"value", false}}}}}}}}}}));
    // Only the change is refused; the form itself loads normally, so the message awaited below
    // belongs to the change.
    fake.rest("POST", "/agents/agt_1/config/quiet").reply(FakeResponse::error(50000, "broken"));
    AgentManagePage* p = openPlatformAgent();
    ASSERT_TRUE(spinUntil([&] { return p->configText().contains("quiet"); }));
    auto* form = p->findChild<ManageConfigRenderer*>("agent-manage-config");
    ASSERT_NE(form, nullptr);
    // Reports the change straight through the form, without a click on its switch.
    form->report("quiet", true);
    // The form itself reports the failure after the page's own bar.
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    // Exactly one request: a refused change is not sent again by itself.
    EXPECT_EQ(fake.requests("POST", "/v1/agents/agt_1/config/quiet").size(), 1u);
}

TEST_F(AgentManagePageTest, AStoredSettingFollowsTheServiceOnceTheFetchedFormCarriesIt)
{
    // What the service holds; a stored change and a change made elsewhere both land here.
    bool quiet = false, brief = false;
    // The reply is built anew for every fetch from the two flags, so each GET shows what the
    // service holds at that moment. The handlers capture the flags by reference, which is fine
    // while the test body runs.
    fake.rest("GET", "/agents/agt_1/config").handle([&](const testsupport::RecordedRequest&) {
        const auto toggle = [](const char* id, bool on) { return Json{{"type", "toggle"}, {"id", id}, {"label", id}, {"value", on}}; };
        return FakeResponse::ok({{"config", {{"sections", {{{"title", "Replies"}, {"items", {toggle("quiet", quiet), toggle("brief", brief)}}}}}}}});
    });
    fake.rest("POST", "/agents/agt_1/config/quiet").handle([&](const testsupport::RecordedRequest&) {
        quiet = true;
        return FakeResponse::ok(Json::object());
    });
    fake.rest("POST", "/agents/agt_1/config/brief").handle([&](const testsupport::RecordedRequest&) {
        brief = true;
        return FakeResponse::ok(Json::object());
    });
    AgentManagePage* p = openPlatformAgent();
    ASSERT_TRUE(spinUntil([&] { return p->configText().contains("quiet"); }));
    auto* form = p->findChild<ManageConfigRenderer*>("agent-manage-config");
    ASSERT_NE(form, nullptr);
    // Looks the switch up again at each use, because a render after a fetch may replace the row's
    // widgets and a kept pointer could then dangle. Row 0 is quiet, row 1 is brief.
    const auto switchOf = [&](int row) { return form->findChildren<AppSwitch*>().value(row); };
    ASSERT_EQ(form->findChildren<AppSwitch*>().size(), 2);

    QTest::mouseClick(switchOf(0), Qt::LeftButton);
    EXPECT_TRUE(switchOf(0)->value()) << "shown at once";
    // Both values started as false, so "true" in the config text can only come from a form fetched
    // after the change was stored.
    ASSERT_TRUE(spinUntil([&] { return p->configText().contains("true"); })) << "the form is fetched again";
    // A local value covers the switch from the click until a fetched form carries the same value.
    // If it stayed longer, it would hide later changes made elsewhere.
    ASSERT_TRUE(spinUntil([&] { return !form->localValues().contains("quiet"); })) << "carried: the form follows the service";
    EXPECT_EQ(p->findChild<ManageConfigRenderer*>("agent-manage-config"), form) << "one form across renders";
    EXPECT_TRUE(switchOf(0)->value());

    // Turned off elsewhere: the next fetch shows it.
    quiet = false;
    // Changing the other switch is what triggers the next fetch; nothing else here asks for the
    // form again.
    QTest::mouseClick(switchOf(1), Qt::LeftButton);
    // Once brief is no longer held locally, the third form has been applied, and that same form
    // carries quiet as false.
    ASSERT_TRUE(spinUntil([&] { return !form->localValues().contains("brief"); }));
    EXPECT_FALSE(switchOf(0)->value());
    EXPECT_TRUE(switchOf(1)->value());
    // One fetch on opening and one after each of the two stored changes.
    EXPECT_EQ(fake.requests("GET", "/v1/agents/agt_1/config").size(), 3u);
}

TEST_F(AgentManagePageTest, TheNicknameSavesOnlyATrimmedNewName)
{
    serveAgent(record());
    // The first request to arrive gets the error, the second the renamed agent.
    fake.rest("PATCH", "/agents/agt_1").replies({FakeResponse::error(50000, "down"), FakeResponse::ok({{"agent", record("Vega")}})});
    AgentManagePage* p = open(agent());

    // Three spaces trim to an empty name, which is refused before anything is sent; the count of
    // two requests further down would catch a stray one.
    type(p, "   ");
    p->save();
    EXPECT_EQ(snack(), "Name cannot be empty");

    // The trailing space is kept in the field but trimmed for the service: "Vega " is sent as
    // "Vega".
    type(p, "Vega ");
    EXPECT_TRUE(footerShown(p));
    p->save();
    ASSERT_TRUE(spinUntil([&] { return !p->saving(); }));
    EXPECT_EQ(snack(), "Couldn't update nickname");
    EXPECT_EQ(p->nameField()->text(), "Vega ") << "the typed text stays";
    EXPECT_TRUE(footerShown(p));

    p->save();
    // The footer goes away only after a successful save, so its absence marks the end of the
    // second attempt.
    ASSERT_TRUE(spinUntil([&] { return !footerShown(p); }));
    const auto sent = fake.requests("PATCH", "/v1/agents/agt_1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().json(), (Json{{"nickname", "Vega"}}));
    EXPECT_EQ(p->displayName(), "Vega");
}

TEST_F(AgentManagePageTest, TypingTheShownNameAfterAProfileRenameSendsNothing)
{
    serveAgent(record());
    // The profile carries a newer name than the agent's record, which still says Nova.
    fake.rest("GET", "/users/u_agt").reply(FakeResponse::ok({{"id", "u_agt"}, {"nickname", "Lyra"}, {"type", "agent"}}));
    AgentManagePage* p = open(agent());
    // The field follows the profile until the owner types.
    ASSERT_TRUE(spinUntil([&] { return p->nameField()->text() == "Lyra"; }));
    EXPECT_FALSE(footerShown(p));
    // The detour over "Lyr" is needed because QLineEdit signals no change when it is given the
    // text it already holds. Typing "Lyra" afterwards is then a real edit that ends at the shown
    // name.
    type(p, "Lyr");
    type(p, "Lyra");
    EXPECT_FALSE(footerShown(p));
    // Saving compares with the shown name, Lyra. Compared with the record's Nova, the same text
    // would count as new and be sent.
    p->save();
    settle();
    EXPECT_TRUE(fake.requests("PATCH", "/v1/agents/agt_1").empty());
}

TEST_F(AgentManagePageTest, AFailedPictureUpdateTakesTheNewPictureBack)
{
    serveAgent(record());
    AgentManagePage* p = open(agent());

    // Cancelled: nothing uploaded.
    p->editAvatar();
    settle();
    // The picker was opened once and gave no image, so the upload must not start.
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(fake.requests("POST", "/v1/files/upload-url").empty());

    pickedImage = QByteArray("jpeg-bytes");
    fake.rest("POST", "/files/upload-url").reply(FakeResponse::ok({{"url", "https://files.test/a.jpg"}}));
    // The upload succeeds each time here; it is the agent's update that is refused first and
    // accepted second.
    fake.rest("PATCH", "/agents/agt_1").replies({FakeResponse::error(50000, "refused"), FakeResponse::ok({{"agent", record()}})});
    p->editAvatar();
    ASSERT_TRUE(spinUntil([&] { return snack().startsWith("Couldn't update avatar: "); }));
    // The message may appear before the upload state is cleared, so this waits for the page to be
    // idle before the shown picture is read.
    spinUntil([&] { return !p->uploading(); });
    EXPECT_EQ(p->displayAvatarUrl(), "") << "the refused picture is not shown";
    EXPECT_EQ(fake.requests("PATCH", "/v1/agents/agt_1").front().json(), (Json{{"avatar_url", "https://files.test/a.jpg"}}));

    p->editAvatar();
    // Not uploading is also the state before the work begins, so the wait asks for the second
    // PATCH as well.
    ASSERT_TRUE(spinUntil([&] { return !p->uploading() && fake.requests("PATCH", "/v1/agents/agt_1").size() == 2; }));
    settle();
    // The accepted reply carries no avatar_url, so the picture shown is the uploaded address the
    // page kept itself, not something read back from the reply.
    EXPECT_EQ(p->displayAvatarUrl(), "https://files.test/a.jpg");
    EXPECT_EQ(p->findChild<AgentAvatarPicker*>()->avatarUrl(), "https://files.test/a.jpg");

    // Now the upload itself is refused, and the service's own reason has to reach the message.
    fake.rest("POST", "/files/upload-url").reply(FakeResponse::error(41300, "too large"));
    p->editAvatar();
    ASSERT_TRUE(spinUntil([&] { return snack().contains("too large"); }));
}

TEST_F(AgentManagePageTest, DeletingClosesTheSheetReloadsTheListsAndClearsTheSelections)
{
    serveAgent(record());
    // The second entry's address, "::", yields no host, so a single host is expected in the
    // removal checked at the end.
    fake.rest("GET", "/agents/agt_1/zandel").reply(FakeResponse::ok(
        {{"zandel", {{{"name", "Notes"}, {"url", "https://notes.apps.halvorn.app/n"}}, {{"name", "Bad"}, {"url", "::"}}}}}));
    fake.rest("DELETE", "/agents/agt_1").replies({FakeResponse::error(50000, "down"), FakeResponse::ok()});
    // Holds a subscription for the length of the test, so the provider stays in use while the page
    // is open and deletes.
    keep.push_back(scope->listen(agentZandelProvider(QStringLiteral("agt_1")), [](const auto&) {}));
    scope->read(selectedAgentIdProvider.notifier)->setState(QStringLiteral("agt_1"));
    // The chat selection matches the agent by its peer id, u_agt, while the agent selection uses
    // agt_1; a deletion has to clear both kinds.
    ChatSelection chat;
    chat.sessionId = QStringLiteral("c1");
    chat.peerId = QStringLiteral("u_agt");
    scope->read(selectedChatProvider.notifier)->setState(chat);
    scope->read(selectedContactProvider.notifier)->setState(QStringLiteral("u_agt"));

    // The outer optional tells whether the opener has returned at all, the inner one is the answer
    // it returned. Without the outer level an empty answer would look like no answer yet.
    auto result = std::make_shared<std::optional<std::optional<bool>>>();
    // The coroutine takes everything as parameters and captures nothing: parameters are kept in
    // its frame, while captures live in the temporary lambda, which is gone before the first
    // resume after a suspension.
    fireAndForget("test.open", [](ProviderContainer* s, QPointer<QWidget> where, AgentInfo info,
                                  std::shared_ptr<std::optional<std::optional<bool>>> out) -> Task<void> {
        auto opened = openAgentManage(*s, where, info, info.id);
        out->emplace(co_await std::move(opened));
    }(scope.get(), page, agent(), result));
    AgentManagePage* p = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (p = sheet() ? sheet()->findChild<AgentManagePage*>() : nullptr) != nullptr; }));
    // The condition never holds, so this simply runs the event loop up to the limit and gives the
    // page's opening requests time to finish.
    spinUntil([&] { return false; }, 100);

    // A cancelled question changes nothing; a failure keeps the page usable.
    p->deleteAgent();
    answerDialog("Cancel");
    EXPECT_TRUE(fake.requests("DELETE", "/v1/agents/agt_1").empty());
    p->deleteAgent();
    answerDialog("Delete");
    ASSERT_TRUE(spinUntil([&] { return snack() == "Couldn't delete Agent platform account"; }));
    EXPECT_FALSE(p->deleting());
    // The agent must stay selected after a failure, since it still exists.
    EXPECT_EQ(scope->read(selectedAgentIdProvider), std::optional<QString>("agt_1"));

    // The friend list may have been fetched before, so the reload is proved by a growing count
    // rather than by a request being there.
    const std::size_t friendsBefore = fake.requests("GET", "/v1/friendships").size();
    p->deleteAgent();
    answerDialog("Delete");
    ASSERT_TRUE(spinUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, std::optional<bool>(true)) << "the opener is asked to close too";
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_GT(fake.requests("GET", "/v1/friendships").size(), friendsBefore);
    EXPECT_FALSE(fake.requests("GET", "/v1/conversations").empty());
    // One removal after two confirmed attempts: the refused deletion closed no hosts.
    ASSERT_EQ(zandelRemovals.size(), 1);
    EXPECT_EQ(zandelRemovals[0].first, "u_agt");
    EXPECT_EQ(zandelRemovals[0].second, (QStringList{"notes.apps.halvorn.app"}));
    EXPECT_EQ(scope->read(selectedAgentIdProvider), std::nullopt);
    EXPECT_EQ(scope->read(selectedChatProvider), std::nullopt);
    EXPECT_EQ(scope->read(selectedContactProvider), std::nullopt);
    EXPECT_EQ(snack(), "Platform account for Agent \"Nova\" deleted");
}

TEST_F(AgentManagePageTest, InlineADeletionClosesNothingAndLeavesOtherSelections)
{
    serveAgent(record());
    fake.rest("DELETE", "/agents/agt_1").reply(FakeResponse::ok());
    // This chat belongs to another peer, so a deletion that cleared the selection without
    // comparing would be caught.
    ChatSelection other;
    other.sessionId = QStringLiteral("c9");
    other.peerId = QStringLiteral("u_someone");
    scope->read(selectedChatProvider.notifier)->setState(other);
    scope->read(selectedAgentIdProvider.notifier)->setState(QStringLiteral("agt_1"));
    AgentManagePage* p = inlinePage(agent());
    p->deleteAgent();
    answerDialog("Delete");
    // An inline page closes nothing that could be awaited, so the cleared agent selection serves
    // as the sign that the deletion went through.
    ASSERT_TRUE(spinUntil([&] { return scope->read(selectedAgentIdProvider) == std::nullopt; }));
    EXPECT_EQ(scope->read(selectedChatProvider), std::optional<ChatSelection>(other));
    EXPECT_TRUE(p->isVisible());
}

TEST_F(AgentManagePageTest, AProfileWithoutAnAgentIdOpensNothing)
{
    UserProfile human;
    human.id = QStringLiteral("u_human");
    human.name = QStringLiteral("Ann");
    // The profile has an id and a name but no agent id. The call ends with an empty answer, which
    // differs from the true a finished deletion gives its opener.
    auto result = testsupport::runTask(openAgentManageForProfile(*scope, page, human));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(snack(), "This Agent can't be managed yet");
}

} // namespace
