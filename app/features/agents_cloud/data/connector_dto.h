#pragma once
// One connector of the catalogue: a plug-in for an outside agent platform, published in a public
// repository, with the install command handed to the agent together with a connect code. Texts
// arrive in several languages and are resolved for one language tag; an entry that breaks a rule
// is dropped on its own.

#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct AgentConnector {
    QString id;
    QString owner; // of the repository on the code-hosting site
    QString repo;
    bool official = false;
    QString iconUrl; // https only, else empty
    QString installCommand; // holds "{code}"
    QString agentName;
    QString summary;
    QStringList features;
    QStringList notes;

    // None when the entry breaks a rule.
    static std::optional<AgentConnector> tryParse(const Json& j, const QString& localeTag);
    // Objects only, rejected ones skipped, the first of each id kept.
    static QList<AgentConnector> parseList(const Json& raw, const QString& localeTag);

    QString repoLabel() const { return owner + u'/' + repo; }
    QString repoUrl() const;
    // "{code}" replaced everywhere; "------" while there is no code.
    QString commandWithCode(const std::optional<QString>& code) const;

    bool operator==(const AgentConnector&) const = default;
};

// The code-hosting site that publishes the connectors.
inline constexpr const char* kConnectorHostBase = "https://github.com/";
