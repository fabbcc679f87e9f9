// The conversation list's one-to-one lookups through the application's bindings: the agent and
// profile repositories answer them from the service.

#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/forwarding/forward_targets.h"
#include "app/core/files/viewer_ports.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/friend_multi_picker.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/run_task.h"

#include <QFile>

using namespace testsupport;

namespace {

// Builds one service row for a one-to-one conversation. The title is left empty and the peer's
// nickname is derived from its id, so "u-bob" comes out as "Peer u-bob", the name the forward test
// further down expects for that conversation.
Json directRow(const std::string& id, const std::string& peer)
{
    return Json{{"id", id}, {"type", "direct"}, {"title", ""}, {"updated_at", "2026-01-01T00:00:00Z"},
                {"peer", {{"id", peer}, {"nickname", "Peer " + peer}, {"type", "user"}}}};
}

class DirectChatLookupTest : public RootScopeFixture {};

TEST_F(DirectChatLookupTest, ListedRowsAnswerAtOnceAgentIdsMapToTheirUserAndMissingOnesAreCreatedOnce)
{
    // Routes are registered without the version prefix, while recorded requests are looked up with
    // it, as in "/v1/conversations".
    fake.rest("GET", "/conversations").reply(FakeResponse::ok({{"conversations", Json::array({directRow("c-ab", "u-bob")})}}));
    fake.rest("GET", "/agents/agt_7").reply(FakeResponse::ok({{"agent", {{"id", "agt_7"}, {"user_id", "u-agent"}}}}));
    // The created row names u-agent as its peer, the user that the agent reply above gives for
    // agt_7. The lookup therefore has to go through both replies to arrive at c-agent.
    fake.rest("POST", "/conversations/direct").handle([](const RecordedRequest&) {
        return FakeResponse::ok({{"conversation", directRow("c-agent", "u-agent")}});
    });
    // The creation reply carries just an id and a type. The fuller row, with its empty title, is
    // served by the separate route for c-self.
    fake.rest("POST", "/conversations/self").reply(
        FakeResponse::ok({{"conversation", {{"id", "c-self"}, {"type", "self"}}}}));
    fake.rest("GET", "/conversations/c-self").reply(
        FakeResponse::ok({{"conversation", {{"id", "c-self"}, {"type", "self"}, {"title", ""}}}}));
    AppAccount& alice = signIn("u-alice", "d-a1", false);
    ProviderContainer& scope = *alice.scope;
    // The list loads asynchronously after sign-in. Without this wait the first lookup could miss
    // c-ab and turn to the service, which would break the no-request check.
    ASSERT_TRUE(spinUntil([&] { return scope.read(chatListProvider).find("c-ab") != nullptr; }));
    // Loading the list has already made requests, so the later check compares against this count
    // and not against zero.
    const size_t listReads = fake.requests("GET", "/v1/conversations").size();

    // Listed: no request at all.
    EXPECT_EQ(runTask(resolveDirectChat(scope, "u-bob")), (DirectChat{"u-bob", "c-ab"}));
    EXPECT_EQ(fake.requests("GET", "/v1/conversations").size(), listReads);
    EXPECT_TRUE(fake.requests("POST", "/v1/conversations/direct").empty());

    // An agent id becomes its user; not on any page, the conversation is created once.
    EXPECT_EQ(runTask(resolveDirectChat(scope, "agt_7")), (DirectChat{"u-agent", "c-agent"}));
    // One creation is required, and its peer_id must be the mapped user and not the agent id that
    // was passed in. The size is asserted first because front() needs an element.
    ASSERT_EQ(fake.requests("POST", "/v1/conversations/direct").size(), 1u);
    EXPECT_EQ(Json::parse(fake.requests("POST", "/v1/conversations/direct").front().body.toStdString())["peer_id"],
              "u-agent");
    // The latest read of the list asks for 100 rows, which shows that the agent's conversation was
    // searched for on the service's pages and not just in the rows already loaded.
    EXPECT_EQ(fake.requests("GET", "/v1/conversations").back().queryValue("limit"), "100");

    // The own notes conversation is listed under its title.
    EXPECT_EQ(runTask(resolveSelfChatId(scope)), "c-self");
    // The id is returned before the row is sure to be in the list, so the wait covers both its
    // presence and its type.
    ASSERT_TRUE(spinUntil([&] {
        const Chat* self = scope.read(chatListProvider).find("c-self");
        return self && self->type == u"self";
    }));
    // Looked up again because the pointer in the wait was local to the lambda. With an empty title
    // on the row, the name has to come from the English texts.
    const Chat* self = scope.read(chatListProvider).find("c-self");
    EXPECT_EQ(chatDisplayName(*self, lookupAppLocalizations(AppLocale{QStringLiteral("en")})), "Notes to Self");
}

// The forward picker offers the own notes before they exist: a placeholder first, which the
// service creates once it is picked; a refusal leaves the other picks their targets.
TEST_F(DirectChatLookupTest, TheForwardPickersNotesPlaceholderBecomesTheCreatedNotesConversation)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok({{"conversations", Json::array({directRow("c-ab", "u-bob")})}}));
    // Counts the creation attempts: the first gets status 500 and the second gets c-self, so one
    // test covers both the refusal and the success.
    int selfCalls = 0;
    fake.rest("POST", "/conversations/self").handle([&](const RecordedRequest&) {
        return ++selfCalls == 1 ? FakeResponse::status(500) : FakeResponse::ok({{"conversation", {{"id", "c-self"}, {"type", "self"}}}});
    });
    fake.rest("GET", "/conversations/c-self").reply(
        FakeResponse::ok({{"conversation", {{"id", "c-self"}, {"type", "self"}, {"title", ""}}}}));
    AppAccount& alice = signIn("u-alice", "d-a1", false);
    ProviderContainer& scope = *alice.scope;
    ASSERT_TRUE(spinUntil([&] { return scope.read(chatListProvider).find("c-ab") != nullptr; }));

    // This one set of candidates serves both resolutions below, so the second attempt still starts
    // from the placeholder id.
    const ForwardCandidates candidates = forwardPickerCandidates(scope);
    // Entries 0 and 1 are indexed below, so a shorter list has to end the test here.
    ASSERT_GE(candidates.entries.size(), 2);
    const ForwardCandidateEntry notes = candidates.entries[0];
    EXPECT_EQ(notes.id, kSelfNotePlaceholderId);
    EXPECT_EQ(notes.title, "Notes to Self");
    EXPECT_EQ(notes.kind, "self");
    EXPECT_EQ(candidates.entries[1].id, "c-ab");

    int failed = 0;
    // The notes are picked before c-ab, and the resolved targets are expected in that same order.
    const QStringList picked{notes.id, "c-ab"};
    // First attempt: the creation is refused, the callback raises the counter to 1, and c-ab still
    // gets its target.
    EXPECT_EQ(runTask(resolveForwardEntries(scope, candidates, picked, [&] { ++failed; })),
              (QList<ForwardTarget>{{"c-ab", "u-bob", "direct", "Peer u-bob"}}));
    EXPECT_EQ(failed, 1) << "the refused notes are reported and left out";
    // Second attempt: the creation succeeds and the placeholder turns into c-self. Its target
    // carries the signed-in user as the peer and the kind "direct", although the conversation's
    // own type is "self".
    EXPECT_EQ(runTask(resolveForwardEntries(scope, candidates, picked, [&] { ++failed; })),
              (QList<ForwardTarget>{{"c-self", "u-alice", "direct", "Notes to Self"}, {"c-ab", "u-bob", "direct", "Peer u-bob"}}));
    // The counter is shared by both attempts, so staying at 1 means the second reported no
    // failure.
    EXPECT_EQ(failed, 1);
    // Once listed, the notes conversation itself is offered and no placeholder.
    ASSERT_TRUE(spinUntil([&] {
        const Chat* self = scope.read(chatListProvider).find("c-self");
        return self && self->type == u"self";
    }));
    EXPECT_EQ(forwardPickerCandidates(scope).entries[0].id, "c-self");
}

