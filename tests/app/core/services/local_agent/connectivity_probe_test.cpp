#include "app/core/services/local_agent/connectivity_probe.h"
#include "app/core/services/local_agent/npx_cache_scan.h"
#include "app/core/services/local_agent/system_proxy.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Answers every request on 127.0.0.1 with one fixed status and remembers the request lines:
// the target of a probe, or a proxy in front of it.
class LoopbackResponder {
public:
    explicit LoopbackResponder(int status)
    {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this, status] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, status] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n")) return;
                    requestLines.append(buffer->left(buffer->indexOf("\r\n")));
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Whatever\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    QList<QByteArray> requestLines;

private:
    QTcpServer server_;
};

quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

SystemProxyReader fixedProxy(std::optional<SystemProxy> proxy)
{
    return [proxy]() -> Task<std::optional<SystemProxy>> { co_return proxy; };
}

class ConnectivityTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock use{clock};
};

TEST_F(ConnectivityTest, ALoopbackTargetAnswersWithAnyStatus)
{
    LoopbackResponder target(503);
    const QUrl url(QString("http://127.0.0.1:%1/v1").arg(target.port()));
    const ConnectivityResult r = runTask(probeConnectivity(url, {}, std::chrono::seconds(10), fixedProxy(SystemProxy{"10.0.0.1", 3128})));
    EXPECT_EQ(r.outcome, ConnectivityOutcome::reachable);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.proxy);
    ASSERT_EQ(target.requestLines.size(), 1);
    EXPECT_EQ(target.requestLines[0], QByteArray("HEAD /v1 HTTP/1.1"));
}

TEST_F(ConnectivityTest, AClosedPortIsUnreachableAndASystemProxyIsSuggestedOnlyWithoutProxyVariables)
{
    const QUrl url(QString("http://127.0.0.1:%1/").arg(closedPort()));
    const ConnectivityResult plain = runTask(probeConnectivity(url, {}, std::chrono::seconds(10), fixedProxy(std::nullopt)));
    EXPECT_EQ(plain.outcome, ConnectivityOutcome::unreachable);
    EXPECT_TRUE(plain.error);

    const SystemProxy desktop{"proxy.corp", 8080};
    const ConnectivityResult suggested = runTask(probeConnectivity(url, {}, std::chrono::seconds(10), fixedProxy(desktop)));
    EXPECT_EQ(suggested.outcome, ConnectivityOutcome::unreachableWithSystemProxy);
    EXPECT_EQ(suggested.proxy, desktop);
    EXPECT_EQ(proxyEnvCommand(*suggested.proxy), QString("export HTTPS_PROXY=http://proxy.corp:8080"));

    const ChildEnvironment withVariable{{"HTTPS_PROXY", QString("http://127.0.0.1:%1").arg(closedPort())}};
    const ConnectivityResult routed = runTask(probeConnectivity(url, withVariable, std::chrono::seconds(10), fixedProxy(desktop)));
    EXPECT_EQ(routed.outcome, ConnectivityOutcome::unreachable);
    EXPECT_FALSE(routed.proxy);
}

TEST_F(ConnectivityTest, TheChildsProxyVariableRoutesTheProbe)
{
    LoopbackResponder proxy(200);
    const ChildEnvironment env{{"https_proxy", ""}, {"ALL_PROXY", QString("127.0.0.1:%1").arg(proxy.port())}};
    const ConnectivityResult r =
        runTask(probeConnectivity(QUrl("http://model.invalid/v1/models"), env, std::chrono::seconds(10), fixedProxy(std::nullopt)));
    EXPECT_EQ(r.outcome, ConnectivityOutcome::reachable);
    ASSERT_EQ(proxy.requestLines.size(), 1);
    EXPECT_EQ(proxy.requestLines[0], QByteArray("HEAD http://model.invalid/v1/models HTTP/1.1"));
}

