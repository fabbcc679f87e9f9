#include "app/core/db/app_database.h"

#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>

#include <stdexcept>

namespace {

const QString kIdxMessagesChatTime =
    "CREATE INDEX IF NOT EXISTS idx_messages_chat_time ON messages (chat_id, emitted_at DESC, id DESC)";
const QString kUqMessagesChatClientMsgId = "CREATE UNIQUE INDEX IF NOT EXISTS uq_messages_chat_client_msg_id ON messages "
                                           "(chat_id, client_msg_id) WHERE client_msg_id IS NOT NULL";
const QString kIdxMessagesChatTimeSender =
    "CREATE INDEX IF NOT EXISTS idx_messages_chat_time_sender ON messages (chat_id, emitted_at, sender_id)";
const QString kIdxOptimisticSendsChat = "CREATE INDEX IF NOT EXISTS idx_optimistic_sends_chat ON optimistic_sends (chat_id)";
const QString kIdxChatsLastMsg =
    "CREATE INDEX IF NOT EXISTS idx_chats_last_msg ON chats (last_message_emitted_at DESC, chat_id DESC)";
const QString kIdxRecallNoticesChat =
    "CREATE INDEX IF NOT EXISTS idx_recall_notices_chat ON recall_notices (chat_id, emitted_at)";
const QString kIdxSkippedKeysAge = "CREATE INDEX IF NOT EXISTS idx_skipped_keys_age ON skipped_keys (created_at)";
const QString kIdxMessageReactionsChat =
    "CREATE INDEX IF NOT EXISTS idx_message_reactions_chat ON message_reactions (chat_id)";

const QStringList kFileSuffixes{"", "-wal", "-shm"};

constexpr Logger dbFilesLog{"db.files"};

template <typename Table> Task<void> createTable(SqlExecutor& m)
{
    co_await m.execute(sqltable::createTableSql<Table>());
}

} // namespace

AppDatabase::AppDatabase(PathSource path) : Database(std::move(path), migration()) {}

std::unique_ptr<AppDatabase> AppDatabase::forUser(const QString& userId, const QString& supportRoot)
{
    if (userId.isEmpty()) throw ArgumentError("userId", "must be non-empty");
    return inDirectory([userId, supportRoot]() { return directoryForUser(userId, supportRoot); });
}

std::unique_ptr<AppDatabase> AppDatabase::inDirectory(std::function<Task<QString>()> directory)
{
    auto path = [directory = std::move(directory)]() -> Task<QString> {
        QString dir = co_await directory();
        co_return QDir(dir).filePath(QString::fromUtf8(fileName));
    };
    return std::unique_ptr<AppDatabase>(new AppDatabase(std::move(path)));
}

QString AppDatabase::supportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString AppDatabase::sanitizeUserIdForFilename(const QString& userId)
{
    QString out = userId;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!allowed) c = QLatin1Char('_');
    }
    return out;
}

Task<QString> AppDatabase::directoryForUser(QString userId, QString supportRoot)
{
    const QString root = supportRoot.isEmpty() ? supportDirectory() : supportRoot;
    const QString dir = QDir(QDir(root).filePath("halvorn")).filePath(sanitizeUserIdForFilename(userId));
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create the database folder " + dir.toStdString());
    // The folder holds the user's private history.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    co_return dir;
}

Task<void> AppDatabase::deleteForUser(QString userId, QString supportRoot)
{
    if (userId.isEmpty()) co_return;
    QString dir = co_await directoryForUser(userId, supportRoot);
    co_await deleteInDirectory(dir);
}

Task<void> AppDatabase::deleteInDirectory(QString directory)
{
    for (const QString& suffix : kFileSuffixes) {
        QFile file(QDir(directory).filePath(QString::fromUtf8(fileName) + suffix));
        if (file.exists() && !file.remove())
            throw std::runtime_error("cannot delete " + file.fileName().toStdString() + ": " + file.errorString().toStdString());
    }
    co_return;
}

Task<void> AppDatabase::moveAsideForUser(QString userId, QString supportRoot)
{
    if (userId.isEmpty()) co_return;
    QString dir = co_await directoryForUser(userId, supportRoot);
    co_await moveAsideInDirectory(dir);
}