// The image viewer's and the moments' Forward of a saved file: the bound port opens the target
// picker over the window that asked, listing the conversations.
TEST_F(DirectChatLookupTest, TheFileForwardPortOpensTheTargetPickerOverTheWindow)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok({{"conversations", Json::array({directRow("c-ab", "u-bob")})}}));
    AppAccount& alice = signIn("u-alice", "d-a1", false);
    ProviderContainer& scope = *alice.scope;
    ASSERT_TRUE(spinUntil([&] { return scope.read(chatListProvider).find("c-ab") != nullptr; }));
    const ViewerFileForward forward = scope.read(viewerFileForwardProvider);
    ASSERT_TRUE(forward) << "the application binds it";

    QWidget window;
    window.resize(800, 600);
    SnackHost::install(&window);
    window.show();
    // The port is handed the path of a file that exists on disk. Its content is three letters and
    // no real picture, which is enough for opening the picker.
    QFile saved(home.file("photo.png"));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write("png");
    // Closing flushes the bytes, so the file is complete before its path is passed on.
    saved.close();
    forward(&window, saved.fileName());
    FriendMultiPickerBody* picker = nullptr;
    // The picker appears some time after the call. The assignment inside the condition keeps the
    // pointer that ended the wait.
    ASSERT_TRUE(spinUntil([&] { return (picker = window.findChild<FriendMultiPickerBody*>()) != nullptr; }));
    const QStringList ids = picker->shownIds();
    EXPECT_TRUE(ids.contains("c-ab")) << ids.join(", ").toStdString();
    // Exactly one sheet may be open over the window, and front() below relies on there being one.
    ASSERT_EQ(DesktopModalSheet::openIn(&window).size(), 1);
    DesktopModalSheet::openIn(&window).front()->closeWith();
    // Closing finishes asynchronously, and the window is a local, so the sheet has to be gone
    // before the window is destroyed.
    EXPECT_TRUE(spinUntil([&] { return DesktopModalSheet::openIn(&window).isEmpty(); }));
}

} // namespace
