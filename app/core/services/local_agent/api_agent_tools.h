#pragma once
// The own tools of an agent that runs on a model endpoint: its long-term memory under the
// project's "halvorn/memory" folder, reading, listing and searching the bound project, and
// keeping an attachment from the inbox in the project. Paths never leave the project and the
// inbox (links included), credential-like files are never read, and every result is bounded.
// The work runs off the event loop.

#include "app/core/services/local_agent/mcp_tool_spec.h"
#include "app/core/services/local_agent/script_pattern.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

// A refusal or an input error of a tool, worded for the model.
class ApiToolRefusal : public std::runtime_error {
public:
    explicit ApiToolRefusal(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A file-system failure a tool did not expect; its text is the system's own description.
class ApiToolFileError : public std::runtime_error {
public:
    explicit ApiToolFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class ApiAgentToolset {
public:
    static constexpr qint64 kMaxFileBytes = 2'097'152;
    static constexpr int kReadLimit = 20'000;
    static constexpr int kListLimit = 24'000;
    static constexpr int kMaxEntries = 300;
    static constexpr int kMaxFiles = 40;
    static constexpr int kLinesPerFile = 20;
    static constexpr int kLineLength = 300;

    ApiAgentToolset(QString projectRoot, std::optional<QString> inboxDirectory);

    // The eight declarations, in the order they are offered.
    static const QList<McpToolSpec>& declarations();
    static bool handles(const QString& name);

    // Runs one tool on a worker; refusals raise ApiToolRefusal.
    Task<QString> invoke(QString name, Json arguments) const;
    // The same on the calling thread.
    QString invokeNow(const QString& name, const Json& arguments) const;

    const QString& projectRoot() const { return projectRoot_; }

    // Path rules, for tests and the tools.
    QString resolveReadable(const QString& path) const;
    QString resolveMemory(const QString& path) const;
    static bool isSecretPath(const QString& path);
    static QString canonical(const QString& path);
    static bool within(const QString& path, const QString& root);
    static QString clamp(const QString& text, int limit);
    bool isIgnored(const QString& path, bool isDirectory) const;

private:
    struct IgnoreRule {
        bool directoryOnly = false;
        bool anchored = false;
        std::optional<ScriptPattern> pattern;
        bool matches(const QString& relative, const QStringList& segments, bool isDirectory) const;
    };
    struct Shared;

    QString rootCanonical() const;
    QStringList readRoots() const;
    QString memoryRoot() const;
    QString memoryRelative(const QString& path) const;
    QString resolveProjectPath(const QString& path) const;
    const QList<IgnoreRule>& ignoreRules() const;

    QString memoryRead(const QString& path) const;
    QString memoryWrite(const QString& path, const QString& content) const;
    QString memoryEdit(const QString& path, const QString& oldText, const QString& newText) const;
    QString memorySearch(const QString& query) const;
    QString readProjectFile(const QString& path) const;
    QString listProjectFiles(const QString& path, bool recursive) const;
    QString grepProject(const QString& pattern, const QString& path) const;
    QString saveAttachment(const QString& inboxPath, const QString& destRelative) const;

    QString projectRoot_;
    std::optional<QString> inbox_;
    std::shared_ptr<Shared> shared_;
};
