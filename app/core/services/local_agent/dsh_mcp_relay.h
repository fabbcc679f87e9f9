#pragma once
// The loopback MCP endpoint the harness loads once from its profile: it has a fixed token of its
// own and forwards each request to the tool surface of the running turn with that surface's
// token, answers by itself while there is none, replays the harness's handshake to each new
// surface and tells the harness over its event stream to list the tools again.

#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class HttpServer;

class DshMcpRelay {
public:
    static constexpr std::chrono::milliseconds kForwardLimit{10'000};
    static constexpr std::chrono::milliseconds kHandshakeLimit{5'000};

    // Listens on 127.0.0.1 with a fresh token; throws std::runtime_error when no port is free.
    static std::unique_ptr<DshMcpRelay> start();
    ~DshMcpRelay();
    DshMcpRelay(const DshMcpRelay&) = delete;
    DshMcpRelay& operator=(const DshMcpRelay&) = delete;

    // "http://127.0.0.1:<port>/mcp"
    QUrl endpoint() const;
    const QString& token() const;

    void setUpstream(const HostToolSurface& surface);
    bool hasUpstream() const;
    // The current surface's tool list was fetched; false when time runs out first.
    Task<bool> waitToolsSynced(std::chrono::milliseconds limit);
    // The harness sent "initialize"; false after 5 s without it.
    Task<bool> waitHandshake();
    bool holdsToolList() const;
    std::optional<int> toolCount() const;
    void close();

    // The tools of a usable "tools/list" answer.
    static std::optional<Json> toolsFromAnswer(const QByteArray& answer);
    // 32 lower-case hex digits from the secure random source.
    static QString mintToken();

    struct State;

private:
    DshMcpRelay() = default;

    std::shared_ptr<State> state_;
    std::unique_ptr<HttpServer> http_;
};
