/*
 * Exercises a repository for one set of conversation ids against an in-process fake service, from
 * the request it sends to the list it returns. The fixture builds an API client on temporary
 * preferences and in-memory tokens, then points the repository at the pinned path. A test first
 * scripts a route's reply, then runs the coroutine to its end, then checks the result or the
 * recorded request.
 */
#include "app/features/chat/data/conv_prefs_sync_repository.h"

#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

struct ConvPrefsSyncTest : ::testing::Test {
    VirtualClock clock;
    ScopedClock useClock{clock};
    FakeChatService fake;
    testsupport::TempDir dir;
    PreferenceStore prefs{dir.file("prefs.ini")};
    MemorySecureStore store{{{"access_token", "a"}, {"refresh_token", "r"}}};
    ApiClient api{store, prefs, [](QString) -> Task<void> { co_return; }, [] {},
                  testsupport::apiConfigFor(fake)};
    ConvPrefsSyncRepository pinned{api, ConvPrefsSyncRepository::kPinnedPath};
};

TEST_F(ConvPrefsSyncTest, FetchReadsIdsAsTextsWithoutEmptiesOrDuplicates)
{
    // A text, a number, an empty text and a repeat: 42 becomes "42", the empty id and the second
    // "c1" are dropped, and the order of arrival stays.
    fake.rest("GET", "/conversations/pinned").reply(FakeResponse::ok({{"ids", Json::array({"c1", 42, "", "c1"})}}));
    EXPECT_EQ(runTask(pinned.fetch()), (QList<QString>{"c1", "42"}));
}

TEST_F(ConvPrefsSyncTest, PushAlwaysSendsBothListsAndReadsTheWholeSet)
{
    fake.rest("POST", "/conversations/pinned").reply(FakeResponse::ok({{"ids", Json::array({"c9"})}}));
    EXPECT_EQ(runTask(pinned.push({})), QList<QString>{"c9"});
    // The body is compared as text, so both keys must be present even for an empty push. Routes
    // are scripted without the version prefix, but requests are looked up with it.
    EXPECT_EQ(fake.lastRequest("POST", "/v1/conversations/pinned").body, R"({"add":[],"remove":[]})");
    runTask(pinned.push({"c1"}, {.remove = {"c2"}}));
    EXPECT_EQ(fake.lastRequest("POST", "/v1/conversations/pinned").body, R"({"add":["c1"],"remove":["c2"]})");
}

TEST_F(ConvPrefsSyncTest, ShapesWithoutIdsReadEmptyAndServiceErrorsPass)
{
    // Null data, data that is a plain text, and "ids" holding a text instead of a list all read as
    // no ids rather than throwing.
    for (const Json& data : {Json(), Json("x"), Json{{"ids", "c1"}}})
        EXPECT_TRUE(ConvPrefsSyncRepository::idsFromData({{"code", 0}, {"data", data}}).isEmpty());
    fake.rest("GET", "/conversations/pinned").reply(FakeResponse::error(30001, "nope"));
    EXPECT_THROW(runTask(pinned.fetch()), ApiException);
}

} // namespace
