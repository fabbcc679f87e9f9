/*
 * Runs the profile and account repositories through a real ApiClient against a fake service, then
 * reads back the requests the service recorded. A test sets the reply for a route, drives the
 * returned task to its end under virtual time, and checks the result, the request or the error.
 * Routes are set without the /v1 prefix, while recorded requests are looked up with it. The last
 * test needs no service: it checks how an account's identity is chosen from a user and a
 * credential.
 */
#include "app/features/profile/data/account_repository.h"
#include "app/features/profile/data/profile_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

// Members are built in the order they are declared: the virtual clock is in use before the client
// exists, and the service, stores and preferences come before the client that is built from them.
// Keep that order when adding members.
class ProfileRepositoryTest : public ::testing::Test {
protected:
    ProfileRepositoryTest() { testsupport::runTask(secure.write("access_token", "tok")); }

    // Runs a call to its end while moving virtual time on, so retry waits pass.
    template <typename T> T finish(Task<T> task)
    {
        // The clock moves on by 50 at each turn of the loop, so a task waiting on virtual time
        // gets there without real waiting.
        return testsupport::runTaskEachTurn(std::move(task), [this] { clock.advance(50); });
    }
    void finish(Task<void> task)
    {
        testsupport::runTaskEachTurn(std::move(task), [this] { clock.advance(50); });
    }

    static Json page(Json conversations, Json nextBefore = nullptr)
    {
        Json data{{"conversations", std::move(conversations)}};
        // A null cursor leaves the key out of the reply, while an empty string is sent as it is.
        // The paging test needs both forms.
        if (!nextBefore.is_null()) data["next_before"] = std::move(nextBefore);
        return data;
    }

    VirtualClock clock;
    ScopedClock useClock{clock};

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    // The two callbacks handed to the client do nothing, so these tests see only the requests and
    // their results.
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(
        secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake));
    ProfileRepository profiles{api};
    AccountRepository accounts{api};
};

TEST_F(ProfileRepositoryTest, AnEntryWithoutTypeAndTheRightPeerIsTheDirectConversation)
{
    // Both entries have ben as their peer. The first is passed over because its type is group, and
    // the second is taken although it has no type.
    fake.rest("GET", "/conversations")
        .reply(FakeResponse::ok(page({{{"id", "g1"}, {"type", "group"}, {"peer", {{"id", "ben"}}}},
                                      {{"id", "c7"}, {"peer", {{"id", "ben"}}}}})));

    EXPECT_EQ(finish(profiles.findDirectConversationId("ben")), std::optional<QString>("c7"));
    EXPECT_EQ(fake.lastRequest("GET", "/v1/conversations").queryValue("limit"), "100");
}

TEST_F(ProfileRepositoryTest, TheSearchEndsAtAnEmptyCursorAndNeverAsksForThe21stPage)
{
    struct Case {
        const char* name;
        Json nextBefore;
        std::size_t pagesAsked;
    };
    // The peer on each page is amy, so the search for ben cannot end with a match. Only the cursor
    // ends it, or the limit of 20 pages when the cursor is always "c".
    const std::vector<Case> cases{{"empty cursor", "", 1}, {"missing cursor", nullptr, 1}, {"cursor always set", "c", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A service of its own for each case starts the request count at zero. The client still
        // uses the fixture's store, which holds the token.
        testsupport::FakeChatService service;
        ProfileRepository repository{std::make_shared<ApiClient>(
            secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(service))};
        service.rest("GET", "/conversations").reply(FakeResponse::ok(page({{{"id", "x"}, {"peer", {{"id", "amy"}}}}}, c.nextBefore)));

        EXPECT_EQ(finish(repository.findDirectConversationId("ben")), std::nullopt);
        const auto asked = service.requests("GET", "/v1/conversations");
        ASSERT_EQ(asked.size(), c.pagesAsked);
        // The next_before value of one page must come back as the before parameter of the next
        // request.
        if (asked.size() > 1) EXPECT_EQ(asked[1].queryValue("before"), "c");
    }
}

TEST_F(ProfileRepositoryTest, UpdateMeSendsOnlyTheFieldsGivenAnEmptyBioIncluded)
{
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());

    // Comparing the whole dumped body also catches fields that should have been left out, and the
    // order of those sent.
    finish(profiles.updateMe({.locale = QStringLiteral("de")}));
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/users/me").json().dump(), R"({"locale":"de"})");

    // The bio is an optional that holds an empty string, which differs from one that was not set:
    // it is sent as "" and not left out.
    finish(profiles.updateMe({.nickname = QStringLiteral("Ada"), .bio = QString()}));
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/users/me").json().dump(), R"({"nickname":"Ada","bio":""})");

    finish(profiles.updateMe({.avatarUrl = QStringLiteral("https://m/a.jpg")}));
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/users/me").json().dump(), R"({"avatar_url":"https://m/a.jpg"})");
}

