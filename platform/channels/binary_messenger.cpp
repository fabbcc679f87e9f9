#include "platform/channels/binary_messenger.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

struct BinaryReply::State {
    std::function<void(const QByteArray&)> deliver;
    bool sent = false;
    // Runs when the last copy of the reply goes, so a handler may keep a copy and answer later.
    ~State()
    {
        if (!sent && deliver) deliver(QByteArray());
    }
};

BinaryReply::BinaryReply(std::function<void(const QByteArray&)> deliver) : state_(std::make_shared<State>())
{
    state_->deliver = std::move(deliver);
}

void BinaryReply::operator()(const QByteArray& bytes) const
{
    if (!state_ || state_->sent) return;
    // Set before delivering, so a nested call made from deliver cannot answer a second time.
    state_->sent = true;
    if (state_->deliver) state_->deliver(bytes);
}

class ChannelLink::Endpoint final : public BinaryMessenger {
public:
    Endpoint* peer = nullptr;
    QHash<QString, BinaryMessageHandler> handlers;
    // Its value is not read; only its lifetime counts, as it expires together with the endpoint.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    void send(const QString& channel, const QByteArray& message,
              std::function<void(const QByteArray&)> onReply) override
    {
        std::weak_ptr<bool> peerAlive = peer->alive;
        std::weak_ptr<bool> selfAlive = alive;
        Endpoint* target = peer;
        // The answer travels back queued too. A sender gone meanwhile still gets one, the empty
        // answer: dropped, its waiter would wait (and be kept) to the end of the process. So does
        // an answer still queued when the application ends (deleted unrun with the queue).
        auto deliverReply = [selfAlive, onReply = std::move(onReply)](const QByteArray& bytes) {
            if (!onReply) return;
            BinaryReply back(onReply);
            QCoreApplication* app = QCoreApplication::instance();
            if (!app || QCoreApplication::closingDown()) {
                back(QByteArray());
                return;
            }
            QMetaObject::invokeMethod(
                app, [selfAlive, back, bytes]() { back(selfAlive.expired() ? QByteArray() : bytes); },
                Qt::QueuedConnection);
        };
        // Made here, not in the queued call: a call dropped unrun still answers (empty).
        BinaryReply reply(deliverReply);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [peerAlive, target, channel, message, reply]() {
                if (peerAlive.expired()) return; // the reply answers empty when dropped
                auto it = target->handlers.constFind(channel);
                if (it == target->handlers.constEnd() || !*it) return;
                BinaryMessageHandler handler = *it;
                handler(message, reply);
            },
            Qt::QueuedConnection);
    }

    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override
    {
        if (handler)
            handlers.insert(channel, std::move(handler));
        else
            handlers.remove(channel);
    }
};

ChannelLink::ChannelLink() : runner_(std::make_unique<Endpoint>()), app_(std::make_unique<Endpoint>())
{
    runner_->peer = app_.get();
    app_->peer = runner_.get();
}

ChannelLink::~ChannelLink() = default;

BinaryMessenger& ChannelLink::runner()
{
    return *runner_;
}

BinaryMessenger& ChannelLink::app()
{
    return *app_;
}