Task<void> AppDatabase::moveAsideInDirectory(QString directory)
{
    // "messages.sqlite.unopenable-<ms>" keeps the side files' names pairing with the main file.
    const QString base = QString::fromUtf8(fileName);
    const QString aside = base + QStringLiteral(".unopenable-%1").arg(Clock::current().nowMs());
    const QDir dir(directory);
    // Side files first and the main file last: a log left behind would be replayed into the
    // fresh file that replaces the main one. One that cannot move is removed, or nothing moves.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QString()}) {
        QFile file(dir.filePath(base + suffix));
        if (!file.exists()) continue;
        if (file.rename(dir.filePath(aside + suffix))) continue;
        const QString reason = file.errorString();
        if (!suffix.isEmpty() && file.remove()) continue;
        throw std::runtime_error("cannot move " + file.fileName().toStdString() + " aside: " + reason.toStdString());
    }
    pruneMovedAside(directory);
    co_return;
}

void AppDatabase::pruneMovedAside(const QString& directory)
{
    // Each set is a full copy of history and keys; only the newest two are kept.
    const QString prefix = QString::fromUtf8(fileName) + QStringLiteral(".unopenable-");
    const QDir dir(directory);
    QMap<qint64, QStringList> sets;
    for (const QString& name : dir.entryList({prefix + QStringLiteral("*")}, QDir::Files)) {
        QString stamp = name.mid(prefix.size());
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            if (stamp.endsWith(suffix)) stamp.chop(suffix.size());
        bool ok = false;
        const qint64 at = stamp.toLongLong(&ok);
        if (ok) sets[at].append(name);
    }
    int keep = kMovedAsideSetsKept;
    for (auto it = sets.end(); it != sets.begin();) {
        --it;
        if (keep > 0) {
            --keep;
            continue;
        }
        for (const QString& name : it.value())
            if (!QFile::remove(dir.filePath(name))) dbFilesLog.w("cannot remove old moved-aside file " + name.toStdString());
    }
}

const std::vector<AppDatabase::SchemaEntity>& AppDatabase::allSchemaEntities()
{
    static const std::vector<SchemaEntity> entities{
        {MessagesTable::sqlName, sqltable::createTableSql<MessagesTable>()},
        {ChatCursorsTable::sqlName, sqltable::createTableSql<ChatCursorsTable>()},
        {OptimisticSendsTable::sqlName, sqltable::createTableSql<OptimisticSendsTable>()},
        {ChatsTable::sqlName, sqltable::createTableSql<ChatsTable>()},
        {FriendsTable::sqlName, sqltable::createTableSql<FriendsTable>()},
        {UserProfilesTable::sqlName, sqltable::createTableSql<UserProfilesTable>()},
        {SessionsTable::sqlName, sqltable::createTableSql<SessionsTable>()},
        {SkippedKeysTable::sqlName, sqltable::createTableSql<SkippedKeysTable>()},
        {HistorySyncCursorsTable::sqlName, sqltable::createTableSql<HistorySyncCursorsTable>()},
        {HistorySyncStateTable::sqlName, sqltable::createTableSql<HistorySyncStateTable>()},
        {QuarantinedFramesTable::sqlName, sqltable::createTableSql<QuarantinedFramesTable>()},
        {MessageReactionsTable::sqlName, sqltable::createTableSql<MessageReactionsTable>()},
        {RecallTombstonesTable::sqlName, sqltable::createTableSql<RecallTombstonesTable>()},
        {RecallNoticesTable::sqlName, sqltable::createTableSql<RecallNoticesTable>()},
    };
    return entities;
}

const std::vector<QString>& AppDatabase::newFileIndexes()
{
    static const std::vector<QString> indexes{kIdxMessagesChatTime,    kUqMessagesChatClientMsgId, kIdxMessagesChatTimeSender,
                                              kIdxOptimisticSendsChat, kIdxChatsLastMsg,           kIdxRecallNoticesChat};
    return indexes;
}

Task<void> AppDatabase::addColumnIfMissing(SqlExecutor& migrator, QString table, QString column, QString definition)
{
    auto info = co_await migrator.select("PRAGMA table_info(" + sqltable::quoted(table) + ")");
    for (const auto& row : info)
        if (row.read<QString>("name") == column) co_return;
    co_await migrator.execute("ALTER TABLE " + sqltable::quoted(table) + " ADD COLUMN " + definition + ";");
}

