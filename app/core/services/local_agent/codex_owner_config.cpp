#include "app/core/services/local_agent/codex_owner_config.h"

#include "app/core/services/local_agent/local_agent_files.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

namespace {

const Logger kCodexHomeLog{"local_agent.codex_home"};

std::optional<QString> codexConfigNonEmpty(const CodexEnvironment& env, const char* name)
{
    const auto it = env.find(QString::fromLatin1(name));
    if (it == env.end() || it->isEmpty()) return std::nullopt;
    return *it;
}

bool codexIsLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

QString codexLinkTarget(const QString& path)
{
    return QFileInfo(path).symLinkTarget();
}

void codexRelink(const QString& name, const QString& home, const QString& ownerHome)
{
    const QString source = QDir(ownerHome).filePath(name);
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir() && !sourceInfo.isFile()) return;
    const QString link = QDir(home).filePath(name);
    const QString wanted = sourceInfo.absoluteFilePath();
    if (codexIsLink(link)) {
        if (codexLinkTarget(link) == wanted) return;
        QFile::remove(link);
    }
    if (QFile::link(wanted, link)) return;
    if (codexIsLink(link) && codexLinkTarget(link) == wanted) return;
    throw std::runtime_error(("cannot link " + link).toStdString());
}

void codexLinkSystemSkills(const QString& home, const QString& ownerHome)
{
    const QString source = QDir(ownerHome).filePath("skills/.system");
    if (!QFileInfo(source).isDir()) return;
    const QString skills = QDir(home).filePath("skills");
    if (!QDir().mkpath(skills)) throw std::runtime_error("cannot create the skills folder");
    const QString link = QDir(skills).filePath(".system");
    if (codexIsLink(link)) QFile::remove(link);
    if (!QFile::link(QFileInfo(source).absoluteFilePath(), link))
        throw std::runtime_error("cannot link the system skills");
}

void codexWriteWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(("cannot write " + path).toStdString());
}

QString codexReadText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

CodexEnvironment codexSystemEnvironment()
{
    CodexEnvironment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys()) env.insert(key, system.value(key));
    return env;
}

QString tomlBasicString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\b': out += QStringLiteral("\\b"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\f': out += QStringLiteral("\\f"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        default:
            if (u < 0x20 || u == 0x7f)
                out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0')).toUpper().replace("\\U", "\\u");
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

std::optional<QString> CodexOwnerConfig::unquote(const QString& value)
{
    if (value.isEmpty()) return std::nullopt;
    const QChar quote = value[0];
    if (quote != u'"' && quote != u'\'') return std::nullopt;
    const qsizetype end = value.indexOf(quote, 1);
    if (end < 0) return std::nullopt;
    const QString inner = value.mid(1, end - 1);
    if (inner.isEmpty()) return std::nullopt;
    return inner;
}

std::optional<QString> CodexOwnerConfig::headerName(const QString& line)
{
    const qsizetype close = line.indexOf(u']');
    if (close < 0 || close <= 1) return std::nullopt;
    if (line.startsWith(QStringLiteral("[["))) return QString();
    QStringList parts = line.mid(1, close - 1).trimmed().split(u'.');
    for (QString& part : parts) {
        part = part.trimmed();
        if (part.size() >= 2 && (part.front() == u'"' || part.front() == u'\'') && part.back() == part.front())
            part = part.mid(1, part.size() - 2);
    }
    return parts.join(u'.');
}

namespace {

// The value of `key` when the trimmed line assigns it; the outer optional says whether it did.
std::optional<std::optional<QString>> codexConfigMatchKey(const QString& line, const QString& key)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 1) return std::nullopt;
    if (line.left(eq).trimmed() != key) return std::nullopt;
    return CodexOwnerConfig::unquote(line.mid(eq + 1).trimmed());
}

} // namespace

std::optional<QString> CodexOwnerConfig::topLevelString(const QString& text, const QString& key)
{
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) return std::nullopt;
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (auto match = codexConfigMatchKey(line, key)) return *match;
    }
    return std::nullopt;
}

std::optional<QString> CodexOwnerConfig::sectionString(const QString& text, const QString& table, const QString& key)
{
    bool inside = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inside = headerName(line) == std::optional<QString>(table);
            continue;
        }
        if (!inside || line.isEmpty() || line.startsWith(u'#')) continue;
        if (auto match = codexConfigMatchKey(line, key)) return *match;
    }
    return std::nullopt;
}

