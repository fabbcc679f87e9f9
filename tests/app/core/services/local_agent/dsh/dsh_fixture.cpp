#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"

namespace dsh_testing {

namespace {

QList<Json> dshFixtureLines(const QString& path)
{
    QFile f(path);
    QList<Json> lines;
    if (!f.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) lines.append(json::tryParse(line.toStdString()).value_or(Json()));
    return lines;
}

} // namespace

bool mcpLoaderAvailable()
{
    return !QStandardPaths::findExecutable("node").isEmpty() &&
           QFileInfo::exists(QStringLiteral(DSH_MCP_SDK_DIR) + "/@modelcontextprotocol/sdk");
}

StandInDsh::StandInDsh(Json script, QStringList wrapper) : wrapper_(std::move(wrapper)), script_(std::move(script))
{
    QDir().mkpath(home_.file("profiles/web"));
    this->script(script_);
    if (mcpLoaderAvailable()) {
        // Node looks for packages in a node_modules folder beside the importing file, so the copy
        // and the link have to share this folder.
        QFile::copy(QStringLiteral(DSH_MCP_LOADER), dir_.file("mcp_loader.mjs"));
        QFile::link(QStringLiteral(DSH_MCP_SDK_DIR), dir_.file("node_modules"));
    }
    // The stand-in may run as another user.
    QFile::setPermissions(dir_.path(), QFileDevice::Permissions(0x7777));
}

StandInDsh::~StandInDsh()
{
    stop();
}

void StandInDsh::script(const Json& script) const
{
    Json withHome = script;
    if (!withHome.contains("home")) withHome["home"] = home_.path().toStdString();
    QFile f(dir_.file("script.json"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QByteArray::fromStdString(withHome.dump()));
    f.close();
    f.setPermissions(QFileDevice::Permissions(0x6666));
}

bool StandInDsh::start()
{
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DSH_STAND_IN_DIR", dir_.path());
    // A restart listens on the same port again.
    if (port_ != 0) env.insert("DSH_STAND_IN_PORT", QString::number(port_));
    if (loader_ && mcpLoaderAvailable()) env.insert("DSH_STAND_IN_MCP_LOADER", dir_.file("mcp_loader.mjs"));
    else env.remove("DSH_STAND_IN_MCP_LOADER");
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args = wrapper_;
    args << QStringLiteral(DSH_STAND_IN_BIN) << "web";
    process_->start(args.takeFirst(), args);
    if (!process_->waitForStarted()) return false;
    const QString portFile = dir_.file("port");
    // A child that dies early ends the wait too; without a port file the open below then fails.
    if (!testsupport::spinUntil([&] { return QFileInfo::exists(portFile) || process_->state() != QProcess::Running; }))
        return false;
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly)) return false;
    port_ = quint16(f.readAll().toUInt());
    return port_ != 0;
}

void StandInDsh::stop()
{
    if (!process_) return;
    process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
    // A port file left behind would end the next start's wait before the new child listens.
    QFile::remove(dir_.file("port"));
}

QString StandInDsh::readPatch() const
{
    QFile f(patchPath());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

QList<Json> StandInDsh::calls() const
{
    return dshFixtureLines(dir_.file("calls.jsonl"));
}

QList<Json> StandInDsh::callsOf(const std::string& method) const
{
    QList<Json> matching;
    for (const Json& call : calls())
        if (call.value("method", std::string()) == method) matching.append(call);
    return matching;
}

QList<Json> StandInDsh::mcpEvents() const
{
    return dshFixtureLines(dir_.file("mcp.jsonl"));
}

} // namespace dsh_testing
