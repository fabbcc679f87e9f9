#pragma once
// A realtime channel whose first frames after the challenge reach the client together, as one
// read of the socket hands them on: the handshake's answer and the backlog the service sends
// behind it, which then come ahead of the connected status.

#include "app/core/network/ws/ws_channel_adapter.h"

#include <memory>
#include <utility>
#include <vector>

namespace hubtest {

class ReadTogether final : public WsChannelAdapter {
public:
    ReadTogether(std::shared_ptr<WsChannelAdapter> inner, int count) : inner_(std::move(inner)), count_(count) {}
    void send(const QString& text) override { inner_->send(text); }
    void listen(Listener listener) override
    {
        outer_ = std::move(listener);
        inner_->listen({.onMessage = [this](Message m) { take(std::move(m)); },
                        .onError =
                            [this](QString error) {
                                handOn();
                                if (outer_.onError) outer_.onError(error);
                            },
                        .onDone =
                            [this] {
                                handOn();
                                if (outer_.onDone) outer_.onDone();
                            }});
    }
    void cancelListen() override
    {
        inner_->cancelListen();
        outer_ = {};
    }
    void close() override { inner_->close(); }
    std::optional<int> closeCode() const override { return inner_->closeCode(); }
    std::optional<QString> closeReason() const override { return inner_->closeReason(); }

private:
    void take(Message message)
    {
        if (challengeSeen_ && !handedOn_) {
            gathered_.push_back(std::move(message));
            if (int(gathered_.size()) >= count_) handOn();
            return;
        }
        challengeSeen_ = true;
        if (outer_.onMessage) outer_.onMessage(std::move(message));
    }
    void handOn()
    {
        handedOn_ = true;
        // The client only queues what it is handed here; nothing it runs can end this channel.
        for (Message& m : std::exchange(gathered_, {}))
            if (outer_.onMessage) outer_.onMessage(std::move(m));
    }

    std::shared_ptr<WsChannelAdapter> inner_;
    int count_;
    Listener outer_;
    std::vector<Message> gathered_;
    bool challengeSeen_ = false;
    bool handedOn_ = false;
};

} // namespace hubtest
