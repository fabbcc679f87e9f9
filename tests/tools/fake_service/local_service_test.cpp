// The local chat service over real loopback sockets: sign-in with printed codes, its refusals,
// conversations, the realtime fan-out with offline batches and per-device copies, and the
// state file.
#include "tests/support/fake_service/local_service.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Drives a LocalChatService over real HTTP and WebSocket connections and checks its replies, the
// frames it relays, what it queues for absent devices and what it writes to disk. LocalServiceTest
// owns the fake server and the service built on it, and its helpers stack up: signIn goes through
// call and yields an Account, whose token then feeds later calls and the handshake in connect. The
// Socket from connect buffers pushed frames, and its next() consumes them in arrival order, so the
// order of those calls matters. Time stands on a virtual clock that tests move by hand, while
// spinUntil waits for network events to be handled.
struct Reply {
    int status = 0;
    Json body;
    QByteArray raw;
    // Falls back to -1 when the body is not JSON, is not an object or has no numeric code, so a
    // broken reply can never pass a check for code 0.
    int64_t code() const { return body.is_object() && body["code"].is_number() ? body["code"].get<int64_t>() : -1; }
    // Needs a body that is an object holding data. The result refers into this Reply, so a loop
    // over it must run on a named Reply or on a copy: a temporary from call() is gone before a
    // range-for body starts.
    const Json& data() const { return body["data"]; }
};

// A bare realtime client that collects the service's frames.
struct Socket {
    QWebSocket socket;
    // Keeps every frame received, also those next() has passed, because has() searches the whole
    // history.
    std::vector<Json> frames;
    // Index of the first frame next() has not looked at yet. It only grows, so a frame is handed
    // out once at most.
    std::size_t taken = 0;

    // The handler is attached before open(), so the frame the service sends first is not missed.
    // The handler captures this, so a Socket must stay at its address; connect() therefore hands
    // it out in a unique_ptr.
    explicit Socket(const QString& url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            // Text that does not parse is kept as a null Json, so it still holds its place in the
            // arrival order.
            frames.push_back(json::tryParse(text.toStdString()).value_or(Json()));
        });
        socket.open(QUrl(url));
    }
    void send(const Json& frame) { socket.sendTextMessage(QString::fromStdString(frame.dump())); }
    // The next frame with that event, passing others by; null when none came.
    Json next(const std::string& event)
    {
        Json found;
        // The result of the wait is dropped on purpose: on a timeout found is still null, and that
        // is what the caller tests.
        spinUntil([&] {
            // Without this guard the extra call would go on through the buffer, take a second
            // matching frame and overwrite the first.
            if (!found.is_null()) return true; // asked once more after it held
            // Frames with another event are consumed on the way. With A, B, A buffered, next("B")
            // leaves taken at 2, so a following next("A") returns the third frame and the first is
            // out of reach.
            while (taken < frames.size())
                if (frames::eventOf(frames[taken++]) == event) {
                    found = frames[taken - 1];
                    return true;
                }
            return false;
        });
        return found;
    }
    // Does not wait and does not move taken: it tells what has arrived up to now, including frames
    // next() has skipped. A check that something is absent therefore belongs after a later frame
    // or reply has been waited for.
    bool has(const std::string& event) const
    {
        for (const Json& f : frames)
            if (frames::eventOf(f) == event) return true;
        return false;
    }
};

// The token is the access token as it was at sign-in. Nothing updates it here, so it goes stale
// after a refresh, a logout or a long enough step of the clock.
struct Account {
    QString userId;
    std::string token;
};

class LocalServiceTest : public ::testing::Test {
protected:
    // Gives each test a running service with default options. A test that needs others calls
    // start() again, which begins with a new server and service.
    LocalServiceTest() { start({}); }

    // Also serves as the restart in tests with a state file. Accounts made before the call survive
    // only through that file, and URLs must be read from fake again, since the server is a new
    // one.
    void start(LocalServiceOptions options)
    {
        // The service was built on *fake, so it has to go before the next line destroys that
        // server.
        service.reset();
        fake = std::make_unique<FakeChatService>();
        service = std::make_unique<LocalChatService>(*fake, std::move(options));
    }

    // Sends one request and blocks until it has finished. The rawBody parameter exists for
    // payloads a Json value cannot express, such as truncated JSON; a test that sends it passes
    // null as body.
    Reply call(const QByteArray& method, const QString& path, const Json& body = nullptr, const std::string& token = {},
               const QByteArray& rawBody = {})
    {
        QNetworkRequest request(QUrl(fake->baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // The same device id goes out with each request made here, whichever account it is for.
        // Tests that need several devices name them in the realtime handshake instead.
        request.setRawHeader("X-Device-Id", "d-test");
        if (!token.empty()) request.setRawHeader("Authorization", QByteArray("Bearer ") + token.c_str());
        // A non-empty rawBody wins over body, and a null body with no rawBody sends no payload. An
        // empty object therefore has to be passed as the raw text "{}".
        const QByteArray payload = !rawBody.isEmpty() ? rawBody : body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
        // The caller owns a reply from QNetworkAccessManager, so the unique_ptr frees it on
        // return, after its status and bytes have been copied out.
        std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, method, payload));
        EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        Reply r;
        // With no HTTP response the attribute is an invalid QVariant and toInt() gives 0, which
        // matches none of the expected statuses.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.raw = reply->readAll();
        r.body = json::tryParse(r.raw.toStdString()).value_or(Json());
        return r;
    }

    // Short names ("+1001") become numbers the service sends codes to.
    Account signIn(const QString& shortPhone)
    {
        // Under 8 characters counts as short: "+1001" has 5, loses its plus sign and becomes
        // "+15550001001". Longer numbers, as the demo accounts need, go through unchanged.
        const QString phone = shortPhone.size() < 8 ? QStringLiteral("+1555000") + shortPhone.mid(1) : shortPhone;
        EXPECT_EQ(call("POST", "/auth/sms/send", {{"phone", phone.toStdString()}}).code(), 0);
        // The code is read from the service object rather than from a reply, and it exists only
        // because the send above has already been answered.
        const Reply r = call("POST", "/auth/sms/verify",
                             {{"phone", phone.toStdString()}, {"code", service->lastCode(phone).value().toStdString()}});
        EXPECT_EQ(r.code(), 0) << r.raw.toStdString();
        return {QString::fromStdString(r.data()["user"]["id"].get<std::string>()), r.data()["access_token"].get<std::string>()};
    }

    // Returns after hello-ok, so a caller can count on the service having accepted the device.
    // Destroying the returned Socket drops the link; tests call reset() on it to make a device
    // that is known but offline.
    std::unique_ptr<Socket> connect(const Account& a, const std::string& device)
    {
        auto s = std::make_unique<Socket>(fake->wsUrl());
        // The handshake starts on the service's side: its challenge carries a nonce that the
        // connect frame has to give back, so nothing can be sent before it is here.
        const Json challenge = s->next("connect.challenge");
        s->send(frames::envelope("connect", {{"token", a.token},
                                             {"nonce", challenge["payload"]["nonce"]},
                                             {"device_id", device},
                                             {"protocol_version", 2},
                                             {"capabilities", frames::defaultCapabilities(true)}}));
        EXPECT_FALSE(s->next("hello-ok").is_null());
        return s;
    }

    // Opens the direct conversation or finds the existing one: the same id comes back whichever of
    // the two accounts asks.
    std::string direct(const Account& from, const Account& to)
    {
        return call("POST", "/conversations/direct", {{"peer_id", to.userId.toStdString()}}, from.token)
            .data()["conversation"]["id"]
            .get<std::string>();
    }

