#pragma once
// Read marks and the unread arithmetic of the conversation list, all from the local database.
// A message is unread when another user sent it, it is not revoked and it was emitted after
// the conversation's read mark (no mark counts as 0; a message at the mark is read).
//
//   co_await cursors.markRead(chatId, emittedAt);            // the mark only grows
//   QMap<QString, int64_t> unread = co_await cursors.unreadCounts(chatIds, ownId);

#include "app/core/db/caches/repository_provider.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class ChatCursorRepository {
public:
    // The preview line of a stored message from its body and metadata JSON texts ("" when it
    // cannot be read).
    using BodyPreview = std::function<QString(const QString& bodyJson, const std::optional<QString>& metadataJson)>;

    ChatCursorRepository(SqlExecutor& db, BodyPreview preview) : db_(&db), preview_(std::move(preview)) {}

    Task<void> markRead(QString chatId, int64_t emittedAtMs);
    Task<int64_t> readWatermark(QString chatId);
    Task<std::optional<int64_t>> latestEmittedAt(QString chatId);
    // Chats without messages are missing.
    Task<QMap<QString, int64_t>> latestEmittedAts(std::vector<QString> chatIds);
    // The preview of each chat's newest message; chats without one, or with an empty one, are missing.
    Task<QMap<QString, QString>> latestPreviews(std::vector<QString> chatIds);
    // Chats without unread messages are missing.
    Task<QMap<QString, int64_t>> unreadCounts(std::vector<QString> chatIds, QString ownId);
    Task<int64_t> unreadCountFor(QString chatId, QString ownId);
    // Chats holding an unread message that mentions the user or "all".
    Task<QSet<QString>> mentionedChatIds(std::vector<QString> chatIds, QString ownId);

private:
    SqlExecutor* db_;
    BodyPreview preview_;
};

// How the cursor repository computes preview lines; bound at start-up to the message preview
// function. Unbound, previews come out empty (and are therefore left out).
inline const Provider<ChatCursorRepository::BodyPreview> chatBodyPreviewProvider{
    "chatBodyPreview", [](Ref&) -> ChatCursorRepository::BodyPreview {
        return [](const QString&, const std::optional<QString>&) { return QString(); };
    }};

// The cursors over the open per-user database; nullptr while none is open.
inline const Provider<std::shared_ptr<ChatCursorRepository>> chatCursorRepositoryProvider{
    "chatCursorRepository", [](Ref& ref) -> std::shared_ptr<ChatCursorRepository> {
        const auto preview = ref.watch(chatBodyPreviewProvider);
        const auto db = ref.watch(appDatabaseProvider);
        const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
        if (!open || !*open) return nullptr;
        struct Holder {
            std::shared_ptr<AppDatabase> db;
            ChatCursorRepository repository;
        };
        auto holder = std::shared_ptr<Holder>(new Holder{*open, ChatCursorRepository(**open, preview)});
        return std::shared_ptr<ChatCursorRepository>(holder, &holder->repository);
    }};