TEST_F(ProfileRepositoryTest, FetchMeHandsTheRecordOverAndFailsOnAnotherShape)
{
    // The replies are used in turn. The second reports success with code 0 but carries a string as
    // data, so the failure comes from the shape of the record and not from a service error.
    fake.rest("GET", "/users/me").replies({FakeResponse::ok({{"nickname", "Ada"}, {"bio", "hi"}}),
                                           FakeResponse::body({{"code", 0}, {"msg", "ok"}, {"data", "Ada"}})});

    EXPECT_EQ(finish(profiles.fetchMe()).dump(), R"({"nickname":"Ada","bio":"hi"})");
    EXPECT_THROW(finish(profiles.fetchMe()), json::JsonTypeError);
}

TEST_F(ProfileRepositoryTest, ServiceErrorsReachTheCaller)
{
    fake.rest("PATCH", "/users/me").reply(FakeResponse::error(40001, "nickname too long"));
    fake.rest("DELETE", "/users/me").reply(FakeResponse::error(50000, "busy"));

    // The exception is caught by hand so that its code can be compared; ADD_FAILURE marks the path
    // on which nothing was thrown.
    try {
        finish(profiles.updateMe({.nickname = QStringLiteral("x")}));
        ADD_FAILURE() << "no error";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.code(), 40001);
    }
    try {
        finish(accounts.deleteMe());
        ADD_FAILURE() << "no error";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.code(), 50000);
    }
}

TEST_F(ProfileRepositoryTest, DeleteMeSendsOneDeleteWithoutBody)
{
    fake.rest("DELETE", "/users/me").reply(FakeResponse::ok(nullptr));

    finish(accounts.deleteMe());

    ASSERT_EQ(fake.requests("DELETE", "/v1/users/me").size(), 1u);
    EXPECT_TRUE(fake.lastRequest("DELETE", "/v1/users/me").body.isEmpty());
}

TEST(ResolveAccountIdentity, PrefersTheUsersEmailThenTheLastCredential)
{
    User withEmail;
    withEmail.email = QStringLiteral("ada@example.org");
    // Nothing is set on this user. What matters in the cases below is that it has no email, so the
    // credential decides.
    const User phoneOnly;
    struct Case {
        const char* name;
        std::optional<User> user;
        std::optional<AuthCredential> credential;
        std::optional<AccountIdentity> expected;
    };
    const std::vector<Case> cases{
        {"email over a phone credential", withEmail, AuthCredential::phone("+4915112345678"),
         AccountIdentity{"ada@example.org", AuthCredentialKind::email}},
        {"phone credential", phoneOnly, AuthCredential::phone("+4915112345678"),
         AccountIdentity{"+4915112345678", AuthCredentialKind::phone}},
        {"email credential normalised", phoneOnly, AuthCredential{AuthCredentialKind::email, " Ada@X.org ", ""},
         AccountIdentity{"ada@x.org", AuthCredentialKind::email}},
        {"neither", phoneOnly, std::nullopt, std::nullopt},
        {"signed out", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveAccountIdentity(c.user, c.credential), c.expected);
    }
}

} // namespace
