/*
 * Checks how a scanned text becomes a QrResolveResult. Each test scripts POST /qr/resolve, calls
 * resolve() and compares the result, the exception or the recorded requests. Bad answers fall into
 * two groups: one reads as QrUnknownPayload, so the caller still has a text, and the other fails
 * the call with JsonTypeError. In the tables, missing, empty or unknown values belong to the first
 * group, and keys of the wrong JSON type to the second, apart from a raw that is no text.
 */
#include "app/features/contacts/data/qr_resolve_repository.h"

#include "app/core/network/api_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

const QString kUser = QStringLiteral("usr_01HZX3K7Q2M4N5P6R7S8T9V0WA");
// The text sent in; it comes back in QrUnknownPayload when the answer holds no usable raw text.
const QString kScanned = QStringLiteral("scanned text");

class QrResolveRepositoryTest : public ::testing::Test {
protected:
    // Stored before a test body runs, so that the client has a token when it sends.
    QrResolveRepositoryTest() { testsupport::runTask(secure.write("access_token", "tok")); }

    QrResolveResult resolveAnswer(const Json& data)
    {
        // Scripts the route anew for each call, so a table of cases can run on one fixture.
        fake.rest("POST", "/qr/resolve").reply(FakeResponse::ok(data));
        return testsupport::runTask(repository.resolve(kScanned));
    }

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    QrResolveRepository repository{std::make_shared<ApiClient>(
        secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake))};
};

Json action(const char* name, Json payload)
{
    return {{"type", "action"}, {"action", name}, {"payload", std::move(payload)}};
}

TEST_F(QrResolveRepositoryTest, TheAnswersReadAsTheirResults)
{
    const std::string id = kUser.toStdString();
    // The fallback text is the answer's raw when that is text, even without a type; a raw of 5
    // gives the scanned text instead. A user id is checked for its form as well: "../admin" is
    // text but still ends as QrUnknownPayload. Action names match by case, so "Open_Add_Contact"
    // is unknown.
    const struct {
        const char* what;
        Json data;
        QrResolveResult expected;
    } cases[] = {
        {"profile", action("open_user_profile", {{"user_id", id}}), QrOpenUserProfile{kUser}},
        {"add contact", action("open_add_contact", {{"user_id", id}}), QrOpenAddContact{kUser}},
        {"profile without id", action("open_user_profile", Json::object()), QrUnknownPayload{kScanned}},
        {"empty id", action("open_add_contact", {{"user_id", ""}}), QrUnknownPayload{kScanned}},
        {"id of another form", action("open_add_contact", {{"user_id", "../admin"}}), QrUnknownPayload{kScanned}},
        {"no payload", {{"type", "action"}, {"action", "open_add_contact"}}, QrUnknownPayload{kScanned}},
        {"agent image",
         action("open_agent_image_create", {{"code", "c1"}, {"image_name", "Trip"}, {"image_id", "img"}, {"image_type", "agent"}}),
         QrOpenAgentImageCreate{.code = "c1", .imageName = "Trip", .imageId = "img", .imageType = "agent"}},
        {"agent image without code", action("open_agent_image_create", {{"image_name", "Trip"}}), QrUnknownPayload{kScanned}},
        {"sign-in code", action("confirm_desktop_login", {{"qr_id", "q1"}, {"platform", "desktop"}}),
         QrConfirmDesktopLogin{.qrId = "q1", .platform = "desktop"}},
        {"sign-in without id", action("confirm_desktop_login", {{"platform", "desktop"}}), QrUnknownPayload{kScanned}},
        {"action names are exact", action("Open_Add_Contact", {{"user_id", id}}), QrUnknownPayload{kScanned}},
        {"unknown action", action("open_moon", Json::object()), QrUnknownPayload{kScanned}},
        {"raw without type", {{"raw", "https://x.test/a"}}, QrUnknownPayload{"https://x.test/a"}},
        {"raw of another type", {{"type", "raw"}, {"raw", 5}}, QrUnknownPayload{kScanned}},
        {"no data", nullptr, QrUnknownPayload{kScanned}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resolveAnswer(c.data), c.expected);
    }
}

TEST_F(QrResolveRepositoryTest, AKeyOfAnotherTypeFailsTheCall)
{
    // user_id is checked whatever the action is: open_moon is unknown and would read as
    // QrUnknownPayload, yet with true as its user_id it throws.
    const struct {
        const char* what;
        Json data;
    } cases[] = {
        {"user id a number, profile", action("open_user_profile", {{"user_id", 5}})},
        {"user id a number, agent image", action("open_agent_image_create", {{"user_id", 5}, {"code", "c"}})},
        {"user id a number, unknown action", action("open_moon", {{"user_id", true}})},
        {"code a number", action("open_agent_image_create", {{"code", 7}})},
        {"summary an object", action("open_agent_image_create", {{"code", "c"}, {"summary", Json::object()}})},
        {"platform a number", action("confirm_desktop_login", {{"qr_id", "q"}, {"platform", 1}})},
        {"type a number", {{"type", 1}}},
        {"payload a list", {{"type", "action"}, {"action", "open_add_contact"}, {"payload", Json::array()}}},
        {"data a list", Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.rest("POST", "/qr/resolve").reply(FakeResponse::ok(c.data));
        EXPECT_THROW(testsupport::runTask(repository.resolve(kScanned)), json::JsonTypeError);
    }
}

TEST_F(QrResolveRepositoryTest, OnePostWithTheContentAndNoRetryOnFailure)
{
    fake.rest("POST", "/qr/resolve").reply(FakeResponse::status(503));
    EXPECT_ANY_THROW(testsupport::runTask(repository.resolve(QStringLiteral(" https://a.test "))));
    const auto sent = fake.requests("POST", "/v1/qr/resolve");
    ASSERT_EQ(sent.size(), 1u);
    // The spaces around the link are sent as scanned; the content is not trimmed.
    EXPECT_EQ(sent[0].json(), (Json{{"content", " https://a.test "}}));

    fake.rest("POST", "/qr/resolve").reply(FakeResponse::error(40001, "bad"));
    EXPECT_THROW(testsupport::runTask(repository.resolve(kScanned)), ApiException);
    // The requests are not cleared in between, so 2 means one from the 503 and one from this
    // refusal.
    EXPECT_EQ(fake.requests("POST", "/v1/qr/resolve").size(), 2u);
}

} // namespace
