/*
 * Pings at a fixed interval and reports a connection whose pong stays out. tick() sends one ping
 * and sets its deadline, observePong() lifts that deadline, and stop() ends both timers. start()
 * stops first, so it may be called again.
 */
#include "app/core/network/ws/heartbeat.h"

Heartbeat::Heartbeat(SendFn send, std::function<void()> onDead, WarnFn warn, int64_t intervalMs,
                     int64_t pongTimeoutMs)
    : intervalMs_(intervalMs), pongTimeoutMs_(pongTimeoutMs), send_(std::move(send)), onDead_(std::move(onDead)),
      warn_(std::move(warn))
{
}

void Heartbeat::start()
{
    stop();
    tick();
    periodic_ = Clock::current().periodic(intervalMs_, [this] { tick(); });
}

void Heartbeat::stop()
{
    periodic_.cancel();
    pongTimer_.cancel();
    lastTickAt_.reset();
}

void Heartbeat::observePong()
{
    pongReceived_ = true;
    pongTimer_.cancel();
}

void Heartbeat::tick()
{
    Clock& clock = Clock::current();
    const int64_t now = clock.nowMs();
    // With a 25 s interval this warns above 37.5 s, so ticks 60 s apart are logged. stop() clears
    // lastTickAt_, which keeps a restart from counting as a gap.
    if (lastTickAt_ && now - *lastTickAt_ > intervalMs_ * 3 / 2 && warn_) {
        warn_(QStringLiteral("heartbeat resumed after %1s gap (expected %2s) \u2014 likely OS suspension")
                  .arg((now - *lastTickAt_) / 1000)
                  .arg(intervalMs_ / 1000));
    }
    lastTickAt_ = now;

    // Cleared before the send, so a pong observed inside send_ still counts when the deadline
    // fires.
    pongReceived_ = false;
    Envelope ping;
    ping.event = QStringLiteral("ping");
    ping.emittedAt = now;
    send_(ping);

    pongTimer_.cancel();
    pongTimer_ = clock.schedule(pongTimeoutMs_, [this] {
        if (!pongReceived_ && onDead_) {
            auto dead = onDead_; // the callback may destroy this heartbeat
            dead();
        }
    });
}
