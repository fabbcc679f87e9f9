/*
 * Keeps one sealed state per peer device and a capped set of sealed skipped message keys in
 * SQLite. Values pass through the sealer on the way in and out, under a context built from the
 * row's own identifiers, so bytes copied to another row do not open there. Writes come in two
 * forms: calls that run at once, and statements handed back for a caller's transaction. Guarded
 * replaces compare the sealed bytes last seen in the row, so a caller has to keep those bytes, not
 * just the opened state.
 */
#include "app/core/crypto/session/session_store.h"

#include "platform/time/clock.h"

#include <atomic>

namespace {

// The closing NUL marks where a field ends: without it "ab" and "c" would give the same bytes as
// "a" and "bc".
QByteArray field(const QString& s) { return s.toUtf8() + '\0'; }

// The statements of every send and saved step, kept as texts: converting one from UTF-8 again
// for each call cost more than binding it.
const QString kLoadState = QStringLiteral("SELECT state FROM sessions WHERE peer_user_id = ?1 AND peer_device_id = ?2");
// A conflict overwrites created_at too, so after a save both times hold the moment of that save.
const QString kSaveState = QStringLiteral(
    "INSERT INTO sessions (peer_user_id, peer_device_id, state, state_version, created_at, last_used_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (peer_user_id, peer_device_id) DO UPDATE SET "
    "peer_user_id = excluded.peer_user_id, peer_device_id = excluded.peer_device_id, state = excluded.state, "
    "state_version = excluded.state_version, created_at = excluded.created_at, last_used_at = excluded.last_used_at");
// The match on the old state makes this a compare-and-swap. Each seal uses a new random nonce, so
// even the same plain state sealed twice gives different bytes, and equality points to one
// particular write.
const QString kReplaceState = QStringLiteral(
    "UPDATE sessions SET state = ?1, state_version = ?2, created_at = ?3, last_used_at = ?4 "
    "WHERE peer_user_id = ?5 AND peer_device_id = ?6 AND state = ?7");
const QString kTouch = QStringLiteral("UPDATE sessions SET last_used_at = ?1 WHERE peer_user_id = ?2 AND peer_device_id = ?3");

std::atomic<uint64_t> nextStore{1};
const QString kKeepKey = QStringLiteral(
    "INSERT OR IGNORE INTO skipped_keys (peer_user_id, peer_device_id, chain_dh, message_index, message_key, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");

} // namespace

SessionStore::SessionStore(SqlExecutor& db, SessionSealer& sealer) : db_(&db), sealer_(&sealer)
{
    // The number differs for each store built through this constructor, while stores made by in()
    // share the texts and so the mark. SQLite skips the comment when it runs the statement, but
    // the text still tells whose write it was.
    const QString mark = QStringLiteral("/* store %1 */ ").arg(nextStore.fetch_add(1));
    texts_ = std::make_shared<const Texts>(Texts{mark + kSaveState, mark + kReplaceState, mark + kTouch});
}

QByteArray SessionStore::stateContext(const SessionId& id)
{
    // One buffer: this is built for every seal and open of a state.
    static const QByteArray head = QByteArray("halv.e2ee.session.state.v1") + '\0';
    // The layout is user, NUL, device, NUL after the head, and the 2 in the reserve counts those
    // NULs. Rows already sealed open only with these exact bytes, so changing the head or the
    // order would make them unreadable.
    const QByteArray user = id.peerUserId.toUtf8();
    const QByteArray device = id.peerDeviceId.toUtf8();
    QByteArray out;
    out.reserve(head.size() + user.size() + device.size() + 2);
    out.append(head).append(user).append('\0').append(device).append('\0');
    return out;
}

QByteArray SessionStore::keyContext(const QString& chainKeyId, const SessionId& id, int64_t messageIndex)
{
    // The NUL is added as a QByteArray because adding a char to a string literal would only move
    // the pointer. The index comes last and needs no terminator.
    return "halv.e2ee.session.skipped.v1" + QByteArray(1, '\0') + field(id.peerUserId) + field(id.peerDeviceId)
         + field(chainKeyId) + QByteArray::number(messageIndex);
}

Task<std::optional<QByteArray>> SessionStore::loadSealedState(SessionId id)
{
    std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId};
    std::vector<SqlRow> rows =
        co_await db_->select(kLoadState, std::move(args));
    // No row gives nullopt; otherwise the bytes come back still sealed, fit to be passed later as
    // `expected` to a guarded replace.
    if (rows.empty()) co_return std::nullopt;
    co_return rows.front().read<QByteArray>("state");
}

Task<QByteArray> SessionStore::openState(SessionId id, QByteArray stored)
{
    co_return co_await sealer_->openState(std::move(stored), stateContext(id));
}

