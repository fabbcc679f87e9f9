#pragma once
// The REST clients of the moments endpoints. Stateless: the feed and the hidden authors live
// in their notifiers, which also decide every retry.
//
//   QList<MomentItem> page = co_await repository->fetchFeed(1200);   // "limit" 30, "before" 1200
//   co_await repository->react(momentId);                              // flips the own heart

#include "app/core/providers/user_block_prefs_provider.h"
#include "app/features/moments/data/moment_item.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class ApiClient;

class MomentRepository {
public:
    static constexpr int kPageSize = 30;

    explicit MomentRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // Newest first; before is the oldest held moment's id as an integer. "data" that is not an
    // object, or one malformed moment, fails the whole page.
    Task<QList<MomentItem>> fetchFeed(std::optional<int64_t> before = std::nullopt);
    Task<void> publish(QStringList images, QString text);
    // Ids the path encoding refuses fail these calls before any request.
    Task<void> deleteMoment(QString momentId);
    Task<void> react(QString momentId);
    // The reply target must be a decimal integer (sent as a JSON number), else the call fails
    // before sending.
    Task<CommentItem> addComment(QString momentId, std::optional<QString> replyToCommentId, QString text);
    Task<void> deleteComment(QString commentId, QString momentId);

private:
    std::shared_ptr<ApiClient> api_;
};

// GET and POST "/moments/ignored-authors".
class MomentIgnoreSyncRepository : public IdSetSyncRepository {
public:
    explicit MomentIgnoreSyncRepository(std::shared_ptr<ApiClient> api)
        : IdSetSyncRepository(std::move(api), QStringLiteral("/moments/ignored-authors"))
    {
    }
};

// A moment id or comment id as the decimal integer the service pages and replies by.
std::optional<int64_t> momentNumericId(const QString& id);

// One of each per REST client.
extern const Provider<std::shared_ptr<MomentRepository>> momentRepositoryProvider;
extern const Provider<std::shared_ptr<MomentIgnoreSyncRepository>> momentIgnoreSyncRepositoryProvider;
