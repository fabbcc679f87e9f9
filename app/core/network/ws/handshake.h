#pragma once
// The challenge and response of one connection attempt: the service sends "connect.challenge",
// the client answers "connect" with its token, device id, versions and capabilities, and the
// service answers "hello-ok" (with the acknowledgement mode of this connection) or "hello-fail".
// Without a result 10 s after creation the attempt times out.
//
//   Handshake hs(std::nullopt, deviceId, policy, [&](const Envelope& e) { client.send(e); }, token);
//   ... hs.feed(frame) for each frame ...
//   HandshakeResult r = co_await hs.result();

#include "app/core/models/envelope.h"
#include "app/core/network/ws/encryption_switch.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QString>

#include <functional>
#include <optional>

enum class HandshakeStatus { ok, authFailed, transientFailed, timeout };

QString handshakeStatusName(HandshakeStatus status); // "ok", "authFailed", ...

struct HandshakeResult {
    HandshakeStatus status = HandshakeStatus::timeout;
    std::optional<QString> reason;   // of a hello-fail
    std::optional<QString> ackMode;  // "ack_mode" of hello-ok
    std::optional<QString> ackEpoch; // "ack_epoch" of hello-ok
};

// The capabilities a signed-in client announces; "e2ee" only when encryption is on.
Json buildHandshakeCapabilities(bool e2eeEnabled);
// The set of the local agents' and the machine channel's connections.
Json buildAgentHandshakeCapabilities();

class Handshake {
public:
    static constexpr int64_t kTimeoutMs = 10'000;
    using SendFn = std::function<void(const Envelope&)>;

    Handshake(std::optional<Json> capabilityOverride, QString deviceId, const EncryptionSwitch& policy,
              SendFn send, QString token);
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    // Completes once.
    Task<HandshakeResult> result() const { return result_.future(); }
    bool isComplete() const { return result_.isCompleted(); }

    void feed(const Envelope& frame);
    // Completes a pending result as timed out; later frames are ignored.
    void cancel();

private:
    void finish(HandshakeResult result);
    void sendConnect(const QString& nonce);
    Envelope buildConnect(const QString& nonce, bool e2ee) const;

    QString token_;
    QString deviceId_;
    SendFn send_;
    const EncryptionSwitch& policy_;
    std::optional<Json> capabilityOverride_;
    Completer<HandshakeResult> result_;
    TimerHandle timeout_;
    bool cancelled_ = false;
};
