#pragma once
// One client of the fake service's realtime endpoint "/ws". It runs the scripted handshake,
// answers pings, records every frame the client sends, and lets the test push frames, read
// the client's frames in order and close with a code of its choice.
//
//   FakeWsConnection* ws = fake.waitForWsConnection();
//   Json connect = ws->waitForClientFrame("connect").value();
//   ws->send(frames::envelope("message.send", {{"text", "hi"}}));
//   Json ack = co_await ws->nextClientFrame("ack");
//   ws->close(4001, "session replaced");

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QWebSocket>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// How the fake service treats the handshake of a new connection.
struct WsHandshakeScript {
    enum class Mode {
        accept,         // challenge, then hello-ok to the connect frame
        refuse,         // challenge, then hello-fail with refuseReason
        authFail,       // challenge, then hello-fail "authentication failed"
        ignoreConnect,  // challenge, then nothing
        silent,         // no challenge at all
        manual,         // nothing automatic: the test sends every handshake frame itself
    };
    Mode mode = Mode::accept;
    std::optional<std::string> nonce = "nonce-1";   // nullopt: a challenge without "nonce"
    Json helloOkPayload = Json::object();           // e.g. {"ack_mode":"dseq","ack_epoch":"e1"}
    std::string refuseReason = "service unavailable";
    // When set, a connect frame with another token gets hello-fail "authentication failed".
    std::optional<std::string> expectedToken;
    bool answerPings = true;                        // false: pongs stop, as from a dead link
};

class FakeWsConnection : public QObject {
    Q_OBJECT
public:
    FakeWsConnection(QWebSocket* socket, WsHandshakeScript script, QObject* parent);
    ~FakeWsConnection() override;

    void send(const Json& frame);
    // Sends the frame with the connection's next delivery sequence number as "dseq" (1, 2, ...
    // per connection, as a service in the dseq scheme numbers its deliveries) and returns it.
    Json sendNumbered(const Json& frame);
    // The last number handed out; setting it makes the next frame skip ahead (a gap).
    int64_t lastDseq() const { return lastDseq_; }
    void setLastDseq(int64_t dseq) { lastDseq_ = dseq; }
    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);
    // Sends a close frame with code and reason.
    void close(int code, const QString& reason = {});
    // Drops the TCP connection without a close frame.
    void abort();

    bool isOpen() const;
    // The upgrade request as the client sent it (URL and headers).
    QNetworkRequest upgradeRequest() const;
    // The close code and reason the client sent, once closed by it.
    int clientCloseCode() const { return clientCloseCode_; }

    // Every JSON object frame the client sent, in order (pings and the connect frame included).
    const std::vector<Json>& clientFrames() const { return frames_; }
    // Every text message as received, JSON or not.
    const QStringList& clientTexts() const { return texts_; }
    std::optional<Json> connectFrame() const { return connectFrame_; }
    // Drops the frames and texts received so far (their reader has taken them all).
    void forgetClientFrames();
    // Moves one frame out for a reader that forgets them once read; a null stays in its place.
    Json takeClientFrame(std::size_t index) { return std::move(frames_.at(index)); }
    bool helloSent() const { return helloSent_; }
    int pingsReceived() const { return pings_; }

    WsHandshakeScript& script() { return script_; }

    // The next client frame not yet taken (with that event when given; others are passed by).
    Task<Json> nextClientFrame(std::string event = {});
    // The same, spinning the event loop; nullopt when none came within the guard time.
    std::optional<Json> waitForClientFrame(const std::string& event = {});

signals:
    void clientFrameReceived();
    void disconnected();

private:
    void onText(const QString& text);
    void onFrame(Json parsed);
    std::optional<Json> takeFrame(const std::string& event);

    std::unique_ptr<QWebSocket> socket_;
    WsHandshakeScript script_;
    std::vector<Json> frames_;
    QStringList texts_;
    std::size_t cursor_ = 0;
    std::optional<Json> connectFrame_;
    bool helloSent_ = false;
    int pings_ = 0;
    int clientCloseCode_ = 0;
    int64_t lastDseq_ = 0;
};

} // namespace testsupport
