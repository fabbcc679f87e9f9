#pragma once
// The harness's two loopback interfaces as the client speaks them: one JSON request and answer
// per RPC under "/api/", answers to the harness's own requests at "/api/respond", and the
// broadcast of decoded event frames from "/api/events.mux"; plus the pure readers that pick a
// turn's pieces out of those frames.

#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class HttpClient;
class HttpCancelToken;
class QWebSocket;

// An error result of the harness; its text is "dsh <method>: <message>".
class DshRpcException : public std::runtime_error {
public:
    DshRpcException(QString method, QString message);
    const QString& method() const { return method_; }
    const QString& message() const { return message_; }
    QString text() const;

private:
    QString method_;
    QString message_;
};

// A reply body that is no JSON document.
class DshFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DshAnswerReceipt {
    bool accepted = false;
    std::optional<QString> reason;
    bool operator==(const DshAnswerReceipt&) const = default;
};

struct DshAnswerableFrame {
    QString method;
    QString rpcId;
    Json payload;
};

struct DshToolCall {
    QString id;
    QString command;
    bool operator==(const DshToolCall&) const = default;
};

struct DshToolResult {
    QString callId;
    bool isError = false;
    bool operator==(const DshToolResult&) const = default;
};

struct DshModelCatalog {
    std::optional<QString> defaultEffort;
    QStringList efforts;
    QStringList models;
    bool operator==(const DshModelCatalog&) const = default;
};

class DshRpcClient {
public:
    static constexpr std::chrono::milliseconds kStepLimit{20'000};

    explicit DshRpcClient(QUrl base);
    ~DshRpcClient();
    DshRpcClient(const DshRpcClient&) = delete;
    DshRpcClient& operator=(const DshRpcClient&) = delete;

    const QUrl& base() const { return base_; }
    // The value object of a success; raises DshRpcException for an error result, HttpError for
    // transport failures and time-outs, DshFormatError for a body that is not JSON.
    Task<Json> call(QString method, Json payload, std::chrono::milliseconds timeout = kStepLimit);
    // Never raises: every failure is a refused receipt.
    Task<DshAnswerReceipt> respond(QString rpcId, Json result);
    // Aborts every open request; later calls fail at once.
    void close();

    // The value of a decoded answer body, or the exception it raises.
    static Json valueOfAnswer(const QString& method, const QByteArray& body);
    static DshAnswerReceipt receiptOf(int status, const QByteArray& body);

private:
    QUrl base_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<HttpCancelToken> closing_;
    qint64 nextRpcNumber_ = 0;
};

// The event socket: decoded frames broadcast to every listener. A closed channel stays closed.
class DshMuxChannel : public std::enable_shared_from_this<DshMuxChannel> {
public:
    struct Listener {
        std::function<void(const Json& frame)> onFrame;
        std::function<void(const QString& error)> onError;
        std::function<void()> onDone;
    };

    ~DshMuxChannel();
    // Raises std::runtime_error when the socket does not open within the step limit.
    static Task<std::shared_ptr<DshMuxChannel>> connect(QUrl base);
    // "ws" or "wss" and "/api/events.mux" on the base's authority.
    static QUrl socketUrlOf(const QUrl& base);
    // An object frame as it is, anything else an empty object.
    static Json decodeFrame(const QString& text);

    // A listener added after the end hears nothing.
    int subscribe(Listener listener);
    void unsubscribe(int id);
    bool isClosed() const;
    void close();

private:
    DshMuxChannel() = default;
    void wire();
    void broadcastFrame(const Json& frame);
    void finish(std::optional<QString> error);

    std::unique_ptr<QWebSocket> socket_;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
    bool closed_ = false;
    bool ended_ = false;
    TimerHandle ping_;
};

// Readers of frames and events; each gives absent for anything of another shape.
std::optional<Json> dshSessionEventOf(const Json& frame, const QString& sessionId);
std::optional<DshAnswerableFrame> dshAnswerableFrameOf(const Json& frame, const QString& sessionId);
std::optional<QString> dshAssistantTextOf(const Json& event);
std::optional<DshToolCall> dshToolCallOf(const Json& event);
std::optional<DshToolResult> dshToolResultOf(const Json& event);
std::optional<QString> dshTurnEndReasonOf(const Json& event);
// One telling argument of a tool call for the activity line.
std::optional<QString> dshToolCallArgument(const QString& arguments);
// White space runs as one space, trimmed, above 200 characters cut with "…".
QString dshOneLine(const QString& text);
Json dshOkResult(const Json& value);
Json dshCancelledResult();
DshModelCatalog dshModelCatalogOf(const Json& value);
bool dshHasActiveProvider(const Json& value);
