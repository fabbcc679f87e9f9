// The local service's sign-in extras over real loopback sockets: which targets get codes, the
// region list, QR sessions from creation to redemption with the phone's steps, and adding an
// e-mail address.
#include "tests/support/fake_service/local_service.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Drives the sign-in routes as an HTTP client would, under a virtual clock, so that code
// lifetimes, resend waits and poll holds pass only when a test moves the time. begin() sends a
// request, finish() spins until its reply is complete, and call() joins the two; the halves are
// used apart where the service holds a poll open while other calls change the session. Each answer
// becomes an HTTP status and a JSON envelope, whose code is 0 on success and whose data holds the
// result. Codes are read straight from the service object, which runs in the test's own process.
struct SignInReply {
    int status = 0;
    Json body;
    int64_t code() const { return body.is_object() && body["code"].is_number() ? body["code"].get<int64_t>() : -1; }
    const Json& data() const { return body["data"]; }
};

class LocalServiceSignInTest : public ::testing::Test {
protected:
    // The lifetime of 60,000 ms is what new sessions report as 60 seconds, and the expiry test
    // computes its holds from it.
    LocalServiceSignInTest() : service(fake, LocalServiceOptions{.demo = true, .qrLifetimeMs = 60'000}) {}

    // Starts a call; finish() waits for it.
    std::unique_ptr<QNetworkReply> begin(const QByteArray& method, const QString& path, const Json& body = nullptr,
                                         const std::string& token = {}, const QByteArray& pollToken = {})
    {
        QNetworkRequest request(QUrl(fake.baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.empty()) request.setRawHeader("Authorization", QByteArray("Bearer ") + token.c_str());
        if (!pollToken.isEmpty()) request.setRawHeader("X-QR-Poll-Token", pollToken);
        // A null body is sent as an empty payload; dump() would turn it into the text "null".
        return std::unique_ptr<QNetworkReply>(
            nam.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump())));
    }
    SignInReply finish(std::unique_ptr<QNetworkReply> reply)
    {
        // A failed wait is recorded but does not stop the helper, so the caller still gets a reply
        // to compare.
        EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        SignInReply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Text that is not JSON becomes a null body, for which code() gives -1 and so never looks
        // like success.
        r.body = json::tryParse(reply->readAll().toStdString()).value_or(Json());
        return r;
    }
    SignInReply call(const QByteArray& method, const QString& path, const Json& body = nullptr, const std::string& token = {},
                     const QByteArray& pollToken = {})
    {
        return finish(begin(method, path, body, token, pollToken));
    }
    // The send must come before the verify, because lastCode() reads the code which that send
    // issued. A number gets one code per 60 s, so call this once for each phone unless the clock
    // has moved on.
    std::string tokenOf(const QString& phone)
    {
        call("POST", "/auth/sms/send", {{"phone", phone.toStdString()}});
        return call("POST", "/auth/sms/verify", {{"phone", phone.toStdString()}, {"code", service.lastCode(phone)->toStdString()}})
            .data()["access_token"]
            .get<std::string>();
    }

    // The order of these members matters: the clock is in use before the fake and the service are
    // built, and destruction runs in reverse, so the service goes before the fake it was given.
    VirtualClock clock;
    ScopedClock useClock{clock};
    QNetworkAccessManager nam;
    FakeChatService fake;
    LocalChatService service;
};

TEST_F(LocalServiceSignInTest, CodesGoOnlyToTargetsItServes)
{
    // The rows run in order against one service. The last repeats the first number with no time
    // passed, which turns 0 into 10011. Between them, a missing plus and a zero after the plus
    // give 10010, and a well-formed number from a region that is not served gives 10014.
    const std::vector<std::pair<Json, int64_t>> cases{
        {{{"phone", "+8613800138000"}}, 0},
        {{{"phone", "8613800138000"}}, 10010},
        {{{"phone", "+0123456"}}, 10010},
        {{{"phone", "+79991234567"}}, 10014},
        {{{"phone", "+8613800138000"}}, 10011},
    };
    for (const auto& [body, code] : cases) EXPECT_EQ(call("POST", "/auth/sms/send", body).code(), code) << body.dump();
    const SignInReply limited = call("POST", "/auth/sms/send", {{"phone", "+8613800138000"}});
    EXPECT_EQ(limited.data()["retry_after_seconds"], 60);
    // The wait is over at exactly 60,000 ms, not one millisecond later.
    clock.advance(60'000);
    EXPECT_EQ(call("POST", "/auth/sms/send", {{"phone", "+8613800138000"}}).code(), 0) << "again after 60 s";
    EXPECT_EQ(call("POST", "/auth/email/send", {{"email", "ann@example"}}).code(), 10020);

    // This is the code of the second send, issued at 60 s on the test's clock.
    const std::string code = service.lastCode("+8613800138000")->toStdString();
    // Five minutes is 300,000 ms, and a code of exactly that age is already refused.
    clock.advance(5 * 60'000);
    EXPECT_EQ(call("POST", "/auth/sms/verify", {{"phone", "+8613800138000"}, {"code", code}}).code(), 10013) << "past its lifetime";

    const Json countries = call("GET", "/auth/sms/countries").data()["countries"];
    ASSERT_GE(countries.size(), 10u);
    // Each match adds 1. Two regions share "+1", so a dial code alone does not identify a region.
    int plusOne = 0;
    for (const Json& c : countries) plusOne += c["dial"] == "+1";
    EXPECT_EQ(plusOne, 2);
    EXPECT_EQ(countries[0], (Json{{"code", "CN"}, {"dial", "+86"}, {"names", {{"en", "Mainland China"}, {"zh", "中国大陆"}}}}));
}

TEST_F(LocalServiceSignInTest, QrSessionFromScanToASingleRedemption)
{
    const Json created = call("POST", "/auth/qr/sessions", {{"platform", "windows"}, {"app_version", "1.0"}}).data();
    const QString id = QString::fromStdString(created["qr_id"].get<std::string>());
    const QByteArray poll = QByteArray::fromStdString(created["poll_token"].get<std::string>());
    const std::string content = created["qr_content"];
    EXPECT_EQ(created["expires_in_seconds"], 60);
    const QString path = "/auth/qr/sessions/" + id;
    // The refusal comes at once although the request asks to wait; a held poll would never finish
    // here, because nothing moves the clock.
    EXPECT_EQ(call("GET", path + "?wait=1", nullptr, {}, "wrong").status, 403) << "the poll token is checked";
    EXPECT_EQ(call("GET", path, nullptr, {}, poll).data()["status"], "pending");

    auto held = begin("GET", path + "?wait=1", nullptr, {}, poll);
    // Holding a poll sets a timer on the virtual clock, so a pending timer shows that the request
    // has arrived. Without this wait the next check could pass merely because the request was
    // still on its way.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() > 0; })) << "the service holds the poll";
    EXPECT_FALSE(held->isFinished()) << "held until a change";
    const std::string ben = tokenOf(kDemoPhoneB), ada = tokenOf(kDemoPhoneA);
    EXPECT_EQ(call("POST", "/auth/qr/scan", {{"qr_content", content}}, ben).code(), 0);
    const SignInReply scanned = finish(std::move(held));
    EXPECT_EQ(scanned.data()["status"], "scanned");
    EXPECT_EQ(scanned.data()["user"]["nickname"], "Ben Demo");

    // Ada's token is valid, but Ben scanned the code, and only the account that scanned may
    // confirm.
    EXPECT_EQ(call("POST", "/auth/qr/confirm", {{"qr_content", content}}, ada).code(), 27005) << "another account";
    // The early attempt does not spoil the session: the confirm and the redeem after it both
    // succeed.
    EXPECT_EQ(call("POST", path + "/redeem", nullptr, {}, poll).code(), 27004) << "not confirmed yet";
    EXPECT_EQ(call("POST", "/auth/qr/confirm", {{"qr_content", content}}, ben).code(), 0);
    const SignInReply redeemed = call("POST", path + "/redeem", nullptr, {}, poll);
    ASSERT_EQ(redeemed.code(), 0);
    EXPECT_EQ(redeemed.data()["user"]["nickname"], "Ben Demo");
    EXPECT_EQ(call("GET", "/users/me", nullptr, redeemed.data()["access_token"]).data()["phone"], kDemoPhoneB.toStdString());
    EXPECT_EQ(call("POST", path + "/redeem", nullptr, {}, poll).code(), 27003) << "once";
    // A spent session can still be read with its poll token.
    EXPECT_EQ(call("GET", path, nullptr, {}, poll).data()["status"], "consumed");
}

TEST_F(LocalServiceSignInTest, QrExpiryRejectionAndTheDeveloperConfirmation)
{
    const Json first = call("POST", "/auth/qr/sessions", {{"platform", "windows"}}).data();
    const QString path = "/auth/qr/sessions/" + QString::fromStdString(first["qr_id"].get<std::string>());
    const QByteArray poll = QByteArray::fromStdString(first["poll_token"].get<std::string>());
    // Held about 25 s at a time; the poll held when the code runs out answers at once.
    std::vector<std::string> answers;
    // The loop stops at the first answer other than "pending", and after four polls at the latest,
    // so a session that never expires fails the comparison below instead of looping on.
    for (int polls = 0; polls < 4 && (answers.empty() || answers.back() == "pending"); ++polls) {
        // The large number is the moment the session ends. With 60,000 ms to go the holds are
        // 25,000, 25,000 and then 10,000 + 1 = 10,001 ms, which puts the last answer just past the
        // end.
        const int64_t hold = std::min<int64_t>(25'000, 1'700'000'060'000 - clock.nowMs() + 1);
        auto held = begin("GET", path + "?wait=1", nullptr, {}, poll);
        // An exact due time shows both that the poll has arrived and that the service chose the
        // same hold. The clock may move only after that.
        ASSERT_TRUE(spinUntil([&] { return clock.nextDueMs() == clock.nowMs() + hold; })) << "held";
        clock.advance(hold);
        answers.push_back(finish(std::move(held)).data()["status"].get<std::string>());
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"pending", "pending", "expired"}));
    EXPECT_EQ(call("POST", path + "/redeem", nullptr, {}, poll).code(), 27001);

    const Json second = call("POST", "/auth/qr/sessions", {{"platform", "windows"}}).data();
    const std::string ben = tokenOf(kDemoPhoneB);
    call("POST", "/auth/qr/scan", {{"qr_content", second["qr_content"]}}, ben);
    EXPECT_EQ(call("POST", "/auth/qr/reject", {{"qr_content", second["qr_content"]}}, ben).code(), 0);
    EXPECT_EQ(call("GET", "/auth/qr/sessions/" + QString::fromStdString(second["qr_id"].get<std::string>()), nullptr, {},
                   QByteArray::fromStdString(second["poll_token"].get<std::string>()))
                  .data()["status"],
              "rejected");

    // This session must be the latest one when the developer route runs, since that route names no
    // session. It needs neither a scan nor a token.
    const Json third = call("POST", "/auth/qr/sessions", {{"platform", "windows"}}).data();
    EXPECT_EQ(call("POST", "/dev/qr/confirm-newest").code(), 0);
    const SignInReply in = call("POST", "/auth/qr/sessions/" + QString::fromStdString(third["qr_id"].get<std::string>()) + "/redeem",
                                nullptr, {}, QByteArray::fromStdString(third["poll_token"].get<std::string>()));
    EXPECT_EQ(in.data()["user"]["phone"], kDemoPhoneA.toStdString()) << "as the first demo account";
}

TEST_F(LocalServiceSignInTest, AnAddedAddressSignsInByEmail)
{
    const std::string token = tokenOf("+15550107777");
    // The conflict is not reported when the code is sent, only at the bind, once the code has been
    // given.
    EXPECT_EQ(call("POST", "/users/me/email/send", {{"email", "ben@demo.invalid"}}, token).code(), 0);
    const std::string code = service.lastCode("ben@demo.invalid")->toStdString();
    EXPECT_EQ(call("POST", "/users/me/email/bind", {{"email", "ben@demo.invalid"}, {"code", code}}, token).code(), 10023)
        << "another account has it";

    // The address is sent in mixed case and its code is found under the lower-case form, so the
    // service folds case before it files the code.
    EXPECT_EQ(call("POST", "/users/me/email/send", {{"email", "New@Example.com"}}, token).code(), 0);
    const std::string fresh = service.lastCode("new@example.com")->toStdString();
    // A wrong guess leaves the real code usable, as the next bind shows.
    EXPECT_EQ(call("POST", "/users/me/email/bind", {{"email", "new@example.com"}, {"code", "000000"}}, token).code(), 10012);
    const SignInReply bound = call("POST", "/users/me/email/bind", {{"email", "new@example.com"}, {"code", fresh}}, token);
    EXPECT_EQ(bound.data()["email"], "new@example.com");
    // An account that already has an address is refused at the send, before any code is needed.
    EXPECT_EQ(call("POST", "/users/me/email/send", {{"email", "other@example.com"}}, token).code(), 10025);

    // The bind used up the earlier code, so signing in asks for one of its own.
    call("POST", "/auth/email/send", {{"email", "new@example.com"}});
    const SignInReply in = call("POST", "/auth/email/verify", {{"email", "new@example.com"}, {"code", service.lastCode("new@example.com")->toStdString()}});
    EXPECT_EQ(in.data()["user"]["phone"], "+15550107777") << "the same account";
}

} // namespace
