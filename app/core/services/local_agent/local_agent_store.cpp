/*
 * Loads, saves and deletes the list of agent bindings as one JSON document, with the access and
 * refresh tokens under per-agent keys in the secure store. load(), save() and deleteAll() queue
 * their work on one process-wide chain; loadNow(), saveNow() and deleteNow() do it and must run
 * only as queued steps. Loading fills in the tokens the document lacks, and saving compares the
 * old document with the new list to find agents whose tokens must go. A document that cannot be
 * read or decoded is moved aside before a new one is written.
 */
#include "app/core/services/local_agent/local_agent_store.h"

#include "app/core/services/local_agent/local_agent_files.h"
#include "platform/async/serial_chain.h"
#include "platform/log/logger.h"
#include "platform/secure_store/secure_store.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <stdexcept>

namespace {

const Logger storeLog{"local_agents.store"};

// The bindings of a document, or nullopt when the text is not one (damaged). Blank text is an
// empty document.
std::optional<QList<LocalAgentBinding>> decodeAgentDocument(const QByteArray& bytes)
{
    // loadNow() and saveNow() treat an empty list as a valid document but send the file aside on
    // nullopt. So {"bindings":[]} gives an empty list, while {} and [] give nullopt. An entry that
    // fromJson() rejects is left out without making the document damaged.
    QList<LocalAgentBinding> out;
    if (bytes.trimmed().isEmpty()) return out;
    const std::optional<Json> doc = json::tryParse(bytes.toStdString());
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto list = doc->find("bindings");
    if (list == doc->end() || !list->is_array()) return std::nullopt;
    for (const Json& entry : *list)
        if (std::optional<LocalAgentBinding> b = LocalAgentBinding::fromJson(entry)) out.push_back(std::move(*b));
    return out;
}

// A missing entry and a failed read both come back as an empty string, so callers cannot tell them
// apart. The key is taken by value so that it lives in the coroutine frame across the wait.
Task<QString> readAgentToken(SecureStore& store, QString key)
{
    try {
        std::optional<QString> v = co_await store.read(key);
        co_return v.value_or(QString());
    } catch (const std::exception& e) {
        storeLog.w("cannot read an agent token", errorText(e));
        co_return QString();
    }
}

} // namespace

QString LocalAgentStore::accessTokenKey(const QString& agentId)
{
    return QStringLiteral("local_agent_access_token:") + agentId;
}

QString LocalAgentStore::refreshTokenKey(const QString& agentId)
{
    return QStringLiteral("local_agent_refresh_token:") + agentId;
}

LocalAgentStore::LocalAgentStore(std::shared_ptr<SecureStore> secureStore, std::function<QString()> directory)
    : secure_(std::move(secureStore)), directory_(std::move(directory))
{
}

// The function-local static gives all stores of the process the same chain, so two instances on
// one file cannot mix their reads and writes.
SerialChain& LocalAgentStore::writeChain()
{
    static SerialChain chain;
    return chain;
}

QString LocalAgentStore::filePath() const
{
    const QString dir = directory_ ? directory_() : localagentfiles::supportDirectory();
    return QDir(dir).filePath(QString::fromLatin1(kFileName));
}

QList<LocalAgentBinding> LocalAgentStore::decode(const QString& text)
{
    return decodeAgentDocument(text.toUtf8()).value_or(QList<LocalAgentBinding>());
}

QString LocalAgentStore::encode(const QList<LocalAgentBinding>& bindings)
{
    Json list = Json::array();
    for (const LocalAgentBinding& b : bindings) list.push_back(b.toJson());
    const Json doc = {{"version", 1}, {"bindings", std::move(list)}};
    return QString::fromStdString(doc.dump());
}

// The throw is what protects the old file: it ends saveNow() before anything is overwritten. In
// loadNow() it is caught and gives an empty list.
void LocalAgentStore::keepDamagedFileAside(const QString& path) const
{
    const QString aside = localagentfiles::moveAside(path);
    if (aside.isEmpty()) throw std::runtime_error("cannot move the unreadable " + path.toStdString() + " aside");
    storeLog.w("kept an unreadable agent list aside: " + aside.toStdString());
}

Task<QList<LocalAgentBinding>> LocalAgentStore::load()
{
    // Loading is queued like a write because it may itself move the file aside or rewrite it.
    auto step = [this]() { return loadNow(); };
    Task<QList<LocalAgentBinding>> queued = writeChain().run(step);
    co_return co_await queued;
}

