/*
 * Answers the service's challenge on a new connection and reduces the outcome to one result. The
 * constructor starts the timeout, feed() takes the incoming frames, and a challenge leads through
 * sendConnect() and buildConnect() to the send callback. An answer, the timeout and cancel() all
 * end in finish(), where the first result wins. The capability builders supply what the connect
 * frame announces.
 */
#include "app/core/network/ws/handshake.h"

#include "platform/log/logger.h"

#include <QCoreApplication>

namespace {

constexpr Logger handshakeLog{"ws.handshake"};
const QString kAuthFailedReason = QStringLiteral("authentication failed");

std::optional<QString> optionalText(const Json& payload, const char* key)
{
    return json::readOpt<QString>(payload, key);
}

} // namespace

QString handshakeStatusName(HandshakeStatus status)
{
    switch (status) {
    case HandshakeStatus::ok: return QStringLiteral("ok");
    case HandshakeStatus::authFailed: return QStringLiteral("authFailed");
    case HandshakeStatus::transientFailed: return QStringLiteral("transientFailed");
    case HandshakeStatus::timeout: return QStringLiteral("timeout");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// With encryption off the "e2ee" key is left out, not set to false.
Json buildHandshakeCapabilities(bool e2eeEnabled)
{
    Json caps = Json::object();
    for (const char* key : {"multi_device", "device_replay", "chat_meta_events", "history_sync", "permission_events",
                            "delivery_receipt", "notify_signals", "reliable_delivery", "reliable_delivery_v2"})
        caps[key] = true;
    if (e2eeEnabled) caps["e2ee"] = true;
    return caps;
}

// Unlike the signed-in set, this one sends "multi_device" as an explicit false and has no "e2ee".
Json buildAgentHandshakeCapabilities()
{
    Json caps = Json::object();
    caps["multi_device"] = false;
    caps["device_replay"] = true;
    caps["chat_meta_events"] = true;
    caps["notify_signals"] = true;
    caps["permission_events"] = true;
    return caps;
}

// policy is kept by reference and read at the challenge, so it must outlive this object. The
// timeout runs from here, not from the first frame.
Handshake::Handshake(std::optional<Json> capabilityOverride, QString deviceId, const EncryptionSwitch& policy,
                     SendFn send, QString token)
    : token_(std::move(token)), deviceId_(std::move(deviceId)), send_(std::move(send)), policy_(policy),
      capabilityOverride_(std::move(capabilityOverride))
{
    timeout_ = Clock::current().schedule(kTimeoutMs, [this] {
        if (result_.isCompleted()) return;
        handshakeLog.w("handshake timed out after 10s");
        finish({HandshakeStatus::timeout});
    });
}

void Handshake::feed(const Envelope& frame)
{
    if (cancelled_ || result_.isCompleted()) return;
    const Json& payload = frame.payload;
    if (frame.event == QLatin1String("connect.challenge")) {
        // A challenge without a nonce is still answered, with an empty one.
        sendConnect(optionalText(payload, "nonce").value_or(QString()));
    } else if (frame.event == QLatin1String("hello-ok")) {
        finish({HandshakeStatus::ok, std::nullopt, optionalText(payload, "ack_mode"), optionalText(payload, "ack_epoch")});
    } else if (frame.event == QLatin1String("hello-fail")) {
        const auto reason = optionalText(payload, "reason");
        // Only this exact text counts as an authentication failure; a missing or different reason
        // is transient.
        const auto status = reason == kAuthFailedReason ? HandshakeStatus::authFailed : HandshakeStatus::transientFailed;
        handshakeLog.w(QStringLiteral("got hello-fail reason=%1 -> %2")
                           .arg(reason.value_or(QStringLiteral("null")), handshakeStatusName(status)));
        finish({status, reason});
    } else {
        handshakeLog.w(QStringLiteral("unexpected handshake event=") + frame.event);
    }
}

void Handshake::cancel()
{
    cancelled_ = true;
    timeout_.cancel();
    // Releases whoever awaits result(); a result reached earlier stays as it is.
    finish({HandshakeStatus::timeout});
}

void Handshake::finish(HandshakeResult result)
{
    timeout_.cancel();
    result_.complete(std::move(result)); // ignored once complete
}

void Handshake::sendConnect(const QString& nonce)
{
    // The two failures differ: an empty cache lets the handshake go on without encryption, any
    // other std::exception leaves the challenge unanswered.
    bool e2ee = false;
    try {
        e2ee = policy_.isEnabledSync();
    } catch (const EncryptionSwitchNotLoaded&) {
        handshakeLog.w("E2EEPolicy cache empty at handshake; defaulting e2ee=false");
    } catch (const std::exception& e) {
        // Without a known switch nothing is announced; the attempt times out.
        handshakeLog.w("encryption switch unreadable at handshake", e);
        return;
    }
    // The version and the switch are read synchronously here, so nothing can have cancelled
    // or completed the attempt meanwhile.
    if (cancelled_ || result_.isCompleted()) return;
    send_(buildConnect(nonce, e2ee));
}

Envelope Handshake::buildConnect(const QString& nonce, bool e2ee) const
{
    Envelope e;
    e.event = QStringLiteral("connect");
    e.traceId = QStringLiteral("client-handshake");
    e.emittedAt = Clock::current().nowMs();
    Json payload = Json::object();
    payload["token"] = json::toStd(token_);
    payload["nonce"] = json::toStd(nonce);
    payload["device_id"] = json::toStd(deviceId_);
    payload["client_version"] = json::toStd(QCoreApplication::applicationVersion());
    payload["protocol_version"] = 2;
    // An override replaces the whole set, so e2ee then has no influence. sendConnect() has still
    // read the switch before, and an unreadable one stops the frame even with an override.
    payload["capabilities"] = capabilityOverride_ ? *capabilityOverride_ : buildHandshakeCapabilities(e2ee);
    e.payload = std::move(payload);
    return e;
}