CodexOwnerConfig CodexOwnerConfig::parse(const QString& text)
{
    CodexOwnerConfig config;
    config.modelProvider = topLevelString(text, "model_provider");
    config.model = topLevelString(text, "model");
    config.reasoningEffort = topLevelString(text, "model_reasoning_effort");
    if (config.modelProvider) {
        const QString table = "model_providers." + *config.modelProvider;
        config.providerBaseUrl = sectionString(text, table, "base_url");
        config.providerKeyVariable = sectionString(text, table, "env_key");
    }
    return config;
}

bool CodexOwnerConfig::isCustomProvider() const
{
    return modelProvider && !modelProvider->isEmpty() && *modelProvider != "openai" && providerBaseUrl
        && !providerBaseUrl->isEmpty();
}

Task<bool> hostUsesOwnerProvider(const QString& hostId, std::optional<CodexEnvironment> environment)
{
    if (hostId != QStringLiteral("codex")) co_return false;
    const CodexOwnerConfig owner = co_await CodexOwnerConfig::read(std::move(environment));
    co_return owner.isCustomProvider();
}

Task<CodexOwnerConfig> CodexOwnerConfig::read(std::optional<CodexEnvironment> environment)
{
    try {
        const std::optional<QString> home = CodexControlledHome::ownerHome(environment);
        if (!home) co_return CodexOwnerConfig{};
        QFile file(QDir(*home).filePath("config.toml"));
        if (!file.open(QIODevice::ReadOnly)) co_return CodexOwnerConfig{};
        co_return parse(QString::fromUtf8(file.readAll()));
    } catch (const std::exception& e) {
        kCodexHomeLog.w("owner configuration unreadable", errorText(e));
        co_return CodexOwnerConfig{};
    }
}

std::optional<QString> CodexControlledHome::ownerHome(std::optional<CodexEnvironment> environment)
{
    const CodexEnvironment env = environment ? *environment : codexSystemEnvironment();
    if (auto codexHome = codexConfigNonEmpty(env, "CODEX_HOME")) return codexHome;
    const QString base = env.contains("HOME") ? env.value("HOME") : env.value("USERPROFILE");
    if (base.isEmpty()) return std::nullopt;
    return QDir(base).filePath(".codex");
}

bool CodexControlledHome::isValidAgentId(const QString& agentId)
{
    static const QRegularExpression format(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return format.match(agentId).hasMatch();
}

std::optional<QString> CodexControlledHome::pathFor(const CodexHomeSlot& slot, const QString& supportDirectory)
{
    const QDir agents(QDir(supportDirectory).filePath("local_agents"));
    if (!slot.agentId) return agents.filePath("codex_home_checkup");
    if (!isValidAgentId(*slot.agentId)) return std::nullopt;
    const QString root = slot.allowOwnerCapabilities ? QStringLiteral("codex_home_caps") : QStringLiteral("codex_home");
    return agents.filePath(root + u'/' + *slot.agentId);
}

void CodexControlledHome::writeHalvornSkills(const QString& home, const QList<std::pair<QString, QString>>& skills)
{
    const QDir skillsDir(QDir(home).filePath("skills"));
    if (!QDir().mkpath(skillsDir.path())) throw std::runtime_error("cannot create the skills folder");
    QStringList kept;
    for (const auto& [name, text] : skills) {
        // Names come from folder names of the agent's workspace; one path part only.
        if (name.isEmpty() || name.contains(u'/') || name == "." || name == "..") continue;
        kept.append(name);
        const QString folder = skillsDir.filePath(name);
        if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create a skill folder");
        codexWriteWhole(QDir(folder).filePath("SKILL.md"), text.toUtf8());
    }
    const QFileInfoList entries = skillsDir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isDir()) continue;
        if (!entry.fileName().startsWith("halvorn-") || kept.contains(entry.fileName())) continue;
        if (!QDir(entry.filePath()).removeRecursively()) throw std::runtime_error("cannot remove a stale skill");
    }
}

