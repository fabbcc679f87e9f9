#pragma once
// The body of a streamed response, written piece by piece while the handler runs; each write
// reaches the client at once (as one chunk of a chunked body). The writer is a cheap handle
// that stays safe to use after the client has gone: writes then return false.
//
//   co_return HttpResponse::streamed(200, "text/event-stream", [](HttpStreamWriter out) -> Task<void> {
//       out.writeEvent(R"({"step":1})");
//       co_await delay(1000);
//       out.writeEvent(R"({"step":2})", "done");
//   });

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

class HttpStreamWriter {
public:
    struct State {
        QPointer<QTcpSocket> socket;
        bool chunked = true;   // false for HTTP/1.0 clients: raw bytes, the end is the close
        bool ended = false;
    };

    explicit HttpStreamWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Sends bytes now; an empty write sends nothing. False once the client is gone.
    bool write(const QByteArray& data);
    // Sends one server-sent event: an optional "event:" line, one "data:" line per line of data.
    bool writeEvent(const QByteArray& data, const QByteArray& event = {});
    bool isOpen() const;

private:
    std::shared_ptr<State> state_;
};
