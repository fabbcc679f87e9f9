#pragma once
// The stand-in harness as a real child process on loopback, with its folder of scripts and
// records, and the MCP loader it runs when the SDK is installed.

#include "platform/json/json.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

namespace dsh_testing {

// Whether the stand-in can load the relay (node and the pinned SDK are present).
bool mcpLoaderAvailable();

class StandInDsh {
public:
    // wrapper: a program and its arguments that run the stand-in (setpriv, say).
    explicit StandInDsh(Json script = Json::object(), QStringList wrapper = {});
    ~StandInDsh();

    // Replaces the script; the temporary home stays unless the script names another.
    void script(const Json& script) const;
    // The harness never loads its profile's MCP server.
    void withoutLoader() { loader_ = false; }
    // Starts "dsh web" (on the former port after a stop) and waits until it listens.
    bool start();
    void stop();
    quint16 port() const { return port_; }
    QUrl base() const { return QUrl("http://127.0.0.1:" + QString::number(port_)); }
    QString dir() const { return dir_.path(); }
    // The harness home with its "profiles/web" folder.
    QString home() const { return home_.path(); }
    QString patchPath() const { return home_.file("profiles/web/varivu.patch.yml"); }
    QString readPatch() const;
    // Records of "calls.jsonl" and "mcp.jsonl".
    QList<Json> calls() const;
    QList<Json> callsOf(const std::string& method) const;
    QList<Json> mcpEvents() const;

private:
    testsupport::TempDir dir_;
    testsupport::TempDir home_;
    QStringList wrapper_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    Json script_;
    bool loader_ = true;
};

} // namespace dsh_testing
