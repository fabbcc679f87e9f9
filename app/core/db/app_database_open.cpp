#include "app/core/db/app_database_open.h"

namespace {

constexpr Logger dbLog{"db.app_database"};

// How long a test or a fault run holds every opening back before its first attempt, as a slow
// disk at a first start would; 0 (unset) in normal use.
int64_t openHoldMs()
{
    bool ok = false;
    const int64_t ms = qEnvironmentVariable("HALVORN_DB_OPEN_HOLD_MS").toLongLong(&ok);
    return ok && ms > 0 ? ms : 0;
}

} // namespace

bool isPermanentDbOpenError(const std::exception_ptr& error)
{
    if (!error) return false;
    const QString text = QString::fromStdString(errorText(error)).toLower();
    for (const char* mark : {"malformed", "not a database", "duplicate column name", "no such column"})
        if (text.contains(QLatin1String(mark))) return true;
    return false;
}

AppDatabaseOpener::AppDatabaseOpener(QString userId, QString supportRoot, DbOpenWait wait)
    : userId_(std::move(userId)), supportRoot_(std::move(supportRoot)), wait_(std::move(wait))
{
}

Task<std::shared_ptr<AppDatabase>> AppDatabaseOpener::attempt()
{
    if (disposed_) co_return std::shared_ptr<AppDatabase>();
    std::shared_ptr<AppDatabase> db = AppDatabase::forUser(userId_, supportRoot_);
    current_ = db;
    std::exception_ptr error;
    try {
        // Makes the layer open, migrate and set the pragmas now, inside the attempt.
        co_await db->select("SELECT 1");
    } catch (...) {
        error = std::current_exception();
    }
    if (!error && !disposed_) co_return db;
    if (error && !disposed_) dbLog.w("db open attempt failed user=" + userId_.toStdString() + ": " + errorText(error));
    co_await db->close();
    if (current_ == db) current_.reset();
    // Disposed meanwhile: the opening ends quietly, with no database.
    if (disposed_) co_return std::shared_ptr<AppDatabase>();
    std::rethrow_exception(error);
}

Task<std::shared_ptr<AppDatabase>> AppDatabaseOpener::open()
{
    if (userId_.isEmpty()) co_return std::shared_ptr<AppDatabase>();
    if (const int64_t hold = openHoldMs()) {
        dbLog.w("db open held back " + std::to_string(hold) + " ms (HALVORN_DB_OPEN_HOLD_MS)");
        co_await wait_(hold);
        if (disposed_) co_return std::shared_ptr<AppDatabase>();
    }
    const std::string id = userId_.toStdString();
    std::function<void(std::exception_ptr)> report = [id](std::exception_ptr error) {
        // The damaged file is moved aside rather than deleted, so nothing is destroyed by us.
        dbLog.e("db unopenable for user=" + id + " (" + errorText(error) +
              ") — moving the local file aside and rebuilding from scratch (local cache + history will re-sync "
              "from the network)");
    };
    std::function<Task<std::shared_ptr<AppDatabase>>()> openOnce = [this]() { return attempt(); };
    std::function<Task<void>()> remove = [this]() { return AppDatabase::moveAsideForUser(userId_, supportRoot_); };
    auto result = co_await openWithRetryAndRebuild<std::shared_ptr<AppDatabase>>(report, openOnce, remove, wait_);
    if (!result) {
        dbLog.e("db open failed after retries user=" + id + " — degrading to network-only (no local history this session)");
        co_return std::shared_ptr<AppDatabase>();
    }
    co_return *result;
}

Task<void> AppDatabaseOpener::dispose()
{
    disposed_ = true;
    std::shared_ptr<AppDatabase> db = std::move(current_);
    current_.reset();
    if (db) co_await db->close();
}

Task<std::shared_ptr<AppDatabase>> openAppDatabaseFor(QString userId, QString supportRoot)
{
    AppDatabaseOpener opener(std::move(userId), std::move(supportRoot));
    co_return co_await opener.open();
}