Migration AppDatabase::migration()
{
    Migration m;
    m.schemaVersion = schemaVersion;
    m.onCreate = [](SqlExecutor& e) -> Task<void> {
        for (const auto& entity : allSchemaEntities()) co_await e.execute(entity.createSql);
        for (const QString& index : newFileIndexes()) co_await e.execute(index);
    };
    m.onUpgrade = [](SqlExecutor& e, int from, int) -> Task<void> { co_await upgrade(e, from); };
    m.beforeOpen = [](SqlExecutor& e, OpeningDetails) -> Task<void> {
        co_await e.execute("PRAGMA journal_mode=WAL;");
        co_await e.execute("PRAGMA foreign_keys=OFF;");
        // FULL, not WAL's usual NORMAL: every commit waits for the log to reach the disk. An
        // application crash loses nothing committed under either mode (the log is written before
        // a commit returns); a power cut under NORMAL may lose the last commits, and those hold
        // messages whose delivery was already acknowledged (the service drops them). Under FULL
        // what is acknowledged after a commit survives both; the flush is paid per transaction,
        // so batches of messages share one.
        // The one exception is a send's ratchet step (SessionManager::encryptFor): it commits
        // with CommitFlush::deferred (or CommitFlush::background, its commit queued behind the
        // worker's earlier work), under NORMAL for that commit only, so a power cut may lose
        // the last steps sent. Their ciphertexts wait in the realtime client's send queue for
        // Database::flushed() (a flush of the log on a thread of its own, shared by the steps
        // committed meanwhile), so a lost step's ciphertext never left and its key is used for
        // nothing anyone saw; a crash loses none of them. The first FULL commit after them
        // flushes them too, and no acknowledgement waits on them.
        // History transfer's cursor rows commit deferred too: nothing reads them back.
        co_await e.execute("PRAGMA synchronous=FULL;");
    };
    return m;
}

// Every step can run twice: the version is stored only after all of them succeeded.
Task<void> AppDatabase::upgrade(SqlExecutor& m, int f)
{
    if (f < 2) {
        co_await addColumnIfMissing(m, ChatCursorsTable::sqlName, ChatCursorsTable::lastReadEmittedAt);
        co_await m.execute(kIdxMessagesChatTimeSender);
    }
    if (f < 4) {
        co_await createTable<OptimisticSendsTable>(m);
        co_await m.execute(kIdxOptimisticSendsChat);
    }
    if (f < 5) {
        co_await m.execute("DROP INDEX IF EXISTS idx_audio_transcripts_state");
        co_await m.execute("DROP TABLE IF EXISTS audio_transcripts");
    }
    if (f < 6) {
        co_await createTable<ChatsTable>(m);
        co_await createTable<FriendsTable>(m);
        co_await m.execute(kIdxChatsLastMsg);
    }
    if (f < 7) co_await createTable<UserProfilesTable>(m);
    if (f < 8) {
        co_await createTable<SessionsTable>(m);
        co_await createTable<SkippedKeysTable>(m);
        co_await m.execute(kIdxSkippedKeysAge);
    }
    if (f < 9) co_await addColumnIfMissing(m, MessagesTable::sqlName, MessagesTable::metadataJson);
    if (f < 10) {
        co_await createTable<HistorySyncCursorsTable>(m);
        co_await createTable<HistorySyncStateTable>(m);
    }
    if (f < 11) co_await createTable<QuarantinedFramesTable>(m);
    if (f < 12) {
        co_await createTable<MessageReactionsTable>(m);
        co_await m.execute(kIdxMessageReactionsChat);
    }
    if (f >= 6 && f < 13) co_await addColumnIfMissing(m, ChatsTable::sqlName, ChatsTable::avatarUrl);
    if (f >= 6 && f < 14) co_await addColumnIfMissing(m, FriendsTable::sqlName, FriendsTable::remark);
    if (f < 15) co_await createTable<RecallTombstonesTable>(m);
    if (f < 16) {
        co_await createTable<RecallNoticesTable>(m);
        co_await m.execute(kIdxRecallNoticesChat);
    }
    if (f >= 11 && f < 15) co_await addColumnIfMissing(m, QuarantinedFramesTable::sqlName, QuarantinedFramesTable::messageId);
}