    // Builds a plain text message. The trace and chat ids sit at the top level of the frame,
    // beside the payload, and there is no message_id in it, so tests that need the id take it from
    // the ack.
    static Json message(const std::string& chatId, const std::string& trace, const std::string& text)
    {
        // The brace depth matters: the innermost pairs form one object, and the braces around it
        // make fragments an array with that single element, which tests read back as fragments[0].
        Json f = frames::envelope("message.send", {{"message_mode", "normal"},
                                                   {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", text}}}}}}}}});
        f["trace_id"] = trace;
        f["chat_id"] = chatId;
        return f;
    }

    // Member order carries meaning here. The clock comes before the ScopedClock that refers to it,
    // and both come before the server and the service, so destruction in reverse order ends the
    // service while its clock still exists.
    VirtualClock clock;
    ScopedClock useClock{clock};
    // Holds the state files, so a second start() within one test finds what the first one wrote.
    TempDir home;
    QNetworkAccessManager nam;
    std::unique_ptr<FakeChatService> fake;
    // Declared after fake so that it is destroyed first, the same order start() keeps.
    std::unique_ptr<LocalChatService> service;
};

// Follows one phone number through the whole life of its credentials: a code, a token pair, a
// rotated pair and the logout that ends it.
TEST_F(LocalServiceTest, CodeSignInRefreshAndLogout)
{
    EXPECT_EQ(call("POST", "/auth/sms/send", {{"phone", "+15550109999"}}).code(), 0);
    // The clock has not been moved since the first send, so this one falls into the waiting time
    // and is told how long is left.
    const Reply again = call("POST", "/auth/sms/send", {{"phone", "+15550109999"}});
    EXPECT_EQ(again.code(), 10011);
    EXPECT_GT(again.data()["retry_after_seconds"].get<int>(), 0);
    // A wrong code has its own error, 10012, apart from the 10013 for one already used.
    EXPECT_EQ(call("POST", "/auth/sms/verify", {{"phone", "+15550109999"}, {"code", "not-it"}}).code(), 10012);

    // Neither the refused second send nor the failed attempt has spoiled the code: it still signs
    // in below.
    const std::string code = service->lastCode("+15550109999").value().toStdString();
    const Reply in = call("POST", "/auth/sms/verify", {{"phone", "+15550109999"}, {"code", code}});
    ASSERT_EQ(in.code(), 0);
    const std::string access = in.data()["access_token"], refresh = in.data()["refresh_token"];
    EXPECT_EQ(in.data()["user"]["phone"], "+15550109999");
    EXPECT_EQ(call("POST", "/auth/sms/verify", {{"phone", "+15550109999"}, {"code", code}}).code(), 10013) << "codes are single-use";
    EXPECT_EQ(call("GET", "/users/me", nullptr, access).data()["id"], in.data()["user"]["id"]);

    // A refresh replaces both tokens at once. The checks that follow use each old token once and
    // then the new access token.
    const Reply rotated = call("POST", "/auth/refresh", {{"refresh_token", refresh}});
    ASSERT_EQ(rotated.code(), 0);
    EXPECT_EQ(call("GET", "/users/me", nullptr, access).status, 401) << "the old access token is gone";
    EXPECT_EQ(call("POST", "/auth/refresh", {{"refresh_token", refresh}}).status, 401) << "refresh tokens rotate";
    const std::string access2 = rotated.data()["access_token"];
    EXPECT_EQ(call("GET", "/users/me", nullptr, access2).status, 200);

    // Sent without an access token: the refresh token alone names the session, and the access
    // token that came with it stops working too.
    EXPECT_EQ(call("POST", "/auth/logout", {{"refresh_token", rotated.data()["refresh_token"]}}).code(), 0);
    EXPECT_EQ(call("GET", "/users/me", nullptr, access2).status, 401);
}

// Covers the HTTP routes and the realtime handshake, since both take the same access token.
TEST_F(LocalServiceTest, ExpiredTokensAreRefusedEverywhere)
{
    const Account a = signIn("+1001");
    // The control for the loop below: the same path accepts the token now, so the 401 after the
    // step comes from the clock and not from the route.
    EXPECT_EQ(call("GET", "/devices/me/keys/onetime/count", nullptr, a.token).status, 200);
    clock.advance(3'600'001);
    for (const char* path : {"/users/me", "/conversations", "/devices/me/keys/onetime/count"})
        EXPECT_EQ(call("GET", path, nullptr, a.token).status, 401) << path;
    // The handshake is written out because connect() expects a hello-ok, and here the refusal is
    // the expected answer.
    auto s = std::make_unique<Socket>(fake->wsUrl());
    const Json challenge = s->next("connect.challenge");
    s->send(frames::envelope("connect", {{"token", a.token}, {"nonce", challenge["payload"]["nonce"]}, {"device_id", "d"}}));
    // The nonce is the right one, so what is refused is the expired token, and the reason sent has
    // to be the shared constant.
    EXPECT_EQ(s->next("hello-fail")["payload"]["reason"], frames::kAuthFailedReason);
}

// Runs a table of faulty requests from a signed-in account, so each refusal comes from the input
// rather than from a missing token.
TEST_F(LocalServiceTest, BadInputGetsTheErrorEnvelope)
{
    const Account a = signIn("+1002");
    struct Case {
        const char* what;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
    };
    // An empty body stands for a request without payload. The wrong-type rows are well-formed
    // JSON, which separates the check of field types from the parser's own failure in the
    // truncated row.
    const std::vector<Case> cases = {
        {"unknown path", "GET", "/no/such/thing", {}, 404},
        {"malformed JSON", "POST", "/conversations", "{\"type\":", 400},
        {"body not an object", "POST", "/conversations/direct", "[1,2]", 400},
        {"wrong type", "POST", "/conversations", R"({"type":"group","member_ids":"u1"})", 400},
        {"wrong type in a list", "POST", "/blocks", R"({"add":[1],"remove":[]})", 400},
        {"missing field", "POST", "/conversations/direct", "{}", 400},
        {"unknown user", "POST", "/conversations/direct", R"({"peer_id":"u-none"})", 404},
        {"unknown conversation", "GET", "/conversations/c-none", {}, 404},
        {"unknown user profile", "GET", "/users/u-none", {}, 404},
        {"bad limit", "GET", "/conversations?limit=-3", {}, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passing null as body lets the raw text through untouched; it could not go through Json,
        // because the truncated row does not parse.
        const Reply r = call(c.method, c.path, nullptr, a.token, c.body);
        EXPECT_EQ(r.status, c.status);
        // For these general errors the code in the envelope repeats the HTTP status, unlike the
        // service's own codes such as 10011 or 19001.
        EXPECT_EQ(r.code(), c.status);
        EXPECT_TRUE(r.body["msg"].is_string());
    }
    // A missing token and one that was never issued get the same answer.
    EXPECT_EQ(call("GET", "/users/me").status, 401) << "no token";
    EXPECT_EQ(call("GET", "/users/me", nullptr, "at-forged").status, 401);

    // Lowered only after the table has run. The payload below has 13 + 4096 + 2 = 4111 bytes, well
    // over 1024, so it is refused for its size with 413.
    fake->httpServer().setMaxBodyBytes(1024);
    EXPECT_EQ(call("PATCH", "/users/me", nullptr, a.token, "{\"nickname\":\"" + QByteArray(4096, 'x') + "\"}").status, 413);
}

// Eve belongs to neither conversation. The test tries the HTTP routes first and then the realtime
// link, and ends by showing that nothing was changed or stored.
TEST_F(LocalServiceTest, OneAccountNeverReachesAnothersConversations)
{
    const Account alice = signIn("+2001"), bob = signIn("+2002"), eve = signIn("+2003");
    const std::string dm = direct(alice, bob);
    // The title doubles as a marker: finding "secret plans" in a reply to Eve would show that the
    // refusal leaked the group's details.
    const std::string group = call("POST", "/conversations", {{"type", "group"}, {"title", "secret plans"},
                                                               {"member_ids", Json::array({bob.userId.toStdString()})}}, alice.token)
                                  .data()["conversation"]["id"];
    struct Case {
        QByteArray method;
        std::string path;
        Json body;
    };
    // The same requests run against both kinds of conversation, because a route meant for groups
    // still must not tell an outsider about a direct one.
    for (const std::string& id : {dm, group}) {
        const std::vector<Case> cases = {
            {"GET", "/conversations/" + id, nullptr},
            {"PATCH", "/conversations/" + id, {{"title", "mine now"}}},
            {"DELETE", "/conversations/" + id, nullptr},
            {"POST", "/conversations/" + id + "/members", {{"user_id", eve.userId.toStdString()}}},
            {"DELETE", "/conversations/" + id + "/members/" + bob.userId.toStdString(), nullptr},
            {"POST", "/conversations/" + id + "/leave", nullptr},
            {"GET", "/conversations/" + id + "/announcements", nullptr},
            {"POST", "/conversations/" + id + "/announcements", {{"content", "hi"}}},
            {"PUT", "/conversations/" + id + "/my-nickname", {{"group_nickname", "eve"}}},
            {"GET", "/conversations/" + id + "/agent-settings", nullptr},
            {"PATCH", "/conversations/" + id + "/agents/a1/settings", {{"muted", true}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method.toStdString() + " " + c.path);
            const Reply r = call(c.method, QString::fromStdString(c.path), c.body, eve.token);
            // Either refusal is accepted, as a route may say "forbidden" or "not found".
            EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
            EXPECT_FALSE(r.raw.contains("secret plans"));
        }
    }
    // Sets take only the caller's own conversations; profiles show no phone numbers.
    EXPECT_EQ(call("POST", "/conversations/pinned", {{"add", Json::array({dm})}, {"remove", Json::array()}}, eve.token).data()["ids"],
              Json::array());
    // The number is what signIn made of "+2001", so the search looks for Alice's phone as the
    // service knows it.
    EXPECT_FALSE(call("GET", "/users/" + alice.userId, nullptr, eve.token).raw.contains("+15550002001"));
    const Reply list = call("GET", "/conversations", nullptr, eve.token);
    EXPECT_TRUE(list.data()["conversations"].empty());
    // Read with Alice's token, since Eve cannot see the group: neither her PATCH of the title nor
    // her DELETE took effect.
    EXPECT_EQ(call("GET", "/conversations/" + QString::fromStdString(group), nullptr, alice.token).data()["conversation"]["title"],
              "secret plans")
        << "nothing of the above changed it";

    // Over the realtime link a foreign conversation is refused and nothing reaches its members.
    auto bobWs = connect(bob, "b1");
    // Bob is connected before Eve sends, so a frame that slipped through would go to a live link.
    auto eveWs = connect(eve, "e1");
    eveWs->send(message(dm, "t-eve", "let me in"));
    const Json error = eveWs->next("message.error");
    EXPECT_EQ(error["payload"]["code"], "chat_not_found");
    // The error carries the trace id of the frame it answers, which is how a client matches it to
    // its own send.
    EXPECT_EQ(error["trace_id"], "t-eve");
    // Aimed at the group rather than the direct conversation, so the second frame tries the other
    // kind as well.
    Json recall = frames::envelope("message.recall", {{"target_message_id", "m1"}});
    recall["chat_id"] = group;
    eveWs->send(recall);
    // The first error was consumed above, so this one has to be the answer to the recall.
    EXPECT_FALSE(eveWs->next("message.error").is_null());
    EXPECT_FALSE(bobWs->has("message.send"));
    // Asks the service itself, so the result does not depend on what has reached Bob's socket by
    // now.
    EXPECT_TRUE(service->storedFrames(QString::fromStdString(dm)).empty());
}

// Walks a list of three in pages of two, then deletes the middle group and looks at it through the
// other member's eyes.
TEST_F(LocalServiceTest, ConversationListPagesAndDeletedOnesAreGone)
{
    const Account a = signIn("+3001"), b = signIn("+3002");
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        // Gives the groups different creation times; without the step nothing would settle which
        // of them is the newest.
        clock.advance(1000);
        ids.push_back(call("POST", "/conversations", {{"type", "group"}, {"title", "g" + std::to_string(i)},
                                                      {"member_ids", Json::array({b.userId.toStdString()})}}, a.token)
                          .data()["conversation"]["id"]);
    }
    // Of g0, g1 and g2 the first page holds g2 and g1, and its cursor leads to a second page with
    // g0 alone.
    const Reply first = call("GET", "/conversations?limit=2", nullptr, a.token);
    ASSERT_EQ(first.data()["conversations"].size(), 2u);
    EXPECT_EQ(first.data()["conversations"][0]["id"], ids[2]) << "newest first";
    const std::string cursor = first.data()["next_before"];
    const Reply second = call("GET", "/conversations?limit=2&before=" + QString::fromStdString(cursor), nullptr, a.token);
    ASSERT_EQ(second.data()["conversations"].size(), 1u);
    EXPECT_EQ(second.data()["conversations"][0]["id"], ids[0]);
    // A null cursor marks the end of the list, so a client stops here without asking for an empty
    // page.
    EXPECT_TRUE(second.data()["next_before"].is_null());

    const Reply one = call("GET", "/conversations/" + QString::fromStdString(ids[1]), nullptr, b.token);
    // Two participants although member_ids named one: the creator is added by the service and
    // listed first, as owner.
    EXPECT_EQ(one.data()["conversation"]["participants"].size(), 2u);
    EXPECT_EQ(one.data()["conversation"]["participants"][0]["role"], "owner");
    EXPECT_EQ(call("DELETE", "/conversations/" + QString::fromStdString(ids[1]), nullptr, b.token).status, 403)
        << "only the owner dissolves a group";
    EXPECT_EQ(call("DELETE", "/conversations/" + QString::fromStdString(ids[1]), nullptr, a.token).code(), 0);
    // A deleted conversation answers a former member with its own code, 19001, where an id that
    // never existed gets a plain 404.
    EXPECT_EQ(call("GET", "/conversations/" + QString::fromStdString(ids[1]), nullptr, b.token).code(), 19001);
    EXPECT_EQ(call("GET", "/conversations", nullptr, b.token).data()["conversations"].size(), 2u);

    // The conversation with oneself is created once; asking again returns the same id.
    const std::string self = call("POST", "/conversations/self", nullptr, a.token).data()["conversation"]["id"];
    EXPECT_EQ(call("POST", "/conversations/self", nullptr, a.token).data()["conversation"]["id"], self);
    EXPECT_EQ(direct(a, b), direct(b, a)) << "one direct conversation per pair";
}

// Two accounts with two devices each. One device sends, two are online and one is away, so a
// single send shows the relay, the queue and the missing echo.
TEST_F(LocalServiceTest, FanOutSendsEachDeviceOnlyItsCopyAndKeepsOfflineFramesUntilAcknowledged)
{
    const Account alice = signIn("+4001"), bob = signIn("+4002");
    const std::string dm = direct(alice, bob);
    auto a1 = connect(alice, "a1");
    auto a2 = connect(alice, "a2");
    auto b1 = connect(bob, "b1");
    connect(bob, "b2").reset(); // known to the service, now offline
    // The drop reaches the service a little later. Sending before that could hand b2's copy to a
    // link that is already closing instead of queuing it.
    ASSERT_TRUE(spinUntil([&] { return !service->isConnected(bob.userId, "b2"); }));

    // Unlike message(), this frame brings its own message_id and one ciphertext per receiving
    // device.
    Json sent = frames::envelope("message.send", {{"message_id", "m-client-1"}, {"kind", "text"}});
    sent["trace_id"] = "t1";
    sent["chat_id"] = dm;
    sent["ciphertext_fragments"] = Json::array();
    // The sender's own second device gets a copy as well. There is none for a1, which is the
    // device that sends.
    for (const char* d : {"a2", "b1", "b2"})
        sent["ciphertext_fragments"].push_back({{"device_id", d}, {"type", "msg"}, {"ratchet", {{"dh", "x"}, {"pn", 0}, {"n", 0}}},
                                                {"ciphertext", std::string("sealed-for-") + d}});
    a1->send(sent);
    // The ack shows that the service has taken the frame, so the queue for b2 can be looked at
    // afterwards.
    const Json ack = a1->next("message.ack");
    EXPECT_EQ(ack["trace_id"], "t1");
    EXPECT_EQ(ack["payload"]["message_id"], "m-client-1") << "the sender's id is kept, receivers check it";

    for (auto [socket, device] : {std::pair{a2.get(), "a2"}, std::pair{b1.get(), "b1"}}) {
        SCOPED_TRACE(device);
        const Json got = socket->next("message.send");
        // Three fragments went in and one comes out. A receiver must not see the copies sealed for
        // other devices.
        ASSERT_EQ(got["ciphertext_fragments"].size(), 1u);
        EXPECT_EQ(got["ciphertext_fragments"][0]["device_id"], device);
        EXPECT_EQ(got["sender"]["id"], alice.userId.toStdString());
        // Who sent the frame and from which device is put in by the service: the frame above had
        // neither field.
        EXPECT_EQ(got["origin_device_id"], "a1");
        EXPECT_EQ(got["chat_id"], dm);
    }
    EXPECT_FALSE(a1->has("message.send")) << "not echoed to the sending device";
    EXPECT_EQ(service->offlineCount(bob.userId, "b2"), 1u);

    // A replay of the same send is acknowledged again and not delivered twice.
    a1->send(sent);
    // The first ack is already consumed, so this waits for the one that answers the replay.
    EXPECT_EQ(a1->next("message.ack")["payload"]["message_id"], "m-client-1");
    EXPECT_EQ(service->offlineCount(bob.userId, "b2"), 1u);

    // The batch stays until acknowledged: a connection that drops without the ack gets it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Lives for one round only: at the end of the loop body the Socket is destroyed and the
        // link drops, which in round 0 happens without an ack.
        auto b2 = connect(bob, "b2");
        const Json batch = b2->next("offline.batch");
        ASSERT_EQ(batch["payload"]["items"].size(), 1u);
        EXPECT_EQ(batch["payload"]["items"][0]["ciphertext_fragments"][0]["ciphertext"], "sealed-for-b2");
        // Round 0 leaves the batch unanswered and round 1 must see the same item again. Only the
        // ack empties the queue and brings offline.done.
        if (attempt == 1) {
            b2->send(frames::envelope("offline.ack", {{"batch_id", batch["payload"]["batch_id"]}}));
            EXPECT_FALSE(b2->next("offline.done").is_null());
            EXPECT_EQ(service->offlineCount(bob.userId, "b2"), 0u);
        }
    }
}

// Sends four transit frames with different targets and follows where each of them ends up, live or
// queued.
TEST_F(LocalServiceTest, HistoryTransitGoesOnlyToTheNamedDeviceOfTheSameAccount)
{
    const Account alice = signIn("+4101"), bob = signIn("+4102");
    const std::string dm = direct(alice, bob);
    auto a1 = connect(alice, "a1");
    auto a2 = connect(alice, "a2");
    connect(alice, "a3").reset(); // known to the service, now offline
    auto b1 = connect(bob, "b1");
    ASSERT_TRUE(spinUntil([&] { return !service->isConnected(alice.userId, "a3"); }));
    // The number n comes back as payload.pushed and identifies the frame. The chat_id is a mere
    // claim of the sender, and the check below shows it is not passed on.
    const auto transit = [](const std::string& target, int n) {
        Json f = frames::envelope("history.transit", {{"kind", "history_sync_progress"}, {"pushed", n}, {"total", 9}});
        f["target_device_id"] = target;
        f["chat_id"] = "c-claimed";
        return f;
    };
    a1->send(transit("b1", 1)); // another account's device
    a1->send(transit("a1", 2)); // the sender itself
    a1->send(transit("a3", 3));
    a1->send(transit("a2", 4));
    const Json got = a2->next("history.transit");
    // next() returns the earliest transit a2 has received. That it is number 4 shows that none of
    // the three before it was sent here.
    EXPECT_EQ(got["payload"]["pushed"], 4);
    EXPECT_EQ(got["sender"]["id"], alice.userId.toStdString());
    EXPECT_EQ(got["origin_device_id"], "a1");
    EXPECT_FALSE(got.contains("chat_id"));
    // Acts as a marker: it follows the transits on the same link, so once Bob has it the service
    // has dealt with them and a check for their absence means something.
    a1->send(message(dm, "t1", "after the transit"));
    ASSERT_FALSE(b1->next("message.send").is_null());
    EXPECT_FALSE(b1->has("history.transit")) << "never to another account";
    // Not queued for Bob's device either, which a look at its socket alone would not show.
    EXPECT_EQ(service->offlineCount(bob.userId, "b1"), 0u);
    EXPECT_FALSE(a1->has("history.transit"));
    // Queued for the device that is away, beside the copy of Alice's message.
    EXPECT_EQ(service->offlineCount(alice.userId, "a3"), 2u);

    auto a3 = connect(alice, "a3");
    const Json batch = a3->next("offline.batch");
    // The queue mixes the transit with the copy of Alice's message, so the batch is filtered by
    // event before it is counted.
    std::vector<Json> transits;
    for (const Json& item : batch["payload"]["items"])
        if (frames::eventOf(item) == "history.transit") transits.push_back(item);
    ASSERT_EQ(transits.size(), 1u);
    // Number 3 was the one addressed to a3; the frames for b1, a1 and a2 are not in its queue.
    EXPECT_EQ(transits[0]["payload"]["pushed"], 3);
    a3->send(frames::envelope("offline.ack", {{"batch_id", batch["payload"]["batch_id"]}}));
    EXPECT_FALSE(a3->next("offline.done").is_null());
    EXPECT_EQ(service->offlineCount(alice.userId, "a3"), 0u) << "deleted once delivered";
}

// Pushes many frames through one link with a false sender in each, to check order, completeness
// and the fields the service has to overwrite.
TEST_F(LocalServiceTest, TransitBurstRelayedUnrecordedInOrderWithTheLinksSenderAndOwnCopyOnly)
{
    // As the program and the benchmarks run it: frames are taken from the link, not kept.
    fake->setRecording(false);
    const Account alice = signIn("+4201");
    auto a1 = connect(alice, "a1");
    auto a2 = connect(alice, "a2");
    constexpr int kFrames = 200;
    for (int n = 1; n <= kFrames; ++n) {
        Json f = frames::envelope("history.transit", {{"kind", "history_sync_message"}, {"n", n}});
        f["target_device_id"] = "a2";
        // The sender, the origin device and the first fragment are all wrong for this link. The
        // relay must replace the first two with what it knows of a1 and leave out the fragment for
        // a3.
        f["sender"] = {{"id", "someone-else"}, {"type", "user"}};
        f["origin_device_id"] = "a9";
        f["ciphertext_fragments"] = {{{"device_id", "a3"}, {"ciphertext", "not-for-a2"}},
                                     {{"device_id", "a2"}, {"ciphertext", "for-a2-" + std::to_string(n)}}};
        a1->send(f);
    }
    for (int n = 1; n <= kFrames; ++n) {
        SCOPED_TRACE(n);
        // Frames are taken in arrival order, so n matching each time rules out a gap, a duplicate
        // and a swap in one check.
        const Json got = a2->next("history.transit");
        ASSERT_FALSE(got.is_null());
        EXPECT_EQ(got["payload"]["n"], n);
        EXPECT_EQ(got["sender"]["id"], alice.userId.toStdString());
        EXPECT_EQ(got["origin_device_id"], "a1");
        ASSERT_EQ(got["ciphertext_fragments"].size(), 1u);
        EXPECT_EQ(got["ciphertext_fragments"][0]["ciphertext"], "for-a2-" + std::to_string(n));
    }
    EXPECT_FALSE(a1->has("history.transit"));
    // Frames relayed to a live device leave nothing behind in its queue.
    EXPECT_EQ(service->offlineCount(alice.userId, "a2"), 0u);
}

// Queues 100 messages for a device that is away and drains them in batches of 40, one ack at a
// time.
TEST_F(LocalServiceTest, OfflineBacklogArrivesInOrderedBatches)
{
    // Comes before any sign-in because a start without a state file begins with no accounts.
    start({.offlineBatchSize = 40});
    const Account alice = signIn("+5001"), bob = signIn("+5002");
    const std::string dm = direct(alice, bob);
    connect(bob, "b1").reset();
    ASSERT_TRUE(spinUntil([&] { return !service->isConnected(bob.userId, "b1"); }));
    auto a1 = connect(alice, "a1");
    for (int i = 0; i < 100; ++i) a1->send(message(dm, "t" + std::to_string(i), "n" + std::to_string(i)));
    // The sends are asynchronous. Connecting b1 earlier would split the messages between the queue
    // and the live link and change the batch sizes.
    ASSERT_TRUE(spinUntil([&] { return service->offlineCount(bob.userId, "b1") == 100; }));

    auto b1 = connect(bob, "b1");
    std::vector<std::string> texts;
    std::vector<int64_t> remaining;
    // Each ack calls for the next batch, so the loop must answer before it waits again. It ends on
    // the batch that reports nothing remaining, and the assert stops it if a batch fails to come.
    for (;;) {
        const Json batch = b1->next("offline.batch");
        ASSERT_FALSE(batch.is_null());
        for (const Json& item : batch["payload"]["items"])
            texts.push_back(item["payload"]["message"]["body"]["fragments"][0]["text"]);
        remaining.push_back(batch["payload"]["remaining"]);
        b1->send(frames::envelope("offline.ack", {{"batch_id", batch["payload"]["batch_id"]}}));
        if (remaining.back() == 0) break;
    }
    // The count excludes the batch it comes with: 100 - 40 = 60, then 60 - 40 = 20, then a last
    // batch of 20 leaves 0.
    EXPECT_EQ(remaining, (std::vector<int64_t>{60, 20, 0}));
    ASSERT_EQ(texts.size(), 100u);
    // Compares across the batch borders too: n39 ends the first batch and n40 has to open the
    // second.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], "n" + std::to_string(i));
    EXPECT_FALSE(b1->next("offline.done").is_null());
}

// Sends two messages so that one can be recalled in time and the other too late.
TEST_F(LocalServiceTest, RecallReachesEveryDeviceWithinItsWindow)
{
    const Account alice = signIn("+6001"), bob = signIn("+6002");
    const std::string dm = direct(alice, bob);
    auto a1 = connect(alice, "a1");
    auto b1 = connect(bob, "b1");
    for (const char* t : {"t1", "t2"}) a1->send(message(dm, t, "oops"));
    // The sends name no message ids, so they are read from the acks. The acks come in the order of
    // the sends, which makes this the id for t1.
    const std::string first = a1->next("message.ack")["payload"]["message_id"];
    const std::string second = a1->next("message.ack")["payload"]["message_id"];

    Json recall = frames::envelope("message.recall", {{"target_message_id", first}});
    recall["trace_id"] = "r1";
    recall["chat_id"] = dm;
    // Bob is a member of the conversation and within the time limit, so being someone other than
    // the author is all that stands against him.
    b1->send(recall);
    EXPECT_EQ(b1->next("message.error")["payload"]["code"], "recall_not_allowed") << "only the author recalls";
    a1->send(recall);
    // The author's own device gets the recall as well as the other side, and the trace id lets it
    // recognise its own request.
    for (Socket* s : {a1.get(), b1.get()}) {
        const Json echo = s->next("message.recall");
        EXPECT_EQ(echo["payload"]["target_message_id"], first);
        EXPECT_EQ(echo["trace_id"], "r1");
    }
    // Two messages were stored and one is left: the recalled message is gone from the history, and
    // the recall adds no frame of its own.
    EXPECT_EQ(service->storedFrames(QString::fromStdString(dm)).size(), 1u);

    // The same author recalled a message of the same age before this step, so the refusal below
    // comes from the time passed. It uses the second message because the first is already gone.
    clock.advance(120'001);
    recall["payload"]["target_message_id"] = second;
    a1->send(recall);
    EXPECT_EQ(a1->next("message.error")["payload"]["code"], "recall_window_expired");
}

// Compares what happens to passing signals when the receiver is away: a typing notice is lost, a
// read mark is queued.
TEST_F(LocalServiceTest, TypingIsLiveOnlyWhileReadMarksWaitAndPresenceFollowsTheLink)
{
    const Account alice = signIn("+6501"), bob = signIn("+6502");
    const std::string dm = direct(alice, bob);
    connect(bob, "b1").reset();
    ASSERT_TRUE(spinUntil([&] { return !service->isConnected(bob.userId, "b1"); }));
    auto a1 = connect(alice, "a1");
    // Typing goes first on purpose. Had it been queued, it would stand before the read mark in
    // Bob's batch.
    for (const char* event : {"typing.update", "message.read"}) {
        Json f = frames::envelope(event, {{"last_read_emitted_at", 5}});
        f["chat_id"] = dm;
        a1->send(f);
    }
    // Reaching 1 does not yet say which of the two frames was kept; the batch read further down
    // settles that.
    ASSERT_TRUE(spinUntil([&] { return service->offlineCount(bob.userId, "b1") == 1; }));

    Json watch = frames::envelope("presence.subscribe", {{"user_id", bob.userId.toStdString()}});
    a1->send(watch);
    // Subscribing is answered at once with the present state, so a client need not wait for a
    // change to know it.
    EXPECT_EQ(a1->next("presence.snapshot")["payload"]["online"], false);
    auto b1 = connect(bob, "b1");
    const Json batch = b1->next("offline.batch");
    // One item, and it is the read mark: the typing notice was dropped rather than delivered late.
    ASSERT_EQ(batch["payload"]["items"].size(), 1u);
    EXPECT_EQ(batch["payload"]["items"][0]["event"], "message.read");
    EXPECT_EQ(batch["payload"]["items"][0]["sender"]["id"], alice.userId.toStdString());
    // Bob's connection reaches Alice without a new request, as a result of the subscription made
    // before.
    EXPECT_EQ(a1->next("presence.update")["payload"]["online"], true);

    Json typing = frames::envelope("typing.update", {{"typing", true}});
    typing["chat_id"] = dm;
    // The control for the first half: with b1 online the same kind of frame does arrive.
    a1->send(typing);
    EXPECT_EQ(b1->next("typing.update")["chat_id"], dm);
}

// Builds up an account, a pinned conversation and an undelivered message, restarts on the same
// file and looks for all three.
TEST_F(LocalServiceTest, StateFileKeepsEverythingAcrossRestarts)
{
    const QString path = home.file("service.json");
    start({.statePath = path});
    const Account alice = signIn("+7001"), bob = signIn("+7002");
    const std::string dm = direct(alice, bob);
    call("POST", "/conversations/pinned", {{"add", Json::array({dm})}, {"remove", Json::array()}}, alice.token);
    connect(bob, "b1").reset();
    ASSERT_TRUE(spinUntil([&] { return !service->isConnected(bob.userId, "b1"); }));
    auto a1 = connect(alice, "a1");
    a1->send(message(dm, "t1", "kept"));
    ASSERT_TRUE(spinUntil([&] { return service->offlineCount(bob.userId, "b1") == 1; }));
    // The clock is moved before the file is looked for, so that a save timed on it can have run.
    clock.advance(1000);
    ASSERT_TRUE(QFile::exists(path));
    // The file holds what is needed to accept old tokens again, so neither the group nor others
    // may read it.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // Destroys the running service and server and loads a new pair from the same path. The socket
    // a1 belonged to the old server and plays no further part.
    start({.statePath = path});
    // The token was issued before the restart, so sessions are part of the saved state and no new
    // sign-in is needed.
    EXPECT_EQ(call("GET", "/users/me", nullptr, alice.token).data()["id"], alice.userId.toStdString());
    EXPECT_EQ(call("GET", "/conversations/pinned", nullptr, alice.token).data()["ids"], Json::array({dm}));
    auto b1 = connect(bob, "b1");
    // The message was never acknowledged, so it is still owed to b1 after the restart.
    EXPECT_EQ(b1->next("offline.batch")["payload"]["items"][0]["payload"]["message"]["body"]["fragments"][0]["text"], "kept");
}

// The demo apps are served over HTTPS only: their links are https ones, and a state file of an
// earlier run with plain-HTTP links has them upgraded at the next start.
TEST_F(LocalServiceTest, TheDemoAppsLinksAreHttpsEvenFromAnEarlierStateFile)
{
    const QString path = home.file("service.json");
    // Reads the file anew on each call. If it cannot be opened the result is empty, which the link
    // count below would reveal.
    const auto stored = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    start({.demo = true, .statePath = path});
    // Writes the state at once, so the test need not move the clock to get a file.
    ASSERT_TRUE(service->saveNow());
    const QByteArray fresh = stored();
    // Kept as a number to compare with after the upgrade, so the test does not depend on how many
    // links the demo holds beyond the minimum.
    const qsizetype links = fresh.count("https://board.apps.demo.invalid/zandel/board") + fresh.count("https://notes.apps.demo.invalid/zandel/notes");
    EXPECT_GE(links, 4) << "the agent's two apps and its two messages";
    EXPECT_FALSE(fresh.contains("http://board.apps") || fresh.contains("http://notes.apps"));

    // The service has to be gone before the file is edited; while it runs, a save of its own could
    // overwrite the change.
    service.reset();
    // Makes the older file out of the new one by turning the links back to plain HTTP and leaving
    // everything else as it was.
    QByteArray earlier = fresh;
    earlier.replace("https://board.apps", "http://board.apps").replace("https://notes.apps", "http://notes.apps");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(earlier);
    // Closing flushes the text to disk; the service started next reads the file by its path.
    file.close();
    start({.demo = true, .statePath = path});
    ASSERT_TRUE(service->saveNow());
    const QByteArray upgraded = stored();
    EXPECT_FALSE(upgraded.contains("http://board.apps") || upgraded.contains("http://notes.apps"));
    // The same count as before shows that the links were rewritten in place, with none lost or
    // added.
    EXPECT_EQ(upgraded.count("https://board.apps.demo.invalid/zandel/board") + upgraded.count("https://notes.apps.demo.invalid/zandel/notes"), links);
}

// Sends a file as a multipart form, fetches it back and compares name, kind, body and type.
TEST_F(LocalServiceTest, UploadedFilesServeBackAtTheirUrl)
{
    const Account a = signIn("+8001");
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    // The name carries a path. Only its last part, "notes.txt", may remain, as the check on
    // data["name"] shows.
    part.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="../../etc/notes.txt")");
    part.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    part.setBody("file body");
    form->append(part);
    // No content type is set here: for a multipart post Qt adds the header itself, with the
    // boundary that separates the parts.
    QNetworkRequest request(QUrl(fake->mediaUploadUrl()));
    request.setRawHeader("Authorization", QByteArray("Bearer ") + a.token.c_str());
    std::unique_ptr<QNetworkReply> reply(nam.post(request, form));
    // The form must live as long as the request that reads it. As a child of the reply it is
    // deleted together with it.
    form->setParent(reply.get());
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    const Json data = json::tryParse(reply->readAll().toStdString()).value()["data"];
    EXPECT_EQ(data["name"], "notes.txt");
    EXPECT_EQ(data["kind"], "file");
    const std::string url = data["url"];
    // The url in the reply is a path, so it is joined to the server's origin. The download goes
    // out without a token and still succeeds.
    std::unique_ptr<QNetworkReply> back(nam.get(QNetworkRequest(QUrl(fake->origin() + QString::fromStdString(url)))));
    ASSERT_TRUE(spinUntil([&] { return back->isFinished(); }));
    EXPECT_EQ(back->readAll(), "file body");
    EXPECT_EQ(back->header(QNetworkRequest::ContentTypeHeader).toString(), "text/plain");

    QNetworkRequest anonymous(QUrl(fake->mediaUploadUrl()));
    anonymous.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    // The same route without a token: uploading needs a sign-in although fetching the result does
    // not.
    std::unique_ptr<QNetworkReply> unauth(nam.post(anonymous, QByteArray("x")));
    ASSERT_TRUE(spinUntil([&] { return unauth->isFinished(); }));
    EXPECT_EQ(unauth->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
}

// What the profile pages meet in the demo: a deleted account still in its conversation but
// without a profile, Ben's agent shared into "Demo group", a stranger there whom Ada has asked,
// and the switch that rate-limits profiles.
TEST_F(LocalServiceTest, DemoHoldsADeletedAccountASharedAgentAndAPendingRequest)
{
    // The demo data is set up by the service as it starts, so the default service of the fixture
    // has to be replaced first.
    start({.demo = true});
    const Account ada = signIn(kDemoPhoneA);
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    std::string gus, helper, gil;
    const Json conversations = call("GET", "/conversations", nullptr, ada.token).data()["conversations"];
    // Finds the people by nickname, because their ids are not known to the test. Participants are
    // listed by id alone here, so each one's profile is fetched for its name.
    for (const Json& c : conversations) {
        // The conversation still shows a nickname for the deleted account, although its profile
        // answers 404 below.
        if (c.contains("peer") && c["peer"]["nickname"] == "Gus Gone") gus = c["peer"]["id"];
        if (c["title"] != "Demo group") continue;
        for (const Json& p : c["participants"]) {
            const Json u = call("GET", "/users/" + QString::fromStdString(p["user_id"]), nullptr, ada.token).data();
            if (u["nickname"] == "Ben's Helper") helper = p["user_id"];
            if (u["nickname"] == "Gil Demo") gil = p["user_id"];
        }
    }
    // Guards the lookup that follows: with an empty id the request would go to a different path.
    // The dump shows what was there instead.
    ASSERT_FALSE(gus.empty()) << conversations.dump();
    const Reply gone = call("GET", "/users/" + QString::fromStdString(gus), nullptr, ada.token);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.code(), 404);
    ASSERT_FALSE(helper.empty());
    const Json agent = call("GET", "/users/" + QString::fromStdString(helper), nullptr, ada.token).data();
    EXPECT_EQ(agent["type"], "agent");
    // The agent belongs to Ben, not to Ada who is asking: it is in the group as somebody else's
    // agent.
    EXPECT_EQ(agent["owner_id"], ben.toStdString());
    ASSERT_FALSE(gil.empty());
    const Json sent = call("GET", "/friendships/requests/outgoing", nullptr, ada.token).data()["requests"];
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["to_user_id"], gil);

    // Has effect from the next request on and stays until switched off, so the last check shows
    // that the profile was only held back.
    service->setUserLookupsLimited(true);
    const Reply limited = call("GET", "/users/" + QString::fromStdString(gil), nullptr, ada.token);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.code(), 429);
    EXPECT_EQ(call("GET", "/users/me", nullptr, ada.token).code(), 0) << "the own record is not limited";
    service->setUserLookupsLimited(false);
    EXPECT_EQ(call("GET", "/users/" + QString::fromStdString(gil), nullptr, ada.token).code(), 0);
}

// Signs in as the first demo account and goes through what it finds: conversations, friends, a
// backlog of messages, the files they name and an agent.
TEST_F(LocalServiceTest, DemoAccountsSeeEachOtherAndAPopulatedGroup)
{
    start({.demo = true});
    const Account ada = signIn(kDemoPhoneA);
    const Reply list = call("GET", "/conversations", nullptr, ada.token);
    // The demo group, the direct conversations with Ben, the link demo account and the former
    // friend, the transcript tour, the media tour, the files tour, the demo agent's questions and
    // the account deleted since it wrote.
    ASSERT_EQ(list.data()["conversations"].size(), 9u);
    std::set<std::string> titles;
    // Conversations without a title, where the field is not a string, are passed over.
    for (const Json& c : list.data()["conversations"])
        if (c["title"].is_string()) titles.insert(c["title"]);
    EXPECT_TRUE(titles.count("Demo group"));
    EXPECT_TRUE(titles.count("Transcript tour"));
    EXPECT_TRUE(titles.count("Media tour"));
    EXPECT_TRUE(titles.count("Files tour"));
    const Json friends = call("GET", "/friendships", nullptr, ada.token).data()["friends"];
    EXPECT_EQ(friends[0]["nickname"], "Ben Demo");
    // One account per demo person: the seeds share the ones they both name.
    std::set<std::string> names;
    // insert() reports false for a name already in the set, so a person seeded twice fails here
    // with the nickname printed.
    for (const Json& f : friends) EXPECT_TRUE(names.insert(f["nickname"]).second) << f["nickname"];

    // This device has never connected before, yet it is given the backlog: the demo's messages
    // wait for whichever device comes first.
    auto s = connect(ada, "first-device");
    // The first batch is full (100): the tour's older history follows once it is acknowledged.
    std::vector<Json> items;
    for (int round = 0;; ++round) {
        const Json batch = s->next("offline.batch");
        if (round == 0) EXPECT_EQ(batch["payload"]["items"].size(), 100u);
        for (const Json& item : batch["payload"]["items"]) items.push_back(item);
        s->send(frames::envelope("offline.ack", {{"batch_id", batch["payload"]["batch_id"]}}));
        // A batch below 100 is taken as the last one. With 230 items the rounds would bring 100,
        // 100 and 30 and end in the third.
        if (batch["payload"]["items"].size() < 100u) break;
        // Keeps a service that sends full batches without end from holding the test in the loop.
        ASSERT_LT(round, 5);
    }
    std::set<std::string> kinds;
    std::set<std::string> systemKinds;
    for (const Json& item : items) {
        for (const Json& f : item["payload"]["message"]["body"]["fragments"]) kinds.insert(f["kind"]);
        // The kind of a system line stands in its metadata, apart from the kinds of its fragments,
        // so the two are collected separately.
        if (item["payload"].contains("metadata")) systemKinds.insert(item["payload"]["metadata"].value("kind", ""));
    }
    // An exact comparison, so a kind newly added to the demo data has to be added here too.
    EXPECT_EQ(kinds, (std::set<std::string>{"text", "image", "mention", "file", "audio", "link_preview"}));
    // Every file of the media tour is served back, under its type and size.
    QNetworkAccessManager nam;
    // Counts the files that were really compared; without it the loop would pass even if no
    // fragment had a file.
    int served = 0;
    for (const Json& item : items)
        for (const Json& f : item["payload"]["message"]["body"]["fragments"]) {
            // Skips fragments without a url and those whose url points elsewhere, as the service
            // can serve back only its own files.
            if (!f.contains("url") || !std::string(f["url"]).starts_with("/files/")) continue;
            // Served slowly on the service's clock, or cut off: the downloads tests take those.
            if (f["name"] == "slow-archive.zip" || f["name"] == "cut-report.pdf") continue;
            std::unique_ptr<QNetworkReply> back(nam.get(QNetworkRequest(QUrl(fake->origin() + QString::fromStdString(f["url"])))));
            ASSERT_TRUE(spinUntil([&] { return back->isFinished(); }));
            if (f["name"] == "expired-minutes.pdf") { // the files tour's expired attachment
                EXPECT_EQ(back->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
                continue;
            }
            // The size stated in the message must be the true one, since a client shows it before
            // anything is downloaded.
            EXPECT_EQ(back->readAll().size(), f["size"].get<int64_t>());
            EXPECT_EQ(back->header(QNetworkRequest::ContentTypeHeader).toString().toStdString(), f["mime"]);
            ++served;
        }
    EXPECT_GE(served, 12);
    EXPECT_EQ(systemKinds, (std::set<std::string>{"group_created", "member_joined", "group_renamed", "encrypted_undelivered",
                                                  "encrypted_unsupported", "permission_result", "poll_created", "recall_notice"}));

    // The demo agent has a chat account of its own, owned by the first demo account.
    const Reply agent = call("GET", "/agents/agt_demo", nullptr, ada.token);
    ASSERT_EQ(agent.code(), 0);
    // The owner is compared by the id from /users/me, which ties the agent to the account asking.
    EXPECT_EQ(agent.data()["agent"]["owner_id"], call("GET", "/users/me", nullptr, ada.token).data()["id"]);
    const std::string agentUser = agent.data()["agent"]["user_id"];
    // An agent's user id works as a peer like that of a person.
    const Reply direct = call("POST", "/conversations/direct", {{"peer_id", agentUser}}, ada.token);
    EXPECT_EQ(direct.code(), 0);
    EXPECT_EQ(call("GET", "/agents/agt_nope", nullptr, ada.token).status, 404);
}

} // namespace

// Takes an agent from the code its owner creates to an account with its own tokens, then checks
// what that account may do and what others may see of it.
TEST_F(LocalServiceTest, AConnectCodeMakesOneAgentAccountOfItsOwner)
{
    const Account owner = signIn(kDemoPhoneA);
    const Account other = signIn(kDemoPhoneB);
    const std::string code = call("POST", "/agents/connect-codes", nullptr, owner.token).data()["code"].get<std::string>();
    const Json activation = {{"code", code}, {"platform", "claude-code"}, {"type", "halvbot"}, {"plugin_version", "halvorn-app"}};
    // Sent without a token: the code alone says on whose behalf the agent is created, which is why
    // it must not work twice.
    const Reply r = call("POST", "/agents/connect", activation);
    ASSERT_EQ(r.code(), 0) << r.raw.toStdString();
    EXPECT_EQ(r.data()["agent"]["owner_id"], owner.userId.toStdString());
    EXPECT_EQ(call("POST", "/agents/connect", activation).code(), 10021) << "a code is used once";

    // The answer carries a complete sign-in, so the agent is used below like any other Account.
    const Account agent{QString::fromStdString(r.data()["agent"]["user_id"].get<std::string>()),
                        r.data()["access_token"].get<std::string>()};
    const std::string agentId = r.data()["agent"]["id"].get<std::string>();
    const Reply convs = call("GET", "/conversations", nullptr, agent.token);
    // A new agent starts with one conversation, the same that the answer to the activation names.
    ASSERT_EQ(convs.data()["conversations"].size(), 1u);
    EXPECT_EQ(convs.data()["conversations"][0]["id"], r.data()["conversation"]["id"]);
    EXPECT_EQ(call("GET", "/users/" + agent.userId, nullptr, owner.token).data()["type"], "agent");

    // The agent reads what is its own; it mints no codes and its behaviour stays hidden from others.
    EXPECT_EQ(call("POST", "/agents/connect-codes", nullptr, agent.token).status, 403);
    EXPECT_TRUE(call("GET", "/agents/" + QString::fromStdString(agentId), nullptr, agent.token).data()["agent"].contains("behavior"));
    // The request is not refused: another account gets the agent's record, but without the
    // behavior field that the agent itself can read.
    EXPECT_FALSE(call("GET", "/agents/" + QString::fromStdString(agentId), nullptr, other.token).data()["agent"].contains("behavior"));
    // These settings belong to the caller as an agent, so even the owner is refused, being a
    // person.
    EXPECT_EQ(call("GET", "/agents/me/group-settings", nullptr, owner.token).status, 403);
    EXPECT_EQ(call("GET", "/agents/me/group-settings", nullptr, agent.token).data()["settings"], Json::array());
    EXPECT_EQ(call("POST", "/agents/me/apps", {{"app_id", "a1"}, {"name", "Notes"}, {"url", "https://z"}}, agent.token).code(), 0);

    const std::string refresh = r.data()["refresh_token"].get<std::string>();
    const Reply renewed = call("POST", "/auth/refresh", {{"refresh_token", refresh}});
    ASSERT_EQ(renewed.code(), 0);
    // The refreshed token leads to the agent's own user id, not to the owner's.
    EXPECT_EQ(call("GET", "/users/me", nullptr, renewed.data()["access_token"].get<std::string>()).data()["id"],
              agent.userId.toStdString());
}

// Checks the version answer without and with the variable set, then asks for the files the answer
// points to.
TEST_F(LocalServiceTest, OffersTheBuildNamedInTheEnvironmentAndServesItsFiles)
{
    // Without the variable the service reports build 0, so there is nothing newer to offer.
    EXPECT_EQ(call("GET", "/app/versions/linux").data()["version"]["version_code"], 0);

    qputenv("HALVORN_LOCAL_UPDATE_BUILD", "99");
    start({});
    // Removed right after the start so it cannot affect tests that run later in this process. The
    // requests below still see 99, so the service keeps what it found at its start.
    qunsetenv("HALVORN_LOCAL_UPDATE_BUILD");
    const Json version = call("GET", "/app/versions/linux").data()["version"];
    EXPECT_EQ(version["version_code"], 99);
    // The name is derived from the build number: 99 becomes the middle part of "0.99.0".
    EXPECT_EQ(version["version_name"], "0.99.0");
    const QString url = QString::fromStdString(version["download_url"].get<std::string>());
    ASSERT_TRUE(url.startsWith(fake->origin() + "/downloads/"));

    // The signature lies beside the download under the same name with ".sig" added, and both must
    // be there.
    for (const QString& file : {url, url + ".sig"}) {
        // HEAD asks for the headers alone, enough to see that the file exists and can be fetched
        // in byte ranges.
        std::unique_ptr<QNetworkReply> reply(nam.head(QNetworkRequest(QUrl(file))));
        ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << file.toStdString();
        EXPECT_EQ(reply->rawHeader("Accept-Ranges"), "bytes");
    }
}

// Checks the three roles against one group, in a fixed order in which later rows build on what
// earlier ones have changed.
TEST_F(LocalServiceTest, GroupRulesForOwnerAdminAndMember)
{
    const Account owner = signIn("+1101");
    const Account admin = signIn("+1102");
    const Account member = signIn("+1103");
    const Account other = signIn("+1104");
    // No type is given here, unlike in the other tests, and the result still behaves as a group.
    const std::string id = call("POST", "/conversations",
                                {{"title", "Crew"}, {"member_ids", {admin.userId.toStdString(), member.userId.toStdString(), other.userId.toStdString()}}},
                                owner.token)
                               .data()["conversation"]["id"];
    const QString g = "/conversations/" + QString::fromStdString(id);
    ASSERT_EQ(call("PUT", g + "/members/" + admin.userId + "/role", {{"role", "admin"}}, owner.token).code(), 0);
    EXPECT_EQ(call("PUT", g + "/members/" + member.userId + "/role", {{"role", "admin"}}, admin.token).status, 403) << "roles are the owner's";

    struct Case {
        const Account* who;
        QByteArray method;
        QString path;
        Json body;
        int status;
    };
    // The order of the rows counts. The owner sets the owner_only policy before the member tries
    // to add someone, and the member's failed removal of "other" comes before the admin's
    // successful one. The admin adds a person who is already in the group and gets 200, so a
    // repeated add is no error.
    const std::vector<Case> cases{
        {&member, "PATCH", g, {{"title", "Mine"}}, 403},
        {&admin, "PATCH", g, {{"title", "Ours"}}, 200},
        {&admin, "PATCH", g, {{"description", "rules"}}, 403},
        {&owner, "PATCH", g, {{"description", "rules"}}, 200},
        {&admin, "PATCH", g, {{"member_add_policy", "owner_only"}}, 403},
        {&owner, "PATCH", g, {{"member_add_policy", "owner_only"}}, 200},
        {&member, "POST", g + "/members", {{"user_id", owner.userId.toStdString()}}, 403},
        {&admin, "POST", g + "/members", {{"user_id", member.userId.toStdString()}}, 200},
        {&member, "POST", g + "/announcements", {{"content", "hi"}}, 403},
        {&admin, "POST", g + "/announcements", {{"content", "hi"}}, 200},
        {&admin, "DELETE", g + "/members/" + owner.userId, nullptr, 403},
        {&member, "DELETE", g + "/members/" + other.userId, nullptr, 403},
        {&admin, "DELETE", g + "/members/" + other.userId, nullptr, 200},
        {&admin, "DELETE", g, nullptr, 403},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.method, c.path, c.body, c.who->token).status, c.status) << c.method.toStdString() << " " << c.path.toStdString() << " " << c.body.dump();
    const Json details = call("GET", g, nullptr, member.token).data()["conversation"];
    // Of the two renames only the admin's went through.
    EXPECT_EQ(details["title"], "Ours");
    // One announcement was refused and one accepted, and the revision counts just the latter.
    EXPECT_EQ(details["announcement_revision"], 1);
    // An empty nickname is a valid value, not a missing one.
    EXPECT_EQ(call("PUT", g + "/my-nickname", {{"group_nickname", ""}}, member.token).code(), 0);

