#pragma once
// The signed-in user's moments feed: the cached first page at once, then the service's; older
// pages on scrolling; posts, deletions and comments with results for the user; hearts shown at
// once and sent 200 ms after the last tap, with at most one request per moment on its way.
//
//   scope.read(momentFeedProvider.notifier)->react(momentId);
//   MomentCommentResult r = co_await scope.read(momentFeedProvider.notifier)->addComment(id, text);

#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/data/moment_item.h"
#include "app/features/moments/data/moment_repository.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <map>
#include <memory>
#include <optional>

using MomentList = QList<MomentItem>;

struct MomentCommentResult {
    std::optional<CommentItem> comment; // none on failure
    std::optional<QString> msg;         // for the user, on failure
};

struct MomentDeleteResult {
    bool ok = true;
    std::optional<QString> msg;
    static MomentDeleteResult success() { return {}; }
};

// Whether an older page is on its way and whether more exist: the list alone cannot tell, as
// asking for a page changes no moment.
struct MomentFeedPaging {
    bool loadingMore = false;
    bool hasMore = true;
    bool operator==(const MomentFeedPaging&) const = default;
};

class MomentFeedPagingNotifier : public StateNotifier<MomentFeedPaging> {
public:
    MomentFeedPagingNotifier() : StateNotifier(MomentFeedPaging{}) {}
    void set(MomentFeedPaging paging) { setState(paging); }
};

class MomentFeedNotifier : public StateNotifier<AsyncValue<MomentList>>,
                           public std::enable_shared_from_this<MomentFeedNotifier> {
public:
    static constexpr int64_t kReactFlushMs = 200;

    // Starts in loading and starts reading the user's cached page without waiting.
    static std::shared_ptr<MomentFeedNotifier> create(std::shared_ptr<MomentRepository> repository,
                                                      std::shared_ptr<MomentFeedCache> cache,
                                                      std::optional<QString> userId,
                                                      std::shared_ptr<MomentFeedPagingNotifier> paging = {});

    // Reloads the first page; never fails (a failure is an error state keeping the list).
    Task<void> load();
    // Appends the next older page; never fails.
    Task<void> loadMore();
    // True when the post was accepted (then the feed is reloaded).
    Task<bool> publish(QString text, QStringList images);
    Task<MomentDeleteResult> deleteMoment(QString momentId);
    // Toggles the own heart at once; the service is told after the taps settle.
    void react(const QString& momentId);
    Task<MomentCommentResult> addComment(QString momentId, QString text, std::optional<QString> replyToCommentId = {});
    Task<MomentDeleteResult> deleteComment(QString momentId, QString commentId);

    bool hasMore() const { return hasMore_; }
    bool loadingMore() const { return loadingMore_; }

    // Public for std::make_shared; use create().
    MomentFeedNotifier(std::shared_ptr<MomentRepository> repository, std::shared_ptr<MomentFeedCache> cache,
                       std::optional<QString> userId, std::shared_ptr<MomentFeedPagingNotifier> paging = {});

protected:
    // Pending heart changes not yet sent are dropped.
    void dispose() override;

private:
    static Task<void> hydrateFromCache(std::weak_ptr<MomentFeedNotifier> weak, std::shared_ptr<MomentFeedCache> cache,
                                       QString userId);
    static Task<void> sendReaction(std::weak_ptr<MomentFeedNotifier> weak, std::shared_ptr<MomentRepository> repository,
                                   QString momentId, bool wanted);
    void flushReact(const QString& momentId);
    void reactionEnded(const QString& momentId, bool wanted, std::exception_ptr failure);
    void armFlush(const QString& momentId, int64_t delayMs);
    const MomentItem* find(const QString& momentId) const;
    void replaceConfirmed(const MomentList& moments);
    void setList(MomentList list) { setState(AsyncValue<MomentList>::data(std::move(list))); }
    bool alive() const { return !disposed(); }
    void publishPaging();

    std::shared_ptr<MomentRepository> repository_;
    std::shared_ptr<MomentFeedCache> cache_;
    std::optional<QString> userId_;
    std::shared_ptr<MomentFeedPagingNotifier> paging_;
    bool hasMore_ = true;
    bool loadingMore_ = false;
    QHash<QString, bool> confirmed_;
    std::map<QString, std::shared_ptr<TimerHandle>> flushTimers_;
    QSet<QString> reactionsInFlight_;
};

// The text for the user of a failed deletion or comment: the service's "msg" carried in the
// body of a refused HTTP response, else the fallback.
QString momentFailureMessage(const std::exception_ptr& error, const QString& fallback);

// One debug line: what (an area tag and the failure's name) followed by the error.
void logMomentsFailure(const char* what, const std::exception_ptr& error);

// The signed-in user's id, none while signed out.
extern const Provider<std::optional<QString>> momentsSessionUserIdProvider;

// A new notifier per user, repository and cache; loads at once while signed in.
extern const NotifierProvider<MomentFeedNotifier> momentFeedProvider;
// The paging flags of the current feed, watched beside its list.
extern const NotifierProvider<MomentFeedPagingNotifier> momentFeedPagingProvider;
