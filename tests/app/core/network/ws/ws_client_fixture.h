#pragma once
// A realtime client against the fake service's "/ws" on loopback, under virtual time, with the
// log captured.

#include "app/core/network/ws/ws_v2_client.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The encryption switch with a settable cache; unloaded until set.
class FakeSwitch : public EncryptionSwitch {
public:
    std::optional<bool> cached;
    bool isEnabledSync() const override
    {
        if (!cached) throw EncryptionSwitchNotLoaded("not loaded");
        return *cached;
    }
};

class WsClientFixture : public ::testing::Test {
protected:
    static constexpr const char* kToken = "tok-s3cret-value";

    VirtualClock clock;
    ScopedClock useClock{clock};
    FakeChatService fake;
    FakeSwitch policy;
    std::vector<std::string> lines;
    PrintHook previousHook;
    std::vector<Envelope> received;
    std::vector<WsConnStatus> statuses;
    std::optional<QString> token = QString::fromLatin1(kToken);
    int opens = 0;
    WsV2Client::Options options;
    std::unique_ptr<WsV2Client> client;
    Broadcast<Envelope>::Subscription envelopeSub;
    Broadcast<WsConnStatus>::Subscription statusSub;

    void SetUp() override
    {
        previousHook = setPrintHook([this](const std::string& line) { lines.push_back(line); });
        options.random = [] { return 0.5; };
    }
    void TearDown() override
    {
        client.reset();
        processEvents();
        setPrintHook(previousHook);
    }

    WsV2Client& make()
    {
        client = std::make_unique<WsV2Client>(
            []() -> Task<QString> { co_return QStringLiteral("dev-1"); },
            [this]() -> Task<std::shared_ptr<WsChannelAdapter>> {
                ++opens;
                co_return openWsChannel(QUrl(fake.wsUrl()));
            },
            policy, [this]() -> Task<std::optional<QString>> { co_return std::optional<QString>(token); }, options);
        envelopeSub = client->envelopes().listen([this](const Envelope& e) { received.push_back(e); });
        statusSub = client->statusChanges().listen([this](WsConnStatus s) { statuses.push_back(s); });
        return *client;
    }

    // Frames' events and statuses' names in the order one listener of both saw them.
    std::vector<QString> seenInOrder;
    Broadcast<Envelope>::Subscription orderFramesSub;
    Broadcast<WsConnStatus>::Subscription orderStatusesSub;
    void recordOrder()
    {
        orderFramesSub = client->envelopes().listen([this](const Envelope& e) { seenInOrder.push_back(e.event); });
        orderStatusesSub =
            client->statusChanges().listen([this](WsConnStatus s) { seenInOrder.push_back(wsConnStatusName(s)); });
    }

    // Connects and waits for the handshake's outcome.
    void connectNow() { runTask(client->connect()); }

    bool waitStatus(WsConnStatus s)
    {
        return spinUntil([&] { return client->status() == s; });
    }

    // Waits until the pong to the first ping has reached the client: a frame sent after it arrived.
    void settlePong()
    {
        FakeWsConnection* ws = fake.waitForWsConnection();
        ASSERT_TRUE(spinUntil([&] { return ws->pingsReceived() >= 1; }));
        const std::size_t before = received.size();
        ws->send(frames::envelope("pong.marker"));
        ASSERT_TRUE(spinUntil([&] { return received.size() > before; }));
    }

    bool logged(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

} // namespace testsupport
