#pragma once
// The file "local_agents.json" of the application-support folder that keeps every local agent
// binding, and the agents' tokens in the secure store. Keeps no bindings in memory: the caller
// owns the list and hands the whole of it to every save. Writes of the whole process run one
// after another, so the file always holds the list of the last save.
//
//   LocalAgentStore store(secureStore);
//   QList<LocalAgentBinding> list = co_await store.load();
//   co_await store.save(list);
//
// A file that cannot be read or parsed is kept aside ("local_agents.json.damaged-<time>")
// before anything is written in its place, so a damaged file never costs the bindings.

#include "app/core/services/local_agent/local_agent_binding.h"
#include "platform/async/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SecureStore;
class SerialChain;

class LocalAgentStore {
public:
    static constexpr const char* kFileName = "local_agents.json";
    static QString accessTokenKey(const QString& agentId);
    static QString refreshTokenKey(const QString& agentId);

    // directory is asked at each operation; without one the application-support folder.
    explicit LocalAgentStore(std::shared_ptr<SecureStore> secureStore, std::function<QString()> directory = {});

    // Never fails: a missing or unreadable file gives no bindings. Tokens an older file still
    // holds move to the secure store and the file is written again without them at once.
    Task<QList<LocalAgentBinding>> load();
    // Writes the list; the tokens of agents the previous list held and this one does not are
    // removed from the secure store.
    Task<void> save(QList<LocalAgentBinding> bindings);
    // Removes the file and the tokens of the bindings it held; errors are ignored.
    Task<void> deleteAll();

    // Blank, malformed or wrongly shaped text gives no bindings; bad entries are skipped.
    static QList<LocalAgentBinding> decode(const QString& text);
    // Compact, without a trailing line end.
    static QString encode(const QList<LocalAgentBinding>& bindings);

    QString filePath() const;

private:
    static SerialChain& writeChain();
    Task<QList<LocalAgentBinding>> loadNow();
    Task<void> saveNow(QList<LocalAgentBinding> bindings);
    Task<void> deleteNow();
    // Both token entries of the agent; a failure is logged, not raised.
    Task<void> removeTokensOf(QString agentId);
    // Moves a file that does not decode aside; throws when it cannot be moved.
    void keepDamagedFileAside(const QString& path) const;

    std::shared_ptr<SecureStore> secure_;
    std::function<QString()> directory_;
};