    EXPECT_EQ(call("DELETE", g, nullptr, owner.token).code(), 0);
    EXPECT_EQ(call("GET", g, nullptr, member.token).code(), 19001) << "a dissolved group is gone for everyone";
}

// Finds the demo agent's question in the stored frames, answers it as a reply and waits for the
// agent's own answer in the same conversation.
TEST_F(LocalServiceTest, TheDemoAgentAnswersItsOwnersReplyWithItsReplyMarker)
{
    start({.demo = true});
    const Account ada = signIn(kDemoPhoneA);
    std::string chatId;
    std::string question;
    const Reply list = call("GET", "/conversations", nullptr, ada.token);
    // Neither the chat id nor the question's id is known in advance, so the stored texts are
    // searched for the marker of a choice question.
    for (const Json& c : list.data()["conversations"])
        for (const Json& frame : service->storedFrames(QString::fromStdString(c["id"].get<std::string>())))
            for (const Json& f : frame["payload"]["message"]["body"]["fragments"])
                if (f.value("text", "").find("kind=choice") != std::string::npos) {
                    chatId = c["id"];
                    question = frame["payload"]["message_id"];
                }
    ASSERT_FALSE(chatId.empty());
    auto s = connect(ada, "d1");
    Json answer = message(chatId, "t-answer", "2");
    // The link to the question lies in this context: the text is just "2" and does not say by
    // itself what it answers.
    answer["payload"]["message"]["context"] = {{"mentions", Json::array()},
                                               {"reply", {{"reply_to_msg_id", question}, {"reply_preview", Json::object()}}}};
    s->send(answer);
    Json reply;
    // Polls the stored history rather than the socket, so the test does not depend on how the
    // answer is delivered.
    ASSERT_TRUE(spinUntil([&] {
        for (const Json& f : service->storedFrames(QString::fromStdString(chatId)))
            for (const Json& frag : f["payload"]["message"]["body"]["fragments"])
                if (frag.value("text", "").find("[halvorn:ask-reply]") != std::string::npos) reply = frag;
        return !reply.is_null();
    }));
    // The typed "2" has become choice:2, and the id is that of the question asked.
    EXPECT_NE(reply["text"].get<std::string>().find("id=DEMOASKCHOICE001 outcome=choice:2)"), std::string::npos);
}

