#pragma once
// How features send realtime frames without knowing the hub. Only the hub implements it.
//
//   auto ws = scope.read(wsSendApiProvider);
//   if (ws && ws->isConnected()) ws->sendUplink(frame);

#include "app/core/models/envelope.h"
#include "app/core/models/message.h"

class WsSendApi {
public:
    virtual ~WsSendApi() = default;
    // Sends one frame now; without a channel the client drops it with a warning.
    virtual void sendUplink(const Envelope& envelope) = 0;
    // The same for a frame already written as text (off the main thread); only for frames that
    // carry no ciphertext.
    virtual void sendUplinkText(const std::string& text, const QString& event)
    {
        (void)event;
        sendUplink(Envelope::fromText(text));
    }
    // Remembers an outgoing message by its client message id until its "message.ack"; called
    // just before the sendUplink of the "message.send" that carries it, which it is paired with.
    virtual void trackOutbound(const Message& message) = 0;
    // The connection is in status connected.
    virtual bool isConnected() const = 0;
    // Forgets an unanswered "message.send" so that no reconnect sends it again.
    virtual void dropInflight(const QString& traceId) { (void)traceId; }
    // The service may have the "message.send" of this trace and its answer may still come (it
    // went out on a connection that has not lasted long enough since, or is sent again on the
    // next): it is not to be shown failed yet.
    virtual bool answerMayStillCome(const QString& traceId) const
    {
        (void)traceId;
        return false;
    }
};