TEST(ProxyVariables, SelectionAndAuthority)
{
    EXPECT_EQ(selectProxyValue({{"all_proxy", "a:1"}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", "b:2"}}), QString("b:2"));
    EXPECT_EQ(selectProxyValue({{"http_proxy", "a:1"}}), std::nullopt);

    struct Case {
        const char* value;
        std::optional<QString> authority;
    };
    const Case cases[] = {
        {"http://proxy.local:3128", QString("proxy.local:3128")},
        {"https://user:secret@proxy.local", QString("user:secret@proxy.local:443")},
        {"http://proxy.local", QString("proxy.local:80")},
        {"  http://proxy.local:8080/  ", QString("proxy.local:8080")},
        {"socks5://proxy.local:1080", std::nullopt},
        {"proxy.local:8080", QString("proxy.local:8080")},
        {"proxy.local", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extractProxyAuthority(c.value), c.authority) << c.value;
}

TEST(DesktopProxy, ReadsTheManualSetting)
{
    const QString output = "org.gnome.system.proxy autoconfig-url ''\n"
                           "org.gnome.system.proxy mode 'manual'\n"
                           "org.gnome.system.proxy.http host 'plain.corp'\n"
                           "org.gnome.system.proxy.http port 8080\n"
                           "org.gnome.system.proxy.https host 'secure.corp'\n"
                           "org.gnome.system.proxy.https port uint32 3129\n";
    const QString schema = "org.gnome.system.proxy";
    EXPECT_EQ(desktopProxyValue(output, schema, "mode"), QString("manual"));
    EXPECT_EQ(desktopProxyValue(output, schema + ".https", "port"), QString("3129"));
    EXPECT_EQ(desktopProxyValue(output, schema, "ignore-hosts"), std::nullopt);

    EXPECT_EQ(parseDesktopProxy(QString("manual"), QString("secure.corp"), QString("3129"), QString("plain.corp"), QString("8080")),
              (SystemProxy{"secure.corp", 3129}));
    EXPECT_EQ(parseDesktopProxy(QString("manual"), QString(""), QString("0"), QString("plain.corp"), QString("8080")),
              (SystemProxy{"plain.corp", 8080}));
    EXPECT_EQ(parseDesktopProxy(QString("manual"), QString(""), QString("0"), QString(""), QString("0")), std::nullopt);
    EXPECT_EQ(parseDesktopProxy(QString("none"), QString("secure.corp"), QString("3129"), {}, {}), std::nullopt);
    EXPECT_EQ(parseDesktopProxy(QString("manual"), QString("secure.corp"), QString("port"), {}, {}), std::nullopt);
    EXPECT_EQ((SystemProxy{"h", 1}).authority(), QString("h:1"));
}

TEST(NpxCache, TheNewestCachedLauncherWins)
{
    testsupport::TempDir root;
    auto cached = [&](const QString& name, const QByteArray& packageJson, std::optional<QDateTime> launcherTime) {
        QDir().mkpath(root.file(name + "/node_modules/.bin"));
        QFile pkg(root.file(name + "/package.json"));
        pkg.open(QIODevice::WriteOnly);
        pkg.write(packageJson);
        if (!launcherTime) return;
        QFile launcher(root.file(name + "/node_modules/.bin/dsh"));
        launcher.open(QIODevice::WriteOnly);
        launcher.setFileTime(*launcherTime, QFileDevice::FileModificationTime);
    };
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    cached("old", R"({"_npx":{"packages":["@deepseek-ai/dsh"]}})", t0);
    cached("new", R"({"_npx":{"packages":["left-pad","@deepseek-ai/dsh@1.4.0"]}})", t0.addSecs(60));
    cached("newest-other", R"({"_npx":{"packages":["@deepseek-ai/dsh-extra@2"]}})", t0.addSecs(120));
    cached("no-launcher", R"({"_npx":{"packages":["@deepseek-ai/dsh"]}})", std::nullopt);
    cached("broken", "{not json", t0.addSecs(300));
    EXPECT_EQ(npxCachedBinary(root.path()), root.file("new/node_modules/.bin/dsh"));
    EXPECT_EQ(npxCachedBinary(root.file("missing")), std::nullopt);

    EXPECT_EQ(npxCacheRoot({{"HOME", "/home/o"}}), QString("/home/o/.npm/_npx"));
    EXPECT_EQ(npxCacheRoot({{"HOME", "/home/o"}, {"npm_config_cache", "/cache"}}), QString("/cache/_npx"));
    EXPECT_EQ(npxCacheRoot({}), std::nullopt);
}

} // namespace