// Sends commands to the demo agent one after another and compares the answers, ending with a text
// that must stay unanswered.
TEST_F(LocalServiceTest, TheDemoAgentAnswersItsOwnersSlashCommands)
{
    start({.demo = true});
    const Account ada = signIn(kDemoPhoneA);
    std::string chatId;
    const Reply list = call("GET", "/conversations", nullptr, ada.token);
    for (const Json& c : list.data()["conversations"])
        for (const Json& frame : service->storedFrames(QString::fromStdString(c["id"].get<std::string>())))
            if (frame["sender"].value("nick_name", "") == "Demo Agent") chatId = c["id"];
    ASSERT_FALSE(chatId.empty());
    auto s = connect(ada, "d1");
    // Returns the text of the agent's answer, or an empty string if none came, which then fails
    // the caller's comparison.
    const auto answerTo = [&](const std::string& trace, const std::string& text) -> std::string {
        // Taken before the send, so that answers to earlier commands are not mistaken for this
        // one.
        const size_t before = service->storedFrames(QString::fromStdString(chatId)).size();
        s->send(message(chatId, trace, text));
        std::string said;
        spinUntil([&] {
            const auto frames = service->storedFrames(QString::fromStdString(chatId));
            // The user's own message is among the new frames too, which is why the sender is
            // checked as well.
            for (size_t k = before; k < frames.size(); ++k)
                if (frames[k]["sender"].value("nick_name", "") == "Demo Agent")
                    said = frames[k]["payload"]["message"]["body"]["fragments"][0].value("text", "");
            return !said.empty();
        });
        return said;
    };
    const std::string help = answerTo("t-help", "/help");
    EXPECT_NE(help.find("`/new`"), std::string::npos) << help;
    // Spaces in front, capitals and words after the command make no difference to how it is
    // recognised.
    EXPECT_EQ(answerTo("t-new", "  /NEW please"), "Started a new conversation. What should we work on?");
    // An unknown command is named in the answer rather than passed over in silence.
    EXPECT_EQ(answerTo("t-odd", "/frobnicate"), "I don't know /frobnicate. Send `/help` for the commands I answer.");

    // Plain text gets no answer: an answer would be stored with the message, in the same step.
    s->send(message(chatId, "t-plain", "just saying hi"));
    ASSERT_TRUE(spinUntil([&] { return service->storedFrames(QString::fromStdString(chatId)).back()["trace_id"] == "t-plain"; }));
}

