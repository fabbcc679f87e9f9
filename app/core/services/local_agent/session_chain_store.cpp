/*
 * Keeps the session chains in memory after one lazy read and writes the whole document after a
 * purge. purge() changes the map at once and then queues a snapshot on this store's own chain, so
 * memory may be ahead of the file until the write ends. Read and write failures are logged and not
 * raised.
 */
#include "app/core/services/local_agent/session_chain_store.h"

#include "app/core/services/local_agent/local_agent_files.h"
#include "platform/async/serial_chain.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"

#include <QDir>

namespace {

const Logger chainLog{"local_agents.sessions"};

// Returns nullopt only when the document as a whole has the wrong shape; bad parts are dropped one
// by one. For {"chains":{"a":{"k":"s","x":""},"b":{}}} the result is just a with k = s.
std::optional<SessionChainStore::Chains> decodeChainDocument(const QByteArray& bytes)
{
    SessionChainStore::Chains out;
    if (bytes.trimmed().isEmpty()) return out;
    const std::optional<Json> doc = json::tryParse(bytes.toStdString());
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto chains = doc->find("chains");
    if (chains == doc->end() || !chains->is_object()) return std::nullopt;
    for (const auto& [agentId, entries] : chains->items()) {
        if (agentId.empty() || !entries.is_object()) continue;
        SessionChainStore::Chain chain;
        for (const auto& [key, value] : entries.items()) {
            if (key.empty() || !value.is_string() || value.get<std::string>().empty()) continue;
            chain[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
        }
        if (!chain.empty()) out[QString::fromStdString(agentId)] = std::move(chain);
    }
    return out;
}

} // namespace

SessionChainStore::SessionChainStore(std::function<QString()> directory)
    : directory_(std::move(directory)), writes_(std::make_unique<SerialChain>())
{
}

// Defined here, where SerialChain is a complete type, as the unique_ptr needs it to delete the
// chain.
SessionChainStore::~SessionChainStore() = default;

QString SessionChainStore::filePath() const
{
    const QString dir = directory_ ? directory_() : localagentfiles::supportDirectory();
    return QDir(dir).filePath(QString::fromLatin1(kFileName));
}

SessionChainStore::Chains SessionChainStore::decode(const QString& text)
{
    return decodeChainDocument(text.toUtf8()).value_or(Chains());
}

QString SessionChainStore::encode(const Chains& chains)
{
    Json map = Json::object();
    for (const auto& [agentId, chain] : chains) {
        Json entries = Json::object();
        for (const auto& [key, value] : chain) entries[key.toStdString()] = value.toStdString();
        map[agentId.toStdString()] = std::move(entries);
    }
    const Json doc = {{"version", 1}, {"chains", std::move(map)}};
    return QString::fromStdString(doc.dump());
}

void SessionChainStore::ensureLoaded()
{
    if (chains_) return;
    // Set before the read so that a missing or unreadable file leaves an empty map rather than
    // none: chains() and purge() may dereference it, and the read is not tried again.
    chains_.emplace();
    try {
        const std::optional<QByteArray> bytes = localagentfiles::readIfExists(filePath());
        if (!bytes) return;
        std::optional<Chains> decoded = decodeChainDocument(*bytes);
        if (decoded) chains_ = std::move(*decoded);
        else damaged_ = true;
    } catch (const std::exception& e) {
        damaged_ = true;
        chainLog.w("cannot read the session chains", errorText(e));
    }
}

const SessionChainStore::Chains& SessionChainStore::chains()
{
    ensureLoaded();
    return *chains_;
}

Task<void> SessionChainStore::purge(QString agentId)
{
    ensureLoaded();
    // An agent without a chain costs no write.
    if (chains_->erase(agentId) == 0) co_return;
    // The copy is taken now, not when the write runs. Two purges in a row queue two snapshots, and
    // the later one, lacking both agents, is written last.
    auto step = [this, snapshot = *chains_]() { return writeNow(snapshot); };
    Task<void> queued = writes_->run(step);
    co_await queued;
}

Task<void> SessionChainStore::writeNow(Chains snapshot)
{
    try {
        const QString path = filePath();
        if (damaged_) {
            if (localagentfiles::moveAside(path).isEmpty()) throw std::runtime_error("cannot move the unreadable session chains aside");
            damaged_ = false;
        }
        localagentfiles::writeWhole(path, encode(snapshot).toUtf8());
    } catch (const std::exception& e) {
        // The purge stays in effect in memory although the file still lists the agent.
        chainLog.w("cannot write the session chains", errorText(e));
    }
    co_return;
}
