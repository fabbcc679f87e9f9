#pragma once
// The per-agent session chains of "local_agent_sessions.json": read once on first use, kept
// for the life of the runtime, and written whole after a change. Writes run one after another.
//
//   SessionChainStore chains;
//   co_await chains.purge(agentId);   // rewrites the file only when the agent had a chain

#include "platform/async/task.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class SerialChain;

class SessionChainStore {
public:
    using Chain = std::map<QString, QString>;
    using Chains = std::map<QString, Chain>;
    static constexpr const char* kFileName = "local_agent_sessions.json";

    // directory is asked when the file is read or written; without one the application-support
    // folder.
    explicit SessionChainStore(std::function<QString()> directory = {});
    ~SessionChainStore();

    Task<void> purge(QString agentId);
    // The loaded chains (loading them first when needed).
    const Chains& chains();

    // Blank, malformed or wrongly shaped text gives no chains; empty keys, values and chains
    // are dropped.
    static Chains decode(const QString& text);
    static QString encode(const Chains& chains);

private:
    void ensureLoaded();
    Task<void> writeNow(Chains snapshot);
    QString filePath() const;

    std::function<QString()> directory_;
    std::optional<Chains> chains_;
    // A file that did not decode; kept aside before the first write.
    bool damaged_ = false;
    std::unique_ptr<SerialChain> writes_;
};
