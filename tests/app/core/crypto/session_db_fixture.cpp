#include "tests/app/core/crypto/session_db_fixture.h"

#include "app/core/db/app_database.h"
#include "tests/support/run_task.h"

#include <QDir>

using testsupport::runTask;

std::unique_ptr<Database> openSessionDatabase(const QString& directory)
{
    QDir().mkpath(directory);
    // The path is captured by value, as the callback may run after this call has returned.
    return AppDatabase::inDirectory([directory]() -> Task<QString> { co_return QString(directory); });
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

namespace {

// The close can end without a turn of the loop (its caller waits for a short job in place)
// while a background commit's resumption, posted by the worker just before, still waits in the
// queue: it is let run before the database goes, or it goes with the database and the commit's
// frames outlive the test.
void closeAndSettle(Database& db)
{
    runTask(db.close());
    testsupport::processEvents();
}

} // namespace

TestDevice::~TestDevice()
{
    manager.reset();
    if (db) closeAndSettle(*db);
}

void TestDevice::restart()
{
    manager.reset();
    closeAndSettle(*db);
    db = openSessionDatabase(dbPath);
    manager = std::make_unique<SessionManager>(*db, storage);
}

PrekeyBundle TestDevice::publish(bool withOneTimePrekey)
{
    IdentityKey identity(storage);
    SignedPrekey signedPrekey(storage, identity);
    const X25519KeyPair ik = runTask(identity.getOrGenerate());
    std::optional<SignedPrekeyRecord> spk = runTask(signedPrekey.load());
    // Generated only when none is stored, so publishing again keeps the same signed prekey.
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
