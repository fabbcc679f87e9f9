#pragma once
// The realtime client's view of one WebSocket channel: send text, receive messages (text or
// bytes) with the channel's error and its end, close, and the service's close code and reason.
//
//   auto channel = openWsChannel(QUrl("wss://host/ws"));   // returns at once; failures arrive as error/end
//   channel->listen({.onMessage = ..., .onError = ..., .onDone = ...});

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWebSocket;

class WsChannelAdapter {
public:
    using Message = std::variant<QString, QByteArray>;
    struct Listener {
        std::function<void(Message)> onMessage;
        std::function<void(QString error)> onError;
        std::function<void()> onDone;
    };

    virtual ~WsChannelAdapter() = default;

    virtual void send(const QString& text) = 0;
    // One listener at a time; what arrived before listening is delivered to it first.
    virtual void listen(Listener listener) = 0;
    // Stops delivery to the listener (the subscription's cancel).
    virtual void cancelListen() = 0;
    // Closes without a close code.
    virtual void close() = 0;
    virtual std::optional<int> closeCode() const = 0;
    virtual std::optional<QString> closeReason() const = 0;

    // Wraps a WebSocket, connecting or open.
    static std::shared_ptr<WsChannelAdapter> fromChannel(std::unique_ptr<QWebSocket> socket);
};

// Starts opening a WebSocket to url and wraps it at once.
std::shared_ptr<WsChannelAdapter> openWsChannel(const QUrl& url);
