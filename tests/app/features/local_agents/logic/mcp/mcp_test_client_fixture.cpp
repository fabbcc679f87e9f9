/*
 * Sends the tests' requests and turns the replies into plain values. mcpTool builds on mcpCall,
 * which wraps the JSON-RPC envelope, and that builds on mcpSend, which does the HTTP exchange. A
 * call blocks its caller but keeps events running, so a timer can start another call inside it.
 */
#include "tests/app/features/local_agents/logic/mcp/mcp_test_client.h"

#include "tests/support/run_task.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <memory>

namespace mcptest {

McpHttpAnswer mcpSend(const QUrl& url, const QString& token, const QByteArray& body, const QByteArray& method,
                      const QByteArray& authorization)
{
    QNetworkAccessManager manager;
    // A proxy set on the machine must not catch requests meant for the loopback address.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Accept", "application/json, text/event-stream");
    // An explicit header wins over the token, which lets tests send malformed or oddly cased
    // values.
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    else if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The network manager reads the body from this device while sending, so it has to stay alive
    // until the reply has finished.
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, buffer.get());
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
    // A timeout only records a failure; the function goes on, and without a response the status
    // reads as 0.
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; })) << "no answer from " << url.toString().toStdString();
    McpHttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.wwwAuthenticate = reply->rawHeader("www-authenticate");
    reply->deleteLater();
    testsupport::processEvents();
    return answer;
}

McpHttpAnswer mcpCall(const QUrl& url, const QString& token, const std::string& method, Json params, Json id)
{
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = std::move(id);
    request["method"] = method;
    request["params"] = std::move(params);
    return mcpSend(url, token, QByteArray::fromStdString(request.dump()));
}

McpToolAnswer mcpTool(const QUrl& url, const QString& token, const std::string& name, Json arguments)
{
    Json params = Json::object();
    params["name"] = name;
    params["arguments"] = std::move(arguments);
    const McpHttpAnswer answer = mcpCall(url, token, "tools/call", std::move(params));
    EXPECT_EQ(answer.status, 200);
    const Json result = answer.json().at("result");
    McpToolAnswer tool;
    tool.text = QString::fromStdString(result.at("content").at(0).at("text").get<std::string>());
    // A successful result may leave isError out, which counts as false.
    tool.isError = result.value("isError", false);
    return tool;
}

} // namespace mcptest
