/*
 * Drives the server end of one WebSocket: each incoming message is logged as text, JSON objects
 * are also logged as frames and may trigger a scripted answer, and then clientFrameReceived wakes
 * waiting readers. The two ways of waiting read the frame log through one shared cursor, so a
 * frame taken by one is not returned by the other. The handshake script is read at each frame, so
 * changing it mid-connection affects later answers, but the challenge goes out during
 * construction.
 */
#include "tests/support/fake_service/fake_ws_connection.h"

#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"

#include <QCoroSignal>
#include <QPointer>

#include <stdexcept>

namespace testsupport {

FakeWsConnection::FakeWsConnection(QWebSocket* socket, WsHandshakeScript script, QObject* parent)
    : QObject(parent), socket_(socket), script_(std::move(script))
{
    // The unique_ptr is the sole owner; a Qt parent left in place would delete the socket a second
    // time.
    socket_->setParent(nullptr);
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, &FakeWsConnection::onText);
    connect(socket_.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& bytes) { onText(QString::fromUtf8(bytes)); });
    connect(socket_.get(), &QWebSocket::disconnected, this, [this] {
        clientCloseCode_ = socket_->closeCode();
        emit disconnected();
    });
    using Mode = WsHandshakeScript::Mode;
    if (script_.mode != Mode::silent && script_.mode != Mode::manual) send(frames::challenge(script_.nonce));
}

FakeWsConnection::~FakeWsConnection()
{
    if (!socket_) return;
    // Members declared after socket_ are destroyed before it, so a signal from the dying socket
    // must not reach handlers that use them.
    socket_->disconnect(this);
    socket_->flush();
}

void FakeWsConnection::send(const Json& frame)
{
    sendText(QString::fromStdString(frame.dump()));
}

Json FakeWsConnection::sendNumbered(const Json& frame)
{
    // Incremented before use: the first frame carries 1, and after setLastDseq(5) the next carries
    // 6.
    Json numbered = frames::withFields(frame, {{"dseq", ++lastDseq_}});
    send(numbered);
    return numbered;
}

// Not flushed per frame: what a burst of frames writes goes out in one write once the event
// loop runs again. Only an abort (or the end of the connection) would drop what is still
// buffered, so those flush first.
void FakeWsConnection::sendText(const QString& text)
{
    socket_->sendTextMessage(text);
}

void FakeWsConnection::sendBinary(const QByteArray& bytes)
{
    socket_->sendBinaryMessage(bytes);
}

void FakeWsConnection::close(int code, const QString& reason)
{
    socket_->flush();
    socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

void FakeWsConnection::abort()
{
    socket_->flush();
    socket_->abort();
}

bool FakeWsConnection::isOpen() const
{
    return socket_->state() == QAbstractSocket::ConnectedState;
}

QNetworkRequest FakeWsConnection::upgradeRequest() const
{
    return socket_->request();
}

void FakeWsConnection::forgetClientFrames()
{
    frames_.clear();
    texts_.clear();
    // Without the reset, a cursor at 3 would skip the next three frames to arrive.
    cursor_ = 0;
}

void FakeWsConnection::onText(const QString& text)
{
    texts_ << text;
    auto parsed = json::tryParse(text.toStdString());
    if (parsed && parsed->is_object()) onFrame(std::move(*parsed));
    emit clientFrameReceived();
}

void FakeWsConnection::onFrame(Json parsed)
{
    // The reference, and the event view taken from it, hold only until frames_ grows or is
    // cleared.
    const Json& frame = frames_.emplace_back(std::move(parsed));
    const Json* e = json::find(frame, "event");
    const std::string_view event = e && e->is_string() ? std::string_view(e->get_ref<const std::string&>()) : std::string_view();
    if (event == "ping") {
        ++pings_;
        if (script_.answerPings) {
            const Json* trace = json::find(frame, "trace_id");
            send(frames::pong(trace && trace->is_string() ? std::optional(trace->get<std::string>()) : std::nullopt));
        }
        return;
    }
    // Only an accepted handshake sets helloSent_, so a refused client may send connect again and
    // is judged afresh.
    if (event != "connect" || helloSent_) return;

    connectFrame_ = frame;
    const Json payload = frame.value("payload", Json::object());
    using Mode = WsHandshakeScript::Mode;
    switch (script_.mode) {
    case Mode::accept: {
        const std::string token = payload.value("token", std::string());
        if (script_.expectedToken && token != *script_.expectedToken) {
            send(frames::helloFail(frames::kAuthFailedReason));
        } else if (payload.value("nonce", std::string()) != script_.nonce.value_or("")) {
            // The token is judged first, so a frame with both wrong gets the authentication
            // failure. With no scripted nonce, a connect without one passes, as both sides compare
            // as empty.
            send(frames::helloFail("nonce mismatch"));
        } else {
            send(frames::envelope("hello-ok", script_.helloOkPayload));
            helloSent_ = true;
        }
        break;
    }
    case Mode::refuse: send(frames::helloFail(script_.refuseReason)); break;
    case Mode::authFail: send(frames::helloFail(frames::kAuthFailedReason)); break;
    case Mode::ignoreConnect:
    case Mode::silent:
    case Mode::manual: break;
    }
}

std::optional<Json> FakeWsConnection::takeFrame(const std::string& event)
{
    while (cursor_ < frames_.size()) {
        // Passed-over frames count as read: with connect, ping, ack logged, asking for ack leaves
        // the cursor at 3, and a later request for ping finds none of these.
        const Json& f = frames_[cursor_++];
        if (event.empty() || frames::eventOf(f) == event) return f;
    }
    return std::nullopt;
}

Task<Json> FakeWsConnection::nextClientFrame(std::string event)
{
    // The connection may be deleted while the coroutine is suspended, so each pass checks this
    // before touching members.
    QPointer<FakeWsConnection> alive(this);
    for (;;) {
        if (!alive) throw std::runtime_error("fake ws connection went away");
        if (auto f = takeFrame(event)) co_return *f;
        co_await qCoro(this, &FakeWsConnection::clientFrameReceived);
    }
}

std::optional<Json> FakeWsConnection::waitForClientFrame(const std::string& event)
{
    std::optional<Json> out;
    spinUntil([&] {
        if (!out) out = takeFrame(event); // the predicate runs once more after it held
        return out.has_value();
    });
    return out;
}

} // namespace testsupport