QStringList CodexControlledHome::globalSkillPaths(const CodexEnvironment& env)
{
    const QString base = env.contains("HOME") ? env.value("HOME") : env.value("USERPROFILE");
    if (base.isEmpty()) return {};
    const QDir shared(QDir(base).filePath(".agents/skills"));
    if (!shared.exists()) return {};
    QStringList paths;
    for (const QFileInfo& entry : shared.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
        if (entry.isSymLink()) continue;
        const QString skill = QDir(entry.filePath()).filePath("SKILL.md");
        if (QFileInfo(skill).isFile()) paths.append(skill);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

QString CodexControlledHome::headerRoot(const QString& line)
{
    QString name = line.trimmed();
    while (name.startsWith(u'[')) name.remove(0, 1);
    const qsizetype close = name.indexOf(u']');
    if (close >= 0) name.truncate(close);
    name = name.trimmed();
    const qsizetype dot = name.indexOf(u'.');
    return (dot >= 0 ? name.left(dot) : name).trimmed();
}

QString CodexControlledHome::extractSections(const QString& ownerText)
{
    static const QStringList roots{"plugins", "marketplaces", "mcp_servers", "shell_environment_policy"};
    QString out;
    bool copying = false;
    for (const QString& line : ownerText.split(u'\n')) {
        if (line.trimmed().startsWith(u'[')) {
            QString name = line.trimmed();
            while (name.startsWith(u'[')) name.remove(0, 1);
            const qsizetype close = name.indexOf(u']');
            if (close >= 0) name.truncate(close);
            name = name.trimmed();
            const bool ours = name == "mcp_servers.halvorn" || name.startsWith("mcp_servers.halvorn.");
            copying = roots.contains(headerRoot(line)) && !ours;
        }
        if (!copying) continue;
        QString kept = line;
        while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
        out += kept + u'\n';
    }
    return out;
}

QString CodexControlledHome::buildConfigToml(bool capabilities, const QStringList& globalSkillPaths, const QString& ownerText)
{
    QString out;
    out += "# Generated by Halvorn for a local Agent turn. Do not edit.\n";
    out += "# Assembled section-by-section; the owner's own config.toml\n";
    out += "# is never copied or filtered into this file.\n";
    out += "# model / model_reasoning_effort below are the OWNER'S\n";
    out += "# defaults; a per-agent /model or /effort overrides them via\n";
    out += "# `-c` on the invocation.\n";
    const CodexOwnerConfig owner = CodexOwnerConfig::parse(ownerText);
    if (owner.model) out += "model = " + tomlBasicString(*owner.model) + u'\n';
    if (owner.reasoningEffort) out += "model_reasoning_effort = " + tomlBasicString(*owner.reasoningEffort) + u'\n';
    for (const QString& path : globalSkillPaths) {
        out += "\n[[skills.config]]\n";
        out += "path = " + tomlBasicString(path) + u'\n';
        out += "enabled = false\n";
    }
    if (capabilities) {
        const QString sections = extractSections(ownerText);
        if (!sections.isEmpty()) out += "\n# --- host capabilities, granted by the owner ---\n" + sections;
    }
    return out;
}

Task<std::optional<QString>> CodexControlledHome::ensure(CodexHomeSlot slot, QList<std::pair<QString, QString>> halvornSkills,
                                                         std::optional<CodexEnvironment> environment,
                                                         std::optional<QString> supportDirectory)
{
    try {
        const CodexEnvironment env = environment ? *environment : codexSystemEnvironment();
        const std::optional<QString> owner = ownerHome(env);
        if (!owner || !QFileInfo(*owner).isDir()) co_return std::nullopt;
        const std::optional<QString> home =
            pathFor(slot, supportDirectory ? *supportDirectory : localagentfiles::supportDirectory());
        if (!home) co_return std::nullopt;
        if (!QDir().mkpath(*home)) co_return std::nullopt;
        QFile::setPermissions(*home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QStringList links{"auth.json", "sessions", "session_index.jsonl", "plugins"};
        if (slot.allowOwnerCapabilities) links.append("browser");
        for (const QString& name : links) codexRelink(name, *home, *owner);
        codexLinkSystemSkills(*home, *owner);
        writeHalvornSkills(*home, halvornSkills);
        const QString ownerText = codexReadText(QDir(*owner).filePath("config.toml"));
        codexWriteWhole(QDir(*home).filePath("config.toml"),
                        buildConfigToml(slot.allowOwnerCapabilities, globalSkillPaths(env), ownerText).toUtf8());
        co_return home;
    } catch (const std::exception& e) {
        kCodexHomeLog.w("controlled home not built", errorText(e));
        co_return std::nullopt;
    }
}