Task<std::optional<QByteArray>> SessionStore::loadSessionState(SessionId id)
{
    std::optional<QByteArray> stored = co_await loadSealedState(id);
    if (!stored) co_return std::nullopt;
    co_return co_await openState(std::move(id), std::move(*stored));
}

Task<QByteArray> SessionStore::sealState(SessionId id, QByteArray serializedState)
{
    co_return co_await sealer_->seal(std::move(serializedState), stateContext(id));
}

SqlStatement SessionStore::saveSealedStatement(const SessionId& id, QByteArray sealed) const
{
    // The clock is read once so that both times in the row are equal.
    const int64_t now = Clock::current().nowMs();
    std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId, std::move(sealed), int64_t(1), now, now};
    return SqlStatement{texts_->save, std::move(args)};
}

Task<SqlStatement> SessionStore::saveStateStatement(SessionId id, QByteArray serializedState)
{
    // The id is copied here, not moved, because the statement below still needs it.
    QByteArray sealed = co_await sealState(id, std::move(serializedState));
    co_return saveSealedStatement(id, std::move(sealed));
}

Task<void> SessionStore::saveSessionState(SessionId id, QByteArray serializedState)
{
    SqlStatement save = co_await saveStateStatement(std::move(id), std::move(serializedState));
    co_await db_->execute(std::move(save.sql), std::move(save.args));
}

Task<void> SessionStore::saveSealedState(SessionId id, QByteArray sealed)
{
    SqlStatement save = saveSealedStatement(id, std::move(sealed));
    co_await db_->execute(std::move(save.sql), std::move(save.args));
}

namespace {

// The same columns as the upsert above, so a row reads alike whichever path wrote it.
std::vector<SqlValue> replaceStateArgs(const SessionId& id, QByteArray sealed, QByteArray expected)
{
    // The order follows the numbering in kReplaceState, not that of the upsert: new values first,
    // then the row's identifiers, and the expected bytes last as ?7.
    const int64_t now = Clock::current().nowMs();
    return {std::move(sealed), int64_t(1), now, now, id.peerUserId, id.peerDeviceId, std::move(expected)};
}

} // namespace

Task<bool> SessionStore::replaceSealedState(SessionId id, QByteArray sealed, QByteArray expected)
{
    const ExecResult done = co_await db_->execute(texts_->replace, replaceStateArgs(id, std::move(sealed), std::move(expected)));
    // Zero changes means that the row is gone or holds other bytes; the caller then has to load it
    // again before stepping the state further.
    co_return done.changes == 1;
}

Completer<ExecResult> SessionStore::replaceSealedStateAtCommit(Tx& tx, const SessionId& id, QByteArray sealed,
                                                               QByteArray expected) const
{
    // The outcome is known only once the commit job has run, so the caller must check `changes`
    // itself; nothing here turns a lost race into false or an error.
    return tx.executeAtCommit(texts_->replace, replaceStateArgs(id, std::move(sealed), std::move(expected)));
}

Task<SqlStatement> SessionStore::keepKeyStatement(QString chainKeyId, SessionId id, int64_t messageIndex,
                                                  QByteArray messageKey)
{
    // Sealing awaits the sealer, so it is done before the statement is built. The same chain, peer
    // and index must be given again to open the key.
    QByteArray sealed = co_await sealer_->seal(std::move(messageKey), keyContext(chainKeyId, id, messageIndex));
    std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId, chainKeyId, messageIndex, std::move(sealed),
                               Clock::current().nowMs()};
    co_return SqlStatement{kKeepKey, std::move(args)};
}

SqlStatement SessionStore::dropKeyStatement(const QString& chainKeyId, const SessionId& id, int64_t messageIndex)
{
    return {"DELETE FROM skipped_keys WHERE peer_user_id = ?1 AND peer_device_id = ?2 AND chain_dh = ?3 "
            "AND message_index = ?4",
            {id.peerUserId, id.peerDeviceId, chainKeyId, messageIndex}};
}

SqlStatement SessionStore::trimKeysStatement(const SessionId& id)
{
    // The limit is the surplus over the cap: 1003 keys delete the 3 oldest, and 900 delete none.
    // MAX matters because SQLite reads a negative LIMIT as no limit, which would delete all the
    // device's keys. The id settles the order of keys kept in the same millisecond.
    return {"DELETE FROM skipped_keys WHERE id IN (SELECT id FROM skipped_keys WHERE peer_user_id = ?1 "
            "AND peer_device_id = ?2 ORDER BY created_at ASC, id ASC LIMIT MAX(0, (SELECT COUNT(*) FROM skipped_keys "
            "WHERE peer_user_id = ?1 AND peer_device_id = ?2) - ?3))",
            {id.peerUserId, id.peerDeviceId, kMaxSkippedPerDevice}};
}

