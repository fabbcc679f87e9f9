#pragma once
// The signed-in user's own database: "messages.sqlite" in <application data>/halvorn/<user>,
// fourteen tables at schema version 16, write-ahead logging. Opened on its first statement.
//
//   auto db = AppDatabase::forUser(userId);
//   co_await db->messages().insertOnConflictUpdate(companion);
//   co_await db->close();

#include "app/core/db/tables/chats_table.h"
#include "app/core/db/tables/friends_table.h"
#include "app/core/db/tables/history_sync_tables.h"
#include "app/core/db/tables/message_reactions_table.h"
#include "app/core/db/tables/message_tables.h"
#include "app/core/db/tables/quarantined_frames_table.h"
#include "app/core/db/tables/recall_tables.h"
#include "app/core/db/tables/session_tables.h"
#include "app/core/db/tables/user_profiles_table.h"
#include "platform/sqlite/database.h"

#include <memory>
#include <stdexcept>

// An argument that cannot be used, named after the parameter.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(std::string name, std::string message)
        : std::invalid_argument("Invalid argument(s) (" + name + "): " + message), name_(std::move(name)),
          message_(std::move(message))
    {
    }
    const std::string& name() const { return name_; }
    const std::string& message() const { return message_; }

private:
    std::string name_;
    std::string message_;
};

class AppDatabase : public Database {
public:
    static constexpr int schemaVersion = 16;
    static constexpr const char* fileName = "messages.sqlite";

    // supportRoot replaces the application-data folder (tests); empty means the platform's.
    static std::unique_ptr<AppDatabase> forUser(const QString& userId, const QString& supportRoot = {});
    // The folder comes from an asynchronous source; the file is "messages.sqlite" inside it.
    static std::unique_ptr<AppDatabase> inDirectory(std::function<Task<QString>()> directory);

    // Removes "messages.sqlite", "-wal" and "-shm" of the user (nothing for an empty id).
    static Task<void> deleteForUser(QString userId, QString supportRoot = {});
    static Task<void> deleteInDirectory(QString directory);
    // Renames the three files aside, next to where they were, under a name with the time
    // (nothing for an empty id). Used instead of deleting when a file cannot be opened. Only
    // the newest kMovedAsideSetsKept sets stay; a side file that cannot move is removed.
    static constexpr int kMovedAsideSetsKept = 2;
    static Task<void> moveAsideForUser(QString userId, QString supportRoot = {});
    static Task<void> moveAsideInDirectory(QString directory);

    // <supportRoot or application data>/halvorn/<sanitised id>, created with its parents.
    static Task<QString> directoryForUser(QString userId, QString supportRoot = {});
    static QString supportDirectory();
    // Every character outside [A-Za-z0-9_-] becomes "_"; the length stays.
    static QString sanitizeUserIdForFilename(const QString& userId);

    static Migration migration();

    struct SchemaEntity {
        const char* name;
        QString createSql;
    };
    static const std::vector<SchemaEntity>& allSchemaEntities();
    // The index statements of a new file, in order.
    static const std::vector<QString>& newFileIndexes();

    // Adds a column unless "PRAGMA table_info" already lists it.
    static Task<void> addColumnIfMissing(SqlExecutor& migrator, QString table, QString column, QString definition);
    template <typename Col> static Task<void> addColumnIfMissing(SqlExecutor& migrator, const char* table, const Col& col)
    {
        return addColumnIfMissing(migrator, table, col.name, col.definition());
    }

    TableRef<MessagesTable> messages() { return TableRef<MessagesTable>(*this); }
    TableRef<ChatCursorsTable> chatCursors() { return TableRef<ChatCursorsTable>(*this); }
    TableRef<OptimisticSendsTable> optimisticSends() { return TableRef<OptimisticSendsTable>(*this); }
    TableRef<ChatsTable> chats() { return TableRef<ChatsTable>(*this); }
    TableRef<FriendsTable> friends() { return TableRef<FriendsTable>(*this); }
    TableRef<UserProfilesTable> userProfiles() { return TableRef<UserProfilesTable>(*this); }
    TableRef<SessionsTable> sessions() { return TableRef<SessionsTable>(*this); }
    TableRef<SkippedKeysTable> skippedKeys() { return TableRef<SkippedKeysTable>(*this); }
    TableRef<HistorySyncCursorsTable> historySyncCursors() { return TableRef<HistorySyncCursorsTable>(*this); }
    TableRef<HistorySyncStateTable> historySyncState() { return TableRef<HistorySyncStateTable>(*this); }
    TableRef<QuarantinedFramesTable> quarantinedFrames() { return TableRef<QuarantinedFramesTable>(*this); }
    TableRef<MessageReactionsTable> messageReactions() { return TableRef<MessageReactionsTable>(*this); }
    TableRef<RecallTombstonesTable> recallTombstones() { return TableRef<RecallTombstonesTable>(*this); }
    TableRef<RecallNoticesTable> recallNotices() { return TableRef<RecallNoticesTable>(*this); }

private:
    explicit AppDatabase(PathSource path);
    static Task<void> upgrade(SqlExecutor& m, int from);
    static void pruneMovedAside(const QString& directory);
};
