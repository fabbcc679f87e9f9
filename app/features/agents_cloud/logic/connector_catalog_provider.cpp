/*
 * Publishes the connector list together with where it came from. load() shows the cached list
 * first and then runs the fetch, which writes a good answer to the cache and replaces the state;
 * after a failure the built-in pair is shown if the state holds neither a cached nor a remote
 * list. The fetch is a static coroutine that owns the repository but holds the notifier weakly, so
 * a slow request doesn't keep a discarded notifier alive. A language change parses the cached JSON
 * again without a new request.
 */
#include "app/features/agents_cloud/logic/connector_catalog_provider.h"

#include "app/features/agents_cloud/data/connector_repository.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger connectorCatalogLog{"agent.connector_catalog"};

// Deployment values: who publishes the built-in plug-ins and where their documents live.
constexpr const char* kConnectorPublisher = "halvorn-ai";
constexpr const char* kPluginInstallDoc = "https://plugins.halvorn.app/install.md";
constexpr const char* kAgentProtocolDoc = "https://plugins.halvorn.app/agent-protocol.md";

// Leaves {code} in the text as a placeholder, unlike protocolDiyCommandWithCode, which fills it
// in.
QString builtinInstallCommand()
{
    return QStringLiteral("Strictly follow the instruction from ") + QLatin1String(kPluginInstallDoc) +
           QStringLiteral(" to install and activate halvorn plugin. The active code is {code}.");
}

} // namespace

ConnectorCatalogNotifier::ConnectorCatalogNotifier(std::shared_ptr<ConnectorCatalogRepo> repository, QString localeTag)
    : StateNotifier(ConnectorCatalogState{}), repository_(std::move(repository)), localeTag_(std::move(localeTag))
{
}

void ConnectorCatalogNotifier::loadFromCacheOnly()
{
    std::optional<Json> cached;
    try {
        cached = repository_->readCached();
    } catch (const std::exception& e) {
        connectorCatalogLog.w("connector cache read failed; continuing as if there were no cache", e);
    }
    // Without a cached list the state stays as it is, loading included. The cache holds the raw
    // JSON, not parsed connectors, which is why another language can be applied to it later.
    if (cached && !disposed()) setState({AgentConnector::parseList(*cached, localeTag_), ConnectorCatalogSource::cached});
}

Task<void> ConnectorCatalogNotifier::load()
{
    loadFromCacheOnly();
    // Nothing after the await touches a member, as the notifier may be gone by then.
    auto task = fetch(weak_from_this(), repository_);
    co_await std::move(task);
}

Task<void> ConnectorCatalogNotifier::retry()
{
    // The state stays as it is until the fetch answers.
    if (disposed()) co_return;
    auto task = fetch(weak_from_this(), repository_);
    co_await std::move(task);
}

void ConnectorCatalogNotifier::applyLocaleTag(const QString& tag)
{
    if (tag == localeTag_) return;
    localeTag_ = tag;
    // A list shown as remote is marked cached after this, since it now comes from the stored copy.
    loadFromCacheOnly();
}

Task<void> ConnectorCatalogNotifier::fetch(std::weak_ptr<ConnectorCatalogNotifier> weak,
                                           std::shared_ptr<ConnectorCatalogRepo> repository)
{
    std::optional<Json> raw;
    try {
        auto task = repository->fetchRaw();
        Json fetched = co_await std::move(task);
        // Written before the notifier is looked up, so the answer is kept for the next start even
        // if the notifier went away during the request.
        repository->writeCache(fetched);
        raw = std::move(fetched);
    } catch (const std::exception& e) {
        connectorCatalogLog.w("connector catalogue fetch failed", e);
    }
    std::shared_ptr<ConnectorCatalogNotifier> self = weak.lock();
    if (!self || self->disposed()) co_return;
    if (raw) {
        // The language tag is read now, not when the request began, so a change made during the
        // fetch is respected.
        self->setState({AgentConnector::parseList(*raw, self->localeTag_), ConnectorCatalogSource::remote});
        co_return;
    }
    // A list once received stays; only without one do the built-in connectors stand in.
    const ConnectorCatalogSource source = self->state().source;
    // This covers the loading state and an earlier fallback, whose texts are then built again in
    // the language active now.
    if (source != ConnectorCatalogSource::remote && source != ConnectorCatalogSource::cached)
        self->setState({builtinConnectors(), ConnectorCatalogSource::fallback});
}

QList<AgentConnector> builtinConnectors()
{
    const AppLocalizations& l10n = appL10n();
    AgentConnector openClaw;
    openClaw.id = QStringLiteral("openclaw-official");
    openClaw.owner = QLatin1String(kConnectorPublisher);
    openClaw.repo = QStringLiteral("halvorn-plugin-openclaw");
    openClaw.official = true;
    openClaw.installCommand = builtinInstallCommand();
    openClaw.agentName = QStringLiteral("OpenClaw");
    openClaw.summary = l10n.agentConnectorOpenClawSummary();
    openClaw.notes = {l10n.agentOpenClawRestartHint()};
    // The copy shares the owner, the official flag and the install command; the notes must be
    // cleared below because the restart hint belongs to OpenClaw alone.
    AgentConnector hermes = openClaw;
    hermes.id = QStringLiteral("hermes-official");
    hermes.repo = QStringLiteral("halvorn-plugin-hermes-agent");
    hermes.agentName = QStringLiteral("Hermes Agent");
    hermes.summary = l10n.agentConnectorHermesSummary();
    hermes.notes.clear();
    return {openClaw, hermes};
}

QString agentProtocolDocUrl()
{
    return QString::fromLatin1(kAgentProtocolDoc);
}

QString protocolDiyCommandWithCode(const std::optional<QString>& code)
{
    QString out = QStringLiteral("Strictly follow the spec at {url} to implement the Halvorn agent protocol and connect. "
                                 "The connect code is {code}.");
    // The URL goes in before the code, so the code's own text is not searched for {url}. A missing
    // or empty code shows as six dashes.
    out.replace(QLatin1String("{url}"), QLatin1String(kAgentProtocolDoc));
    return out.replace(QLatin1String("{code}"), code && !code->isEmpty() ? *code : QStringLiteral("------"));
}

QString connectorLocaleTagFor(LocalePref pref)
{
    return effectiveLanguageFor(pref, systemLocales());
}

const NotifierProvider<ConnectorCatalogNotifier> connectorCatalogProvider{"connectorCatalog", [](Ref& ref) {
    std::shared_ptr<ConnectorCatalogRepo> repository = ref.watch(connectorRepositoryProvider);
    // The locale is read here and not watched: a watch would build a new notifier and fetch again
    // on each language change, while the listener below only parses the cache anew.
    auto notifier = std::make_shared<ConnectorCatalogNotifier>(std::move(repository),
                                                                connectorLocaleTagFor(ref.read(localeProvider)));
    // Weak, so that the listener doesn't keep the notifier alive.
    std::weak_ptr<ConnectorCatalogNotifier> weak = notifier;
    ref.listen(localeProvider, [weak](const LocalePref& pref) {
        if (auto n = weak.lock()) n->applyLocaleTag(connectorLocaleTagFor(pref));
    });
    fireAndForget("agents.connectorCatalog.load", notifier->load());
    return notifier;
}};
