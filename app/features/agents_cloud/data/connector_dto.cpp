/*
 * Checks raw catalogue entries and turns the acceptable ones into connectors with texts for one
 * language. parseList hands each item to tryParse, which treats identity, command, name and
 * summary as mandatory and the rest as optional. The display helpers then derive texts from the
 * stored fields without changing them.
 */
#include "app/features/agents_cloud/data/connector_dto.h"

#include "app/core/l10n_values/localized_values.h"

#include <QSet>

namespace {

// Surrounding blanks are removed before the emptiness test, so "  " counts as missing and " abc "
// is kept as "abc".
std::optional<QString> connectorRequiredText(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v || !v->is_string()) return std::nullopt;
    const QString t = json::toQString(v->get<std::string>()).trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

std::optional<QString> connectorLocalizedText(const Json& j, const char* key, const QString& tag)
{
    const Json* v = json::find(j, key);
    // A plain string is not accepted as a localized text: the value has to be an object for
    // resolveLocalizedText to choose from.
    if (!v || !v->is_object()) return std::nullopt;
    return resolveLocalizedText(v, tag);
}

QStringList connectorLocalizedList(const Json& j, const char* key, const QString& tag)
{
    const Json* v = json::find(j, key);
    if (!v || !v->is_object()) return {};
    return resolveLocalizedList(v, tag);
}

} // namespace

std::optional<AgentConnector> AgentConnector::tryParse(const Json& j, const QString& localeTag)
{
    if (!j.is_object()) return std::nullopt;
    AgentConnector c;
    const auto id = connectorRequiredText(j, "id");
    const auto owner = connectorRequiredText(j, "owner");
    const auto repo = connectorRequiredText(j, "repo");
    const auto command = connectorRequiredText(j, "install_command");
    // A command without the placeholder is rejected, since commandWithCode would have no place to
    // put the connect code.
    if (!id || !owner || !repo || !command || !command->contains(QLatin1String("{code}"))) return std::nullopt;
    const auto name = connectorLocalizedText(j, "agent_name", localeTag);
    const auto summary = connectorLocalizedText(j, "summary", localeTag);
    if (!name || !summary) return std::nullopt;
    c.id = *id;
    c.owner = *owner;
    c.repo = *repo;
    const Json* official = json::find(j, "official");
    c.official = official && official->is_boolean() && official->get<bool>();
    // An unusable icon address costs just the icon, not the entry.
    if (const auto icon = connectorRequiredText(j, "agent_icon_url"); icon && icon->startsWith(QLatin1String("https://")))
        c.iconUrl = *icon;
    c.installCommand = *command;
    c.agentName = *name;
    c.summary = *summary;
    // Missing or mistyped lists become empty and don't reject the entry.
    c.features = connectorLocalizedList(j, "features", localeTag);
    c.notes = connectorLocalizedList(j, "notes", localeTag);
    return c;
}

QList<AgentConnector> AgentConnector::parseList(const Json& raw, const QString& localeTag)
{
    QList<AgentConnector> out;
    if (!raw.is_array()) return out;
    QSet<QString> seen;
    for (const Json& item : raw) {
        std::optional<AgentConnector> c = tryParse(item, localeTag);
        // An id is remembered only once its entry has been accepted, so a broken first entry
        // doesn't block a later good one with the same id.
        if (!c || seen.contains(c->id)) continue;
        seen.insert(c->id);
        out.push_back(std::move(*c));
    }
    return out;
}

QString AgentConnector::repoUrl() const
{
    return QLatin1String(kConnectorHostBase) + owner + u'/' + repo;
}

QString AgentConnector::commandWithCode(const std::optional<QString>& code) const
{
    // Replacement works in place, so it runs on a copy and the stored template can be filled
    // again. "add {code}" gives "add AB12" for code "AB12" and "add ------" for an absent or empty
    // one.
    QString out = installCommand;
    return out.replace(QLatin1String("{code}"), code && !code->isEmpty() ? *code : QStringLiteral("------"));
}
