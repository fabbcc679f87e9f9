// Frames held until what they depend on is on disk: an encrypted message frame waits for the
// registered fences, the frames after it wait behind it, and the wire order never changes.
#include "tests/app/core/network/ws/ws_client_fixture.h"

#include "app/core/network/ws/send_fence.h"
#include "platform/async/completer.h"

#include <stdexcept>

using namespace testsupport;

namespace {

Envelope encryptedSend(const char* trace)
{
    Envelope e;
    e.event = QStringLiteral("message.send");
    e.traceId = QString::fromLatin1(trace);
    e.chatId = QStringLiteral("c1");
    CiphertextFragmentWire fragment;
    fragment.deviceId = QStringLiteral("d-peer");
    e.ciphertextFragments = std::vector<CiphertextFragmentWire>{fragment};
    return e;
}

Envelope plain(const char* event, const char* trace)
{
    Envelope e;
    e.event = QString::fromLatin1(event);
    e.traceId = QString::fromLatin1(trace);
    return e;
}

// The trace ids of the client's frames after the handshake, in wire order.
std::vector<std::string> tracesOf(const FakeWsConnection& ws)
{
    std::vector<std::string> out;
    for (const Json& f : ws.clientFrames())
        if (f.contains("trace_id") && f["trace_id"].is_string() && frames::eventOf(f) != "connect")
            out.push_back(f["trace_id"].get<std::string>());
    return out;
}

} // namespace

TEST(HeldSendsTest, FramesLeaveInOrderAfterTheirFencesAndAFailedFenceDropsOnlyItsFrame)
{
    std::vector<QString> written;
    HeldSends queue([&](const QString& text) { written.push_back(text); });
    queue.send("a", {});
    EXPECT_EQ(written, std::vector<QString>{"a"}); // nothing held, nothing to wait for: at once

    Completer<void> first, second;
    queue.send("b", {first});
    queue.send("c", {});         // waits for nothing itself, but behind "b"
    queue.send("d", {second});
    queue.send("e", {});
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(queue.held(), 4u);

    second.complete(); // a later fence done first releases nothing ahead of "b"
    processEvents();
    EXPECT_EQ(written.size(), 1u);
    first.completeError(std::make_exception_ptr(std::runtime_error("flush failed")));
    processEvents();
    EXPECT_EQ(written, (std::vector<QString>{"a", "c", "d", "e"}));
    EXPECT_EQ(queue.held(), 0u);

    Completer<void> never;
    queue.send("f", {never});
    queue.send("g", {});
    queue.clear();
    never.complete();
    queue.send("h", {});
    processEvents();
    EXPECT_EQ(written.back(), QString("h"));
    EXPECT_EQ(written.size(), 5u); // the cleared ones went nowhere
}

TEST_F(WsClientFixture, EncryptedFrameLeavesOnlyAfterItsStepIsFlushedAndLaterFramesWaitBehindIt)
{
    Completer<void> flush;
    SendFences::Registration fence = SendFences::add([&](const auto&) { return flush; });
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    const size_t before = tracesOf(*ws).size();

    client->send(plain("message.send", "plain-before")); // no ciphertext: no fence
    ASSERT_TRUE(spinUntil([&] { return tracesOf(*ws).size() == before + 1; }));
    client->send(encryptedSend("enc-1"));
    client->send(plain("message.delivered", "after-1"));
    client->send(encryptedSend("enc-2"));
    // Still in the client's queue, never written to the socket.
    EXPECT_EQ(client->heldSends(), 3u);
    processEvents();
    EXPECT_EQ(tracesOf(*ws).size(), before + 1);

    flush.complete();
    ASSERT_TRUE(spinUntil([&] { return tracesOf(*ws).size() == before + 4; }));
    const std::vector<std::string> traces = tracesOf(*ws);
    EXPECT_EQ(std::vector<std::string>(traces.begin() + static_cast<long>(before), traces.end()),
              (std::vector<std::string>{"plain-before", "enc-1", "after-1", "enc-2"}));
    EXPECT_EQ(client->heldSends(), 0u);
}

TEST_F(WsClientFixture, HeldFramesOfAConnectionThatWentAreDropped)
{
    Completer<void> flush;
    SendFences::Registration fence = SendFences::add([&](const auto&) { return flush; });
    make();
    connectNow();
    client->send(encryptedSend("enc-1"));
    EXPECT_EQ(client->heldSends(), 1u);
    client->close();
    EXPECT_EQ(client->heldSends(), 0u);
    flush.complete();
    processEvents();
    EXPECT_TRUE(logged("dropping 1 held frames"));
}
