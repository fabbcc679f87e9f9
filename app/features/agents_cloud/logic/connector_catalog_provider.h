#pragma once
// The connector catalogue the create-agent and connect-code pages show: the cached list at once,
// then the service's; the two built-in connectors only when no list was ever received. A change
// of language re-reads the cached list in the new language.
//
//   ConnectorCatalogState s = scope.read(connectorCatalogProvider);
//   if (s.source == ConnectorCatalogSource::fallback) showBanner();

#include "app/core/providers/locale_provider.h"
#include "app/features/agents_cloud/data/connector_dto.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ConnectorCatalogRepo;

enum class ConnectorCatalogSource { loading, cached, remote, fallback };

struct ConnectorCatalogState {
    QList<AgentConnector> connectors;
    ConnectorCatalogSource source = ConnectorCatalogSource::loading;
    bool isEmpty() const { return connectors.isEmpty() && source != ConnectorCatalogSource::loading; }
    bool operator==(const ConnectorCatalogState&) const = default;
};

class ConnectorCatalogNotifier : public StateNotifier<ConnectorCatalogState>,
                                 public std::enable_shared_from_this<ConnectorCatalogNotifier> {
public:
    ConnectorCatalogNotifier(std::shared_ptr<ConnectorCatalogRepo> repository, QString localeTag);

    // Cache, then fetch; never fails.
    Task<void> load();
    void loadFromCacheOnly();
    void applyLocaleTag(const QString& tag);
    // Fetches again.
    Task<void> retry();
    const QString& localeTag() const { return localeTag_; }

private:
    static Task<void> fetch(std::weak_ptr<ConnectorCatalogNotifier> weak, std::shared_ptr<ConnectorCatalogRepo> repository);
    std::shared_ptr<ConnectorCatalogRepo> repository_;
    QString localeTag_;
};

// The built-in connectors, texts in the language active now.
QList<AgentConnector> builtinConnectors();
// The instruction for an agent that speaks the agent protocol itself.
QString protocolDiyCommandWithCode(const std::optional<QString>& code);
// The agent-protocol document that instruction points to.
QString agentProtocolDocUrl();
QString connectorLocaleTagFor(LocalePref pref);

extern const NotifierProvider<ConnectorCatalogNotifier> connectorCatalogProvider;
