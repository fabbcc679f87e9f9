#include "app/core/network/ws/ws_channel_adapter.h"

#include "platform/net/prompt_ack.h"

#include <QWebSocket>

#include <deque>

namespace {

class QtWsChannel final : public QObject, public WsChannelAdapter {
public:
    explicit QtWsChannel(std::unique_ptr<QWebSocket> socket) : socket_(std::move(socket))
    {
        QWebSocket* s = socket_.get();
        QObject::connect(s, &QWebSocket::textMessageReceived, this,
                         [this](const QString& text) { deliver(Event{Message(text)}); });
        QObject::connect(s, &QWebSocket::binaryMessageReceived, this,
                         [this](const QByteArray& bytes) { deliver(Event{Message(bytes)}); });
        // The socket reports its end at once, but QWebSocket parses what arrived before it on a
        // later turn (queued): wait one turn, so a close frame that came with the end is read first
        // and its code and reason are not lost.
        QObject::connect(s, &QWebSocket::aboutToClose, this, [this] {
            closeSeen_ = true;
            const int code = socket_->closeCode(); // codes of 4000 and above lie outside the enum
            code_ = code;
            reason_ = socket_->closeReason();
        });
        QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
            QMetaObject::invokeMethod(
                this, [this, error = socket_->errorString()] {
                    if (ended_) return;
                    // After a close frame from the service the error is only the end of the stream.
                    if (closeSeen_) return end();
                    deliver(Event{std::nullopt, error});
                },
                Qt::QueuedConnection);
        });
        QObject::connect(s, &QWebSocket::disconnected, this,
                         [this] { QMetaObject::invokeMethod(this, [this] { end(); }, Qt::QueuedConnection); });
    }

    ~QtWsChannel() override
    {
        socket_->disconnect(this);
        socket_->abort();
    }

    void send(const QString& text) override { socket_->sendTextMessage(text); }

    void listen(Listener listener) override
    {
        listener_ = std::move(listener);
        listening_ = true;
        while (listening_ && !pending_.empty()) {
            Event e = std::move(pending_.front());
            pending_.pop_front();
            dispatch(e);
        }
    }

    void cancelListen() override
    {
        listening_ = false;
        listener_ = {};
        pending_.clear();
    }

    void close() override { socket_->close(); }
    std::optional<int> closeCode() const override { return code_; }
    std::optional<QString> closeReason() const override { return reason_; }

private:
    struct Event {
        std::optional<Message> message;
        std::optional<QString> error;
        bool done = false;
    };

    void end()
    {
        if (ended_) return;
        ended_ = true;
        if (!closeSeen_) {
            const int code = socket_->closeCode();
            code_ = code;
            reason_ = socket_->closeReason();
        }
        deliver(Event{std::nullopt, std::nullopt, true});
    }

    void deliver(Event e)
    {
        if (!listening_) {
            pending_.push_back(std::move(e));
            return;
        }
        dispatch(e);
    }

    void dispatch(Event& e)
    {
        // Copies: a callback may cancel the listener (and so destroy the stored functions).
        if (e.message) {
            if (auto fn = listener_.onMessage) fn(std::move(*e.message));
        } else if (e.error) {
            if (auto fn = listener_.onError) fn(*e.error);
        } else if (e.done) {
            if (auto fn = listener_.onDone) fn();
        }
    }

    std::unique_ptr<QWebSocket> socket_;
    Listener listener_;
    bool listening_ = false;
    bool ended_ = false;
    bool closeSeen_ = false;
    std::deque<Event> pending_;
    std::optional<int> code_;
    std::optional<QString> reason_;
};

} // namespace

std::shared_ptr<WsChannelAdapter> WsChannelAdapter::fromChannel(std::unique_ptr<QWebSocket> socket)
{
    return std::make_shared<QtWsChannel>(std::move(socket));
}

std::shared_ptr<WsChannelAdapter> openWsChannel(const QUrl& url)
{
    auto socket = std::make_unique<QWebSocket>();
    socket->open(url);
    // A service that sends a large frame with Nagle's rule on would otherwise hold its last
    // segment until our delayed acknowledgement.
    netsocket::acknowledgeReadsPromptly(*socket);
    return WsChannelAdapter::fromChannel(std::move(socket));
}
