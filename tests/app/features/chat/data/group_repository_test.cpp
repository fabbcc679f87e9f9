/*
 * Checks how group operations turn into HTTP requests and how their replies turn into values or
 * exceptions. Each test scripts replies on the fixture's fake service, runs a repository call
 * through the shared API client, and compares the recorded body or the returned value. Failures
 * take two roads: an error inside a successful HTTP reply reaches the caller as it is, while an
 * HTTP error status is converted to a service error only when its body carries a usable message.
 */
#include "app/features/chat/data/group_repository.h"

#include "api_fixture.h"

using chattest::httpErrorBody;
using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

struct GroupRepositoryTest : chattest::ApiTest {
    GroupRepository groups{api};
};

TEST_F(GroupRepositoryTest, CreateSendsTitleOnlyWhenGivenAndReadsTheNewId)
{
    fake.rest("POST", "/conversations").reply(FakeResponse::ok({{"conversation", {{"id", "g1"}}}}));
    EXPECT_EQ(runTask(groups.createGroup("Team", {"u2", "u3"})), "g1");
    EXPECT_EQ(sentBody("POST", "/conversations").dump(), R"({"type":"group","title":"Team","member_ids":["u2","u3"]})");
    // An empty title leaves the key out altogether, whereas an empty member list is still sent as
    // an empty array.
    runTask(groups.createGroup("", {}));
    EXPECT_EQ(sentBody("POST", "/conversations").dump(), R"({"type":"group","member_ids":[]})");
}

TEST_F(GroupRepositoryTest, PatchesReturnTheStoredValueOrTheSentOne)
{
    // Five replies for the five patches below, used up in order, so adding or moving a call shifts
    // each later expectation. The id "g 1" must be percent-encoded as "g%201" to hit this route.
    fake.rest("PATCH", "/conversations/g%201")
        .replies({FakeResponse::ok({{"conversation", {{"title", "Stored"}}}}),
                  FakeResponse::ok({{"conversation", {{"id", "g 1"}}}}), FakeResponse::ok({{"conversation", Json::object()}}),
                  FakeResponse::ok({{"conversation", {{"avatar_url", nullptr}}}}), FakeResponse::ok()});
    EXPECT_EQ(runTask(groups.updateGroupTitle("g 1", "Sent")), "Stored");
    // The reply has a conversation but no title, so the value just sent is returned. The empty
    // conversation and the null avatar further down fall back in the same way.
    EXPECT_EQ(runTask(groups.updateGroupTitle("g 1", "Sent")), "Sent");
    EXPECT_EQ(runTask(groups.updateGroupDescription("g 1", "About")), "About");
    // This reads the latest request on the path, so it has to come before the avatar patch, which
    // uses the same route.
    EXPECT_EQ(sentBody("PATCH", "/conversations/g%201").dump(), R"({"description":"About"})");
    EXPECT_EQ(runTask(groups.updateGroupAvatar("g 1", "https://x/a.png")), "https://x/a.png");
    // The last reply has no conversation to read at all; that is a type error, not a reason to
    // fall back to the sent value.
    EXPECT_THROW(runTask(groups.updateGroupTitle("g 1", "Sent")), json::JsonTypeError);
}

