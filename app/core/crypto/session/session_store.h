#pragma once
// Ratchet sessions and skipped message keys in the per-user database (`sessions`,
// `skipped_keys`), sealed at rest. The session manager is the only caller and runs every call
// inside its own transaction: bind the store to it with `in(tx)`.

#include "app/core/crypto/session/session_id.h"
#include "app/core/crypto/session/session_sealer.h"
#include "platform/sqlite/database.h"

#include <QByteArray>

#include <memory>
#include <optional>

class SessionStore {
public:
    // Keys kept per peer device at most; a full device loses its oldest in one batch.
    static constexpr int64_t kMaxSkippedPerDevice = 1000;
    static constexpr int64_t kTrimBatch = 100;

    // Its statements that write a session row carry a mark of this store (and the stores made
    // from it by in()), so that writes of another store of the same file can be told apart.
    SessionStore(SqlExecutor& db, SessionSealer& sealer);

    // The same store over a running transaction.
    SessionStore in(SqlExecutor& tx) const { return SessionStore(tx, *sealer_, texts_); }

    Task<std::optional<QByteArray>> loadSessionState(SessionId id);
    // The row's stored bytes as they are, and a state opened from them.
    Task<std::optional<QByteArray>> loadSealedState(SessionId id);
    Task<QByteArray> openState(SessionId id, QByteArray stored);
    Task<void> saveSessionState(SessionId id, QByteArray serializedState);
    // The row's stored form of a state, and the save of one sealed so.
    Task<QByteArray> sealState(SessionId id, QByteArray serializedState);
    Task<void> saveSealedState(SessionId id, QByteArray sealed);
    // Saves `sealed` only when the row still holds `expected` (this manager's last write):
    // false when the row was changed or removed behind it, and then nothing is written.
    Task<bool> replaceSealedState(SessionId id, QByteArray sealed, QByteArray expected);
    // The same guarded write, run in `tx`'s commit job: one trip to the worker for the whole
    // transaction. `changes` is 0 when the row no longer held `expected` (nothing was written).
    Completer<ExecResult> replaceSealedStateAtCommit(Tx& tx, const SessionId& id, QByteArray sealed,
                                                     QByteArray expected) const;
    Task<void> touch(SessionId id);
    Task<int64_t> countSkippedFor(SessionId id);
    // `chainKeyId` is the base64 text of the chain's peer ratchet public key.
    Task<void> saveSkippedKey(QString chainKeyId, SessionId id, int64_t messageIndex, QByteArray messageKey);
    Task<std::optional<QByteArray>> popSkippedKey(QString chainKeyId, SessionId id, int64_t messageIndex);
    // The key without taking it out.
    Task<std::optional<QByteArray>> peekSkippedKey(QString chainKeyId, SessionId id, int64_t messageIndex);

    // Statements for a transaction another store runs: the state saved, a key kept (a key
    // already kept stays as it is), a key dropped, and the oldest keys beyond the cap trimmed.
    Task<SqlStatement> saveStateStatement(SessionId id, QByteArray serializedState);
    SqlStatement saveSealedStatement(const SessionId& id, QByteArray sealed) const;
    Task<SqlStatement> keepKeyStatement(QString chainKeyId, SessionId id, int64_t messageIndex, QByteArray messageKey);
    static SqlStatement dropKeyStatement(const QString& chainKeyId, const SessionId& id, int64_t messageIndex);
    static SqlStatement trimKeysStatement(const SessionId& id);
    // The texts of every statement of this store that writes a session row.
    std::vector<QString> sessionWrites() const;

private:
    struct Texts {
        QString save;
        QString replace;
        QString touch;
    };
    SessionStore(SqlExecutor& db, SessionSealer& sealer, std::shared_ptr<const Texts> texts)
        : db_(&db), sealer_(&sealer), texts_(std::move(texts))
    {
    }
    static QByteArray stateContext(const SessionId& id);
    static QByteArray keyContext(const QString& chainKeyId, const SessionId& id, int64_t messageIndex);

    SqlExecutor* db_;
    SessionSealer* sealer_;
    std::shared_ptr<const Texts> texts_;
};
