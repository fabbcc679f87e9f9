#pragma once
// Named byte channels between the runner and the app library. A message sent on one endpoint
// reaches the handler registered for that channel on the other endpoint; a channel without a
// handler answers the empty reply (not implemented). Delivery is queued on the event loop.
// The interface is header-only so both sides of the library boundary share its layout.
//
//   ChannelLink link;
//   link.runner().setMessageHandler("com.example/window", [](QByteArray msg, BinaryReply reply) {
//       reply(StandardMethodCodec::encodeSuccess(QVariant()));
//   });
//   link.app().send("com.example/window", bytes, [](const QByteArray& answer) { ... });

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Answers one message; call it exactly once (later calls are ignored). A reply dropped without
// being called answers the empty reply.
class BinaryReply {
public:
    BinaryReply() = default;
    explicit BinaryReply(std::function<void(const QByteArray&)> deliver);
    void operator()(const QByteArray& bytes) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const QString& channel, const QByteArray& message,
                      std::function<void(const QByteArray&)> onReply) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

// Two in-process endpoints wired to each other: what one sends, the other's handlers receive.
class ChannelLink {
public:
    ChannelLink();
    ~ChannelLink();
    ChannelLink(const ChannelLink&) = delete;
    ChannelLink& operator=(const ChannelLink&) = delete;

    BinaryMessenger& runner();
    BinaryMessenger& app();

private:
    class Endpoint;
    std::unique_ptr<Endpoint> runner_;
    std::unique_ptr<Endpoint> app_;
};