TEST_F(GroupRepositoryTest, CallsUseTheirPathsAndBodies)
{
    struct Case {
        const char* method;
        // The path as it goes over the wire. Ids are escaped in it: "u?2" becomes "u%3F2" and
        // "a#1" becomes "a%231", since a bare "?" would start the query and a bare "#" a fragment.
        const char* path;
        std::function<Task<void>(GroupRepository&)> call;
        const char* body; // "" for none
    };
    const std::vector<Case> cases{
        {"PATCH", "/conversations/g1", [](GroupRepository& g) { return g.setMemberAddPolicy("g1", "owner_only"); },
         R"({"member_add_policy":"owner_only"})"},
        {"PUT", "/conversations/g1/my-nickname", [](GroupRepository& g) { return g.setMyGroupNickname("g1", "Al"); },
         R"({"group_nickname":"Al"})"},
        {"POST", "/conversations/g1/members", [](GroupRepository& g) { return g.addMember("g1", "u2"); },
         R"({"user_id":"u2"})"},
        {"DELETE", "/conversations/g1/members/u%3F2", [](GroupRepository& g) { return g.removeMember("g1", "u?2"); }, ""},
        {"PUT", "/conversations/g1/members/u2/role", [](GroupRepository& g) { return g.setMemberRole("g1", "u2", "admin"); },
         R"({"role":"admin"})"},
        {"POST", "/conversations/g1/leave", [](GroupRepository& g) { return g.leaveGroup("g1"); }, ""},
        {"DELETE", "/conversations/g1", [](GroupRepository& g) { return g.dissolveGroup("g1"); }, ""},
        {"DELETE", "/conversations/g1/announcements/a%231", [](GroupRepository& g) { return g.deleteAnnouncement("g1", "a#1"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // The reply carries no data, so a case also fails if its call starts to require some:
        // runTask would then throw.
        fake.rest(c.method, c.path).reply(FakeResponse::ok());
        runTask(c.call(groups));
        // Bytes are compared, so key order and spacing count, and a call without a body must send
        // nothing, not an empty object.
        EXPECT_EQ(fake.lastRequest(c.method, QStringLiteral("/v1") + c.path).body, QByteArray(c.body));
    }
}

TEST_F(GroupRepositoryTest, HttpErrorsWithAServiceMessageBecomeServiceErrors)
{
    struct Case {
        const char* name;
        FakeResponse response;
        // The code expected on the ApiException. When unset, the HttpError itself must come
        // through.
        std::optional<int64_t> code; // none: the transport error itself
    };
    // A text message in the body is what decides the conversion. The code is read leniently:
    // "40901" gives 40901, while "bad" or a missing code gives 0. A message that is the number 5,
    // or no body at all, leaves the transport error in place even if a code is present.
    const std::vector<Case> cases{
        {"integer code", httpErrorBody(403, {{"code", 40301}, {"msg", "not owner"}}), 40301},
        {"code as text", httpErrorBody(409, {{"code", "40901"}, {"msg", "exists"}}), 40901},
        {"code not a number", httpErrorBody(400, {{"code", "bad"}, {"msg", "x"}}), 0},
        {"no code", httpErrorBody(400, {{"msg", "x"}}), 0},
        {"msg not text", httpErrorBody(400, {{"code", 1}, {"msg", 5}}), std::nullopt},
        {"no body", FakeResponse::status(404), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest("POST", "/conversations/g1/members").reply(c.response);
        try {
            runTask(groups.addMember("g1", "u2"));
            // Reached only if the call returned normally; without it a case that throws nothing
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ApiException& e) {
            // Must be an ASSERT: the next line dereferences the code, which is unset for the
            // transport cases.
            ASSERT_TRUE(c.code) << "service error where the transport error was expected";
            EXPECT_EQ(e.code(), *c.code);
            // A service error made from an HTTP error body carries neither path nor data, unlike
            // one read from the reply envelope.
            EXPECT_FALSE(e.path());
            EXPECT_FALSE(e.data());
        } catch (const HttpError& e) {
            EXPECT_FALSE(c.code) << "transport error where a service error was expected";
            EXPECT_EQ(e.statusCode(), c.response.http.status);
        }
    }
    // Leaving a group goes through the same conversion, and the service's own wording survives for
    // display.
    fake.rest("POST", "/conversations/g1/leave").reply(httpErrorBody(403, {{"code", 40301}, {"msg", "owner stays"}}));
    try {
        runTask(groups.leaveGroup("g1"));
        FAIL() << "no error";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.msg(), "owner stays");
    }
}

TEST_F(GroupRepositoryTest, ServiceErrorsInTheEnvelopePassUnchanged)
{
    fake.rest("DELETE", "/conversations/g1").reply(FakeResponse::error(40302, "no", {{"why", "x"}}));
    try {
        runTask(groups.dissolveGroup("g1"));
        FAIL() << "no error";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.code(), 40302);
        // The path is filled in here, which tells this error apart from one converted from an HTTP
        // status.
        EXPECT_TRUE(e.path());
    }
}

TEST_F(GroupRepositoryTest, AnnouncementsReadIdsAsTextAndOnlyValidTimes)
{
    // One reply for each listAnnouncements call below: a filled list, null data, and an object
    // without the "announcements" key. The last two read as an empty list.
    fake.rest("GET", "/conversations/g1/announcements")
        .replies({FakeResponse::ok({{"announcements",
                                     Json::array({{{"id", 7}, {"content", "hi"}, {"author_id", 3}, {"created_at", "2024-05-01T10:00:00Z"}},
                                                  {{"id", "a2"}, {"created_at", "soon"}},
                                                  {{"id", "a3"}, {"created_at", ""}}})}}),
                  FakeResponse::ok(nullptr), FakeResponse::ok(Json::object())});
    const auto list = runTask(groups.listAnnouncements("g1"));
    ASSERT_EQ(list.size(), 3u);
    // The numeric ids 7 and 3 become texts, and 10:00 UTC on 1 May 2024 becomes 1714557600000
    // milliseconds since the epoch.
    EXPECT_EQ(list[0], (GroupAnnouncement{"7", "hi", "3", 1714557600000}));
    // An unreadable time such as "soon", or an empty one, leaves createdAt unset but keeps the
    // announcement in the list.
    EXPECT_FALSE(list[1].createdAt);
    EXPECT_FALSE(list[2].createdAt);
    EXPECT_TRUE(runTask(groups.listAnnouncements("g1")).empty());
    EXPECT_TRUE(runTask(groups.listAnnouncements("g1")).empty());
}

TEST_F(GroupRepositoryTest, CreateAndEditAnnouncementReadTheAnnouncement)
{
    // Both replies wrap the result in an "announcement" object, and the returned id and content
    // are taken from there.
    fake.rest("POST", "/conversations/g1/announcements").reply(FakeResponse::ok({{"announcement", {{"id", "a1"}, {"content", "new"}}}}));
    fake.rest("PATCH", "/conversations/g1/announcements/a1").reply(FakeResponse::ok({{"announcement", {{"id", "a1"}, {"content", "edited"}}}}));
    EXPECT_EQ(runTask(groups.createAnnouncement("g1", "new")).id, "a1");
    EXPECT_EQ(sentBody("POST", "/conversations/g1/announcements").dump(), R"({"content":"new"})");
    EXPECT_EQ(runTask(groups.editAnnouncement("g1", "a1", "edited")).content, "edited");
    EXPECT_EQ(sentBody("PATCH", "/conversations/g1/announcements/a1").dump(), R"({"content":"edited"})");
}

} // namespace
