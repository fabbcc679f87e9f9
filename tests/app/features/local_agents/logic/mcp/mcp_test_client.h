#pragma once
// A minimal MCP client for the tool server tests: JSON-RPC over HTTP POST to 127.0.0.1 with a
// bearer token, answering status, headers and body.

#include "platform/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace mcptest {

struct McpHttpAnswer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray wwwAuthenticate;
    Json json() const { return Json::parse(body.toStdString()); }
};

// Sends one request; an empty token sends no authorization header.
McpHttpAnswer mcpSend(const QUrl& url, const QString& token, const QByteArray& body,
                      const QByteArray& method = "POST", const QByteArray& authorization = {});

// Posts {"jsonrpc":"2.0","id":id,"method":method,"params":params}.
McpHttpAnswer mcpCall(const QUrl& url, const QString& token, const std::string& method, Json params = Json::object(),
                      Json id = 1);

// The text of a "tools/call" result, with its isError flag.
struct McpToolAnswer {
    QString text;
    bool isError = false;
};
McpToolAnswer mcpTool(const QUrl& url, const QString& token, const std::string& name, Json arguments = Json::object());

} // namespace mcptest
