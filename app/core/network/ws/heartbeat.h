#pragma once
// Shows the connection is alive: a "ping" at once and then every 25 s; no "pong" within 10 s
// of a ping calls the dead callback. Runs from the successful handshake until stop().
//
//   Heartbeat hb([&](const Envelope& e) { client.send(e); }, [&] { dropAndReconnect(); }, warn);
//   hb.start();   ... hb.observePong() for every pong ...   hb.stop();

#include "app/core/models/envelope.h"
#include "platform/time/clock.h"

#include <QString>

#include <functional>
#include <optional>

class Heartbeat {
public:
    static constexpr int64_t kIntervalMs = 25'000;
    static constexpr int64_t kPongTimeoutMs = 10'000;
    using SendFn = std::function<void(const Envelope&)>;
    using WarnFn = std::function<void(const QString&)>;

    Heartbeat(SendFn send, std::function<void()> onDead, WarnFn warn, int64_t intervalMs = kIntervalMs,
              int64_t pongTimeoutMs = kPongTimeoutMs);
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    void start();
    void stop();
    void observePong();

private:
    void tick();

    int64_t intervalMs_;
    int64_t pongTimeoutMs_;
    SendFn send_;
    std::function<void()> onDead_;
    WarnFn warn_;
    TimerHandle periodic_;
    TimerHandle pongTimer_;
    std::optional<int64_t> lastTickAt_;
    bool pongReceived_ = false;
};
