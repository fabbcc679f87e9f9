/*
 * Sets up stored chats for archive tests and reads back what an archive holds. ArchiveDb opens the
 * database in its own folder, and its inserts run to completion through runTask, so a row is there
 * when the call returns. A chat is added with chat, its messages with message, whose body can come
 * from mediaBody, and jsonlLines then reads the messages of a finished zip.
 */
#pragma once
// A real user database in a temporary folder with conversations and messages, media files on
// disk, and helpers that read an archive's entries back.

#include "app/core/db/app_database.h"
#include "app/core/zip/zip_reader.h"
#include "tests/app/core/zip/zip_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace archivetest {

// The text part comes first and the images follow in the order given.
inline QString mediaBody(const QString& text, const std::vector<std::pair<QString, QString>>& media) // (name, url)
{
    Json body = Json::array();
    body.push_back({{"kind", "text"}, {"text", text.toStdString()}});
    for (const auto& [name, url] : media) body.push_back({{"kind", "image"}, {"url", url.toStdString()}, {"name", name.toStdString()}});
    return QString::fromStdString(body.dump());
}

struct ArchiveDb {
    // Declared before db, so the folder exists when the database opens and is removed after it has
    // closed.
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;

    explicit ArchiveDb(const QString& user = "usr_me") : db(AppDatabase::forUser(user, dir.path())) {}
    ~ArchiveDb() { testsupport::runTask(db->close()); }

    void chat(const QString& id, const QString& type, const QString& title)
    {
        ChatsCompanion c;
        c.chatId = id;
        c.type = type;
        c.title = title;
        c.avatarUrl = QString();
        c.cachedAt = 1;
        testsupport::runTask(db->chats().insert(c));
    }
    void message(const QString& id, const QString& chatId, int64_t at, const QString& body, std::optional<QString> metadata = std::nullopt)
    {
        // The sender follows from the chat: "usr_other" in c2, "usr_peer" elsewhere.
        MessagesCompanion m = MessagesCompanion::insert(id, chatId, chatId == "c2" ? "usr_other" : "usr_peer", at, body);
        m.metadataJson = metadata;
        testsupport::runTask(db->messages().insert(m));
    }
    std::vector<MessageRow> rows()
    {
        // The id settles equal times, so the order is fixed.
        return testsupport::runTask(db->messages().select({.orderBy = {MessagesTable::chatId.asc(), MessagesTable::emittedAt.asc(), MessagesTable::id.asc()}}));
    }
};

inline QStringList jsonlLines(const QString& zip)
{
    const std::optional<QString> text = readZipEntryAsString(zip, "messages.jsonl");
    // A missing entry gives an empty list, as an empty one does.
    return text ? text->split('\n', Qt::SkipEmptyParts) : QStringList{};
}

} // namespace archivetest
