#include "tests/app/core/crypto/session_db_fixture.h"

#include "tests/support/run_task.h"

using testsupport::runTask;

std::unique_ptr<Database> openSessionDatabase(const QString& path)
{
    Migration migration;
    migration.schemaVersion = 16;
    migration.onCreate = [](SqlExecutor& exec) -> Task<void> {
        std::vector<SqlStatement> ddl{
            {"CREATE TABLE IF NOT EXISTS sessions (peer_user_id TEXT NOT NULL, peer_device_id TEXT NOT NULL, "
             "state BLOB NOT NULL, state_version INTEGER NOT NULL, created_at INTEGER NOT NULL, "
             "last_used_at INTEGER NOT NULL, PRIMARY KEY (peer_user_id, peer_device_id))",
             {}},
            {"CREATE TABLE IF NOT EXISTS skipped_keys (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
             "peer_user_id TEXT NOT NULL, peer_device_id TEXT NOT NULL, chain_dh TEXT NOT NULL, "
             "message_index INTEGER NOT NULL, message_key BLOB NOT NULL, created_at INTEGER NOT NULL, "
             "UNIQUE (peer_user_id, peer_device_id, chain_dh, message_index))",
             {}},
            {"CREATE INDEX IF NOT EXISTS idx_skipped_keys_age ON skipped_keys (created_at)", {}},
        };
        co_await exec.batch(std::move(ddl));
    };
    return std::make_unique<Database>([path]() -> Task<QString> { co_return QString(path); }, migration);
}

int64_t countRows(Database& db, const QString& table)
{
    return runTask(db.select("SELECT COUNT(*) AS c FROM " + table)).front().read<int64_t>("c");
}

TestDevice::TestDevice(QString user, QString device, const QString& path)
    : userId(std::move(user)), deviceId(std::move(device)), dbPath(path)
{
    db = openSessionDatabase(dbPath);
    manager = std::make_unique<SessionManager>(*db, storage);
}

TestDevice::~TestDevice()
{
    manager.reset();
    if (db) runTask(db->close());
}

void TestDevice::restart()
{
    manager.reset();
    runTask(db->close());
    db = openSessionDatabase(dbPath);
    manager = std::make_unique<SessionManager>(*db, storage);
}

PrekeyBundle TestDevice::publish(bool withOneTimePrekey)
{
    IdentityKey identity(storage);
    SignedPrekey signedPrekey(storage, identity);
    const X25519KeyPair ik = runTask(identity.getOrGenerate());
    std::optional<SignedPrekeyRecord> spk = runTask(signedPrekey.load());
    if (!spk) spk = runTask(signedPrekey.generate());
    PrekeyBundle bundle;
    bundle.deviceId = deviceId;
    bundle.identityKey = ik.publicKey;
    bundle.signedPrekeyId = spk->keyId;
    bundle.signedPrekeyPublicKey = spk->publicKey;
    bundle.signedPrekeySignature = spk->signature;
    bundle.signingKey = runTask(signedPrekey.signingPublicKey());
    if (withOneTimePrekey) {
        OneTimePrekey pool(storage);
        const OneTimePrekeyRecord opk = runTask(pool.generateBatch(1)).front();
        bundle.oneTimePrekey = OneTimePrekeyView{opk.keyId, opk.publicKey};
    }
    return bundle;
}