namespace {

// The resolve route reads what the demo's codes and the program's links carry; a switch makes
// it fail once.
TEST_F(LocalServiceTest, TheResolveRouteAnswersEachKindOfCode)
{
    start({.demo = true});
    const Account ada = signIn(kDemoPhoneA);
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    const std::string benId = ben.toStdString();
    // Each row holds the complete expected answer. The same user id gives a different action in
    // the app's own scheme than in the https link, and an id nobody has falls back to raw text
    // like any other content.
    const struct {
        std::string content;
        Json data;
    } cases[] = {
        {"halvorn://u/" + benId, {{"type", "action"}, {"action", "open_add_contact"}, {"payload", {{"user_id", benId}}}}},
        {"https://halvorn.app/u/" + benId, {{"type", "action"}, {"action", "open_user_profile"}, {"payload", {{"user_id", benId}}}}},
        {"halvorn://qr-login?id=qr42",
         {{"type", "action"}, {"action", "confirm_desktop_login"}, {"payload", {{"qr_id", "qr42"}, {"platform", "desktop"}}}}},
        {"halvorn://u/usr_NOBODY", {{"type", "raw"}, {"raw", "halvorn://u/usr_NOBODY"}}},
        {"Lunch at 12:30", {{"type", "raw"}, {"raw", "Lunch at 12:30"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const Reply r = call("POST", "/qr/resolve", {{"content", c.content}}, ada.token);
        // Content that means nothing to the service is no error: it comes back unchanged with code
        // 0.
        EXPECT_EQ(r.code(), 0);
        // Compares the whole object, so an extra or missing field fails as well.
        EXPECT_EQ(r.data(), c.data);
    }
    const Reply share = call("POST", "/qr/resolve", {{"content", "https://halvorn.app/halvorn/share?code=TRIP"}}, ada.token);
    EXPECT_EQ(share.data()["action"], "open_agent_image_create");
    EXPECT_EQ(share.data()["payload"]["code"], "TRIP");

    // The two requests that follow are identical, so the switch alone accounts for the difference
    // between them.
    service->failNextQrResolve();
    EXPECT_NE(call("POST", "/qr/resolve", {{"content", "x"}}, ada.token).code(), 0);
    EXPECT_EQ(call("POST", "/qr/resolve", {{"content", "x"}}, ada.token).code(), 0) << "only once";
}

} // namespace