// A new statement that writes a session row needs the mark and a place in this list, or its writes
// cannot be recognised as this store's.
std::vector<QString> SessionStore::sessionWrites() const { return {texts_->save, texts_->replace, texts_->touch}; }

Task<void> SessionStore::touch(SessionId id)
{
    // The state column is left alone, so sealed bytes held for a guarded replace still match after
    // a touch.
    std::vector<SqlValue> args{Clock::current().nowMs(), id.peerUserId, id.peerDeviceId};
    co_await db_->execute(texts_->touch, std::move(args));
}

Task<int64_t> SessionStore::countSkippedFor(SessionId id)
{
    std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId};
    std::vector<SqlRow> rows = co_await db_->select(
        "SELECT COUNT(*) AS c FROM skipped_keys WHERE peer_user_id = ?1 AND peer_device_id = ?2", std::move(args));
    // COUNT(*) without grouping yields one row even when nothing matches, so front() has a row to
    // read.
    co_return rows.front().read<int64_t>("c");
}

Task<void> SessionStore::saveSkippedKey(QString chainKeyId, SessionId id, int64_t messageIndex, QByteArray messageKey)
{
    // The key is sealed before the transaction starts, so loading the storage key does not hold it
    // open.
    QByteArray sealed = co_await sealer_->seal(std::move(messageKey), keyContext(chainKeyId, id, messageIndex));
    auto body = [&](Tx& tx) -> Task<void> {
        SessionStore inner = in(tx);
        const auto skipped = co_await inner.countSkippedFor(id); // named: see platform/async/task.h
        // The check runs before the insert: with 999 keys nothing is deleted and the new one makes
        // 1000; with 1000 the oldest 100 go and the insert leaves 901. Trimming in batches spares
        // the following saves a delete each.
        if (skipped > kMaxSkippedPerDevice - 1) {
            std::vector<SqlValue> trimArgs{id.peerUserId, id.peerDeviceId, kTrimBatch};
            co_await tx.execute("DELETE FROM skipped_keys WHERE id IN (SELECT id FROM skipped_keys WHERE peer_user_id = ?1 "
                                "AND peer_device_id = ?2 ORDER BY created_at ASC LIMIT ?3)",
                                std::move(trimArgs));
        }
        std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId, chainKeyId, messageIndex, sealed,
                                   Clock::current().nowMs()};
        co_await tx.execute("INSERT INTO skipped_keys (peer_user_id, peer_device_id, chain_dh, message_index, "
                            "message_key, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            std::move(args));
    };
    co_await db_->transaction(body);
}

Task<std::optional<QByteArray>> SessionStore::popSkippedKey(QString chainKeyId, SessionId id, int64_t messageIndex)
{
    // The read and the delete share one transaction, so two callers cannot both take the same key.
    // The lambda's captures by reference hold because this coroutine awaits the transaction before
    // it ends.
    auto body = [&](Tx& tx) -> Task<std::optional<QByteArray>> {
        std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId, chainKeyId, messageIndex};
        std::vector<SqlRow> rows = co_await tx.select(
            "SELECT id, message_key FROM skipped_keys WHERE peer_user_id = ?1 AND peer_device_id = ?2 "
            "AND chain_dh = ?3 AND message_index = ?4",
            std::move(args));
        if (rows.empty()) co_return std::nullopt;
        std::vector<SqlValue> deleteArgs{rows.front().read<int64_t>("id")};
        co_await tx.execute("DELETE FROM skipped_keys WHERE id = ?1", std::move(deleteArgs));
        co_return rows.front().read<QByteArray>("message_key");
    };
    std::optional<QByteArray> stored = co_await db_->transaction(body);
    if (!stored) co_return std::nullopt;
    co_return co_await sealer_->openMessageKey(std::move(*stored), keyContext(chainKeyId, id, messageIndex));
}

Task<std::optional<QByteArray>> SessionStore::peekSkippedKey(QString chainKeyId, SessionId id, int64_t messageIndex)
{
    std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId, chainKeyId, messageIndex};
    // The row stays, so a caller that has used the key must remove it separately, for example with
    // dropKeyStatement().
    std::vector<SqlRow> rows = co_await db_->select("SELECT message_key FROM skipped_keys WHERE peer_user_id = ?1 AND "
                                                    "peer_device_id = ?2 AND chain_dh = ?3 AND message_index = ?4",
                                                    std::move(args));
    if (rows.empty()) co_return std::nullopt;
    QByteArray stored = rows.front().read<QByteArray>("message_key");
    co_return co_await sealer_->openMessageKey(std::move(stored), keyContext(chainKeyId, id, messageIndex));
}