Task<QList<LocalAgentBinding>> LocalAgentStore::loadNow()
{
    const QString path = filePath();
    QList<LocalAgentBinding> bindings;
    try {
        std::optional<QByteArray> bytes;
        try {
            bytes = localagentfiles::readIfExists(path);
        } catch (const std::exception& e) {
            storeLog.w("cannot read the agent list", errorText(e));
            keepDamagedFileAside(path);
            co_return bindings;
        }
        if (!bytes) co_return bindings;
        std::optional<QList<LocalAgentBinding>> decoded = decodeAgentDocument(*bytes);
        if (!decoded) {
            keepDamagedFileAside(path);
            co_return bindings;
        }
        bindings = std::move(*decoded);
    } catch (const std::exception& e) {
        storeLog.w("cannot load the agent list", errorText(e));
        co_return QList<LocalAgentBinding>();
    }

    // The file is rewritten only if it held a token and no move failed. With two agents and four
    // tokens in the file, one failed write leaves tokensMoved false and the file as it was; the
    // next load then finds all four again and repeats the writes.
    bool fileHeldTokens = false;
    bool tokensMoved = true;
    for (LocalAgentBinding& b : bindings) {
        for (int which = 0; which < 2; ++which) {
            QString* token = which == 0 ? &b.accessToken : &b.refreshToken;
            const QString key = which == 0 ? accessTokenKey(b.agentId) : refreshTokenKey(b.agentId);
            if (token->isEmpty()) {
                QString stored = co_await readAgentToken(*secure_, key);
                *token = stored;
                continue;
            }
            // A token found in the file replaces whatever the secure store holds under its key.
            fileHeldTokens = true;
            try {
                co_await secure_->write(key, *token);
            } catch (const std::exception& e) {
                tokensMoved = false;
                storeLog.w("cannot move an agent token to the secure store", errorText(e));
            }
        }
    }
    // Tokens in the clear stay on disk no longer than it takes to write the file again; when a
    // token could not be moved the file keeps it until the next load tries again.
    if (fileHeldTokens && tokensMoved) {
        try {
            localagentfiles::writeWhole(path, encode(bindings).toUtf8());
        } catch (const std::exception& e) {
            storeLog.w("cannot rewrite the agent list without its tokens", errorText(e));
        }
    }
    co_return bindings;
}

Task<void> LocalAgentStore::save(QList<LocalAgentBinding> bindings)
{
    // The list moves into the step, which holds it until its turn comes. Unlike load() and
    // deleteAll(), errors of this step reach the caller.
    auto step = [this, bindings = std::move(bindings)]() { return saveNow(bindings); };
    Task<void> queued = writeChain().run(step);
    co_await queued;
}

Task<void> LocalAgentStore::saveNow(QList<LocalAgentBinding> bindings)
{
    const QString path = filePath();
    bool damaged = false;
    // Starts as the agents of the old document and ends as those missing from the new list: old
    // {a, b} and new {b, c} leave {a}. A damaged document yields no ids, so no tokens are removed
    // after it.
    QSet<QString> leaving;
    try {
        if (const std::optional<QByteArray> old = localagentfiles::readIfExists(path)) {
            const std::optional<QList<LocalAgentBinding>> before = decodeAgentDocument(*old);
            damaged = !before.has_value();
            for (const LocalAgentBinding& b : before.value_or(QList<LocalAgentBinding>())) leaving.insert(b.agentId);
        }
    } catch (const std::exception&) {
        damaged = true;
    }
    if (damaged) keepDamagedFileAside(path);
    for (const LocalAgentBinding& b : bindings) {
        leaving.remove(b.agentId);
        // An empty token is one this process never had (a locked keyring at load, say); writing
        // it would wipe the stored one.
        if (!b.accessToken.isEmpty()) co_await secure_->write(accessTokenKey(b.agentId), b.accessToken);
        if (!b.refreshToken.isEmpty()) co_await secure_->write(refreshTokenKey(b.agentId), b.refreshToken);
    }
    // Reached only when the token writes above succeeded; one that throws ends the save with the
    // new list unwritten.
    localagentfiles::writeWhole(path, encode(bindings).toUtf8());
    // An agent that left the list takes its tokens with it, once the list without it is written.
    for (const QString& agentId : leaving) co_await removeTokensOf(agentId);
}

Task<void> LocalAgentStore::removeTokensOf(QString agentId)
{
    const QStringList keys{accessTokenKey(agentId), refreshTokenKey(agentId)};
    // The try sits inside the loop so that a failure on the access token does not keep the refresh
    // token from being removed.
    for (const QString& key : keys) {
        try {
            co_await secure_->remove(key);
        } catch (const std::exception& e) {
            storeLog.w("cannot remove an agent token", errorText(e));
        }
    }
}

Task<void> LocalAgentStore::deleteAll()
{
    auto step = [this]() { return deleteNow(); };
    Task<void> queued = writeChain().run(step);
    co_await queued;
}

Task<void> LocalAgentStore::deleteNow()
{
    const QString path = filePath();
    try {
        const std::optional<QByteArray> bytes = localagentfiles::readIfExists(path);
        if (!bytes) co_return;
        // The file is the only record of which agents have tokens, so they are removed before it
        // is.
        for (const LocalAgentBinding& b : decodeAgentDocument(*bytes).value_or(QList<LocalAgentBinding>()))
            co_await removeTokensOf(b.agentId);
        QFile::remove(path);
    } catch (const std::exception& e) {
        storeLog.w("cannot delete the agent list", errorText(e));
    }
}
