#pragma once
// What the system needs from the owner's own Codex "config.toml" (model, effort, provider),
// and the controlled Codex homes a turn runs on: links to the owner's credentials and
// sessions, the agent's own skills and a generated "config.toml".

#include "platform/async/task.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

using CodexEnvironment = QMap<QString, QString>;

// The application's environment as a map.
CodexEnvironment codexSystemEnvironment();

// A TOML basic string: the text in double quotes with quote, backslash and control characters
// escaped, so no value can end the string or start a line of its own.
QString tomlBasicString(const QString& text);

class CodexOwnerConfig {
public:
    std::optional<QString> model;
    std::optional<QString> reasoningEffort;
    std::optional<QString> modelProvider;
    std::optional<QString> providerBaseUrl;
    std::optional<QString> providerKeyVariable;

    // Never fails: a missing or unreadable file gives the empty configuration.
    static Task<CodexOwnerConfig> read(std::optional<CodexEnvironment> environment = std::nullopt);
    static CodexOwnerConfig parse(const QString& text);
    static std::optional<QString> topLevelString(const QString& text, const QString& key);
    static std::optional<QString> sectionString(const QString& text, const QString& table, const QString& key);
    static std::optional<QString> unquote(const QString& value);
    static std::optional<QString> headerName(const QString& line);

    bool isCustomProvider() const;
    bool operator==(const CodexOwnerConfig&) const = default;
};

// Whether the host runs on a model provider of the owner's own: Codex, with a custom provider in
// the owner's configuration. Other hosts answer at once without reading a file.
Task<bool> hostUsesOwnerProvider(const QString& hostId, std::optional<CodexEnvironment> environment = std::nullopt);

// Which controlled home a run uses: every agent and capability flag its own, so one agent's
// turn never rewrites another's skills or settings, and the check-up's trial one apart.
struct CodexHomeSlot {
    // Checked against the agent id format; none is the check-up's trial home.
    std::optional<QString> agentId;
    bool allowOwnerCapabilities = false;
};

class CodexControlledHome {
public:
    // CODEX_HOME, else HOME (or USERPROFILE when HOME is unset) + "/.codex"; none when empty.
    static std::optional<QString> ownerHome(std::optional<CodexEnvironment> environment = std::nullopt);
    // Agent ids name folders: letters, digits, "-" and "_" only.
    static bool isValidAgentId(const QString& agentId);
    // The folder of a slot under the support directory; none for an agent id of another format.
    static std::optional<QString> pathFor(const CodexHomeSlot& slot, const QString& supportDirectory);

    // Rebuilds the slot's home and gives its path; none when there is none. Never fails.
    static Task<std::optional<QString>> ensure(CodexHomeSlot slot, QList<std::pair<QString, QString>> halvornSkills = {},
                                               std::optional<CodexEnvironment> environment = std::nullopt,
                                               std::optional<QString> supportDirectory = std::nullopt);

    static QString buildConfigToml(bool capabilities, const QStringList& globalSkillPaths, const QString& ownerText);
    static QString extractSections(const QString& ownerText);
    static QString headerRoot(const QString& line);
    static QStringList globalSkillPaths(const CodexEnvironment& environment);
    // Throws std::runtime_error on a file-system failure.
    static void writeHalvornSkills(const QString& home, const QList<std::pair<QString, QString>>& skills);
};
