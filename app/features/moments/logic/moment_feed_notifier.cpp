/*
 * Keeps the feed as one list state and changes it in answer to the service. Construction goes
 * through create, which may show a cached page first; load then puts the service's first page in
 * its place and loadMore appends older ones. Service calls run as coroutines that hold a weak
 * pointer across the wait and look again at the current list before changing it. Hearts take their
 * own path: react changes the list at once and arms a timer, flushReact compares the shown heart
 * with confirmed_, and reactionEnded records the outcome or takes the heart back.
 */
#include "app/features/moments/logic/moment_feed_notifier.h"

#include "app/core/providers/auth_provider.h"
#include "app/features/chat/data/service_refusal.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/next_turn.h"
#include "platform/http/http_types.h"
#include "platform/log/logger.h"

#include <algorithm>

namespace {

// The list with the moment of that id changed by change; the others as they were.
template <typename F> MomentList withMoment(const MomentList& list, const QString& momentId, F change)
{
    // Works on a copy, so the caller may pass the list held by the current state and still read it
    // until setList replaces it. An id that is not in the list gives back an equal list.
    MomentList next = list;
    for (MomentItem& m : next)
        if (m.id == momentId) m = change(m);
    return next;
}

} // namespace

void logMomentsFailure(const char* what, const std::exception_ptr& error)
{
    debugPrint(std::string(what) + errorText(error));
}

// The error is rethrown to sort it by type, so it must not be null. An HttpError without a refusal
// in it leaves the try block normally and ends at the fallback, like an error of another type.
QString momentFailureMessage(const std::exception_ptr& error, const QString& fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        if (const std::optional<ServiceRefusal> refusal = serviceRefusalIn(e)) return refusal->msg;
    } catch (...) {
    }
    return fallback;
}

MomentFeedNotifier::MomentFeedNotifier(std::shared_ptr<MomentRepository> repository,
                                       std::shared_ptr<MomentFeedCache> cache, std::optional<QString> userId,
                                       std::shared_ptr<MomentFeedPagingNotifier> paging)
    : StateNotifier(AsyncValue<MomentList>::loading()), repository_(std::move(repository)), cache_(std::move(cache)),
      userId_(std::move(userId)), paging_(std::move(paging))
{
    // The paging notifier is handed in from outside and may still hold the flags of an earlier
    // feed; publishing here resets them to this feed's.
    publishPaging();
}

void MomentFeedNotifier::publishPaging()
{
    if (paging_) paging_->set({.loadingMore = loadingMore_, .hasMore = hasMore_});
}

std::shared_ptr<MomentFeedNotifier> MomentFeedNotifier::create(std::shared_ptr<MomentRepository> repository,
                                                               std::shared_ptr<MomentFeedCache> cache,
                                                               std::optional<QString> userId,
                                                               std::shared_ptr<MomentFeedPagingNotifier> paging)
{
    // The cache read needs a weak pointer to the notifier, which does not exist until make_shared
    // has returned, so it starts here and not in the constructor. Cache and userId are copied in
    // because they are used again below.
    auto notifier = std::make_shared<MomentFeedNotifier>(std::move(repository), cache, userId, std::move(paging));
    if (cache && userId && !userId->isEmpty())
        fireAndForget("moments.feed.hydrate", hydrateFromCache(notifier, cache, *userId));
    return notifier;
}

// Takes a weak pointer, so a slow read does not keep a discarded notifier alive. A failed read is
// logged and the feed simply waits for the service.
Task<void> MomentFeedNotifier::hydrateFromCache(std::weak_ptr<MomentFeedNotifier> weak,
                                                std::shared_ptr<MomentFeedCache> cache, QString userId)
{
    try {
        const std::optional<MomentList> cached = co_await cache->load(userId);
        auto self = weak.lock();
        if (!self || !self->alive() || !cached || cached->isEmpty()) co_return;
        // The service's page that landed first is newer than the snapshot.
        if (self->state().hasValue()) co_return;
        // The hearts of the snapshot become the baseline before the list shows, so that a tap on a
        // cached moment has something to be compared with in flushReact.
        self->replaceConfirmed(*cached);
        self->setList(*cached);
    } catch (...) {
        logMomentsFailure("[moments] cache hydrate failed: ", std::current_exception());
    }
}

// Drops the old baseline entirely: confirmed_ then covers just the moments of the given list.
// loadMore adds to it instead, because its page joins the list.
void MomentFeedNotifier::replaceConfirmed(const MomentList& moments)
{
    confirmed_.clear();
    for (const MomentItem& m : moments) confirmed_.insert(m.id, m.likedByMe);
}

Task<void> MomentFeedNotifier::load()
{
    // A list already shown stays during a reload; the loading state is set when there is nothing
    // to show.
    if (!state().hasValue()) setState(AsyncValue<MomentList>::loading());
    hasMore_ = true;
    loadingMore_ = false;
    publishPaging();
    std::weak_ptr<MomentFeedNotifier> weak = weak_from_this();
    std::shared_ptr<MomentRepository> repository = repository_;
    MomentList page;
    // The failure is kept rather than handled in the catch block, so that success and failure both
    // pass the same check that the notifier still exists. After the wait the code goes through
    // self, since this may be gone.
    std::exception_ptr failure;
    try {
        page = co_await repository->fetchFeed();
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || !self->alive()) co_return;
    if (failure) {
        self->setState(AsyncValue<MomentList>::failure(failure, self->state().value()));
        co_return;
    }
    self->replaceConfirmed(page);
    // A full page is taken to mean that more may follow. When the last page happens to be exactly
    // full, one further loadMore gets an empty page, and 0 >= kPageSize ends the paging.
    self->hasMore_ = page.size() >= MomentRepository::kPageSize;
    self->setList(page);
    self->publishPaging();
    // Stored after the list shows; the store writes synchronously, so it goes to the next turn.
    if (self->cache_ && self->userId_ && !self->userId_->isEmpty()) {
        // The lambda captures nothing: its closure is gone before the coroutine resumes, while
        // parameters are copied into the coroutine's own frame. What is stored is the first page,
        // not the older ones appended later.
        auto save = [](std::shared_ptr<MomentFeedCache> cache, QString userId, MomentList page) -> Task<void> {
            co_await nextEventLoopTurn();
            cache->save(userId, page);
        };
        fireAndForget("moments.feed.cache", save(self->cache_, *self->userId_, page));
    }
}

Task<void> MomentFeedNotifier::loadMore()
{
    // loadingMore_ is set before the wait, so scroll events that arrive while a page is on its way
    // return here and do not fetch it twice.
    if (!hasMore_ || loadingMore_) co_return;
    const MomentList* current = state().valueOrNull();
    if (!current || current->isEmpty()) co_return;
    const QString lastId = current->last().id;
    // The last moment's id is the cursor for the next page. An id that gives no number ends the
    // call before any flag is changed.
    const std::optional<int64_t> cursor = momentNumericId(lastId);
    if (!cursor) co_return;
    loadingMore_ = true;
    publishPaging();
    std::weak_ptr<MomentFeedNotifier> weak = weak_from_this();
    std::shared_ptr<MomentRepository> repository = repository_;
    MomentList page;
    std::exception_ptr failure;
    try {
        page = co_await repository->fetchFeed(*cursor);
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || !self->alive()) co_return;
    self->loadingMore_ = false;
    // Read again after the wait, because the list found before it may have been replaced. The
    // pointer holds until the next setList.
    const MomentList* now = self->state().valueOrNull();
    if (failure) {
        logMomentsFailure("[moments] loadMore failed: ", failure);
        self->publishPaging();
        co_return;
    }
    // A reload or change meanwhile makes this page stale.
    if (!now || now->isEmpty() || now->last().id != lastId) {
        self->publishPaging();
        co_return;
    }
    for (const MomentItem& m : page) self->confirmed_.insert(m.id, m.likedByMe);
    self->hasMore_ = page.size() >= MomentRepository::kPageSize;
    // The joined list is built in full before setList replaces the one that now points into.
    self->setList(*now + page);
    self->publishPaging();
}

// The result speaks of the post alone: load reports its failure through the state, so an accepted
// post whose reload fails still gives true. The caller gets the answer after the reload has ended.
Task<bool> MomentFeedNotifier::publish(QString text, QStringList images)
{
    std::weak_ptr<MomentFeedNotifier> weak = weak_from_this();
    std::shared_ptr<MomentRepository> repository = repository_;
    try {
        co_await repository->publish(std::move(images), std::move(text));
    } catch (...) {
        logMomentsFailure("[moments] publish failed: ", std::current_exception());
        co_return false;
    }
    if (auto self = weak.lock(); self && self->alive()) co_await self->load();
    co_return true;
}

Task<MomentDeleteResult> MomentFeedNotifier::deleteMoment(QString momentId)
{
    std::weak_ptr<MomentFeedNotifier> weak = weak_from_this();
    std::shared_ptr<MomentRepository> repository = repository_;
    try {
        co_await repository->deleteMoment(momentId);
    } catch (...) {
        co_return MomentDeleteResult{false, momentFailureMessage(std::current_exception(), appL10n().commonDeleteFailed())};
    }
    auto self = weak.lock();
    if (self && self->alive()) {
        // The list is taken after the wait, so changes made while the request was out are kept. If
        // the notifier is gone, the deletion still counts as a success.
        if (const MomentList* list = self->state().valueOrNull()) {
            MomentList kept;
            for (const MomentItem& m : *list)
                if (m.id != momentId) kept.push_back(m);
            self->setList(std::move(kept));
        }
    }
    co_return MomentDeleteResult::success();
}

// The pointer leads into the list of the current state: use it before the next setState and do not
// store it.
const MomentItem* MomentFeedNotifier::find(const QString& momentId) const
{
    const MomentList* list = state().valueOrNull();
    if (!list) return nullptr;
    const auto it = std::find_if(list->cbegin(), list->cend(), [&](const MomentItem& m) { return m.id == momentId; });
    return it == list->cend() ? nullptr : &*it;
}

void MomentFeedNotifier::react(const QString& momentId)
{
    const MomentItem* moment = find(momentId);
    if (!moment) return;
    const bool liking = !moment->likedByMe;
    // From 5, liking gives 6 and unliking gives 4; unliking at 0 stays at 0.
    const int64_t count = liking ? moment->reactionCount + 1 : std::max<int64_t>(moment->reactionCount - 1, 0);
    // After this call the pointer from find is no longer good; liking and count were taken from it
    // beforehand.
    setList(withMoment(*state().valueOrNull(), momentId, [&](const MomentItem& m) {
        return m.copyWith({.likedByMe = liking, .reactionCount = count});
    }));
    armFlush(momentId, kReactFlushMs);
}

// A new handle takes the place of the moment's earlier one, which restarts the wait: taps at 0 and
// 150 ms lead to one flush at 350 ms. The callback holds a weak pointer, so a waiting timer does
// not keep the notifier alive.
void MomentFeedNotifier::armFlush(const QString& momentId, int64_t delayMs)
{
    std::weak_ptr<MomentFeedNotifier> weak = weak_from_this();
    flushTimers_[momentId] = std::make_shared<TimerHandle>(Clock::current().schedule(delayMs, [weak, momentId] {
        if (auto self = weak.lock()) self->flushReact(momentId);
    }));
}

void MomentFeedNotifier::flushReact(const QString& momentId)
{
    // The entry goes first, because reactionEnded reads an entry in flushTimers_ as a tap that is
    // still waiting to be flushed. A call from reactionEnded itself finds none.
    if (const auto it = flushTimers_.find(momentId); it != flushTimers_.end()) {
        std::shared_ptr<TimerHandle> firing = std::move(it->second);
        flushTimers_.erase(it);
        (void)firing; // released after this call, not inside the map's erase
    }
    if (!alive()) return;
    // One request per moment on its way: the one out decides again when it ends.
    if (reactionsInFlight_.contains(momentId)) return;
    const MomentItem* moment = find(momentId);
    if (!moment) return;
    // Taps that cancel out send nothing: with false confirmed, two taps end at false again and the
    // call returns. A moment without an entry in confirmed_ counts as not liked.
    const bool wanted = moment->likedByMe;
    if (wanted == confirmed_.value(momentId, false)) return;
    reactionsInFlight_.insert(momentId);
    fireAndForget("moments.react", sendReaction(weak_from_this(), repository_, momentId, wanted));
}

// Holds the repository itself, so the request can finish without the notifier; the outcome is then
// dropped. The request carries the id alone, and wanted travels along for reactionEnded.
Task<void> MomentFeedNotifier::sendReaction(std::weak_ptr<MomentFeedNotifier> weak,
                                            std::shared_ptr<MomentRepository> repository, QString momentId, bool wanted)
{
    std::exception_ptr failure;
    try {
        co_await repository->react(momentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (auto self = weak.lock(); self && self->alive()) self->reactionEnded(momentId, wanted, failure);
}

// Suppose a like went out at a count of 5, shown as 6. If it fails with no tap since, the moment
// returns to not liked and 5. If the user has unliked it meanwhile, the shown heart already
// matches the old baseline and stays as it is.
void MomentFeedNotifier::reactionEnded(const QString& momentId, bool wanted, std::exception_ptr failure)
{
    // Must come before the flushReact below, which returns at once while the id is still in the
    // set.
    reactionsInFlight_.remove(momentId);
    const bool tappedSince = flushTimers_.count(momentId) > 0;
    if (!failure) {
        confirmed_.insert(momentId, wanted);
    } else {
        debugPrint("[moments] react POST failed, silent rollback: " + errorText(failure));
        const MomentItem* moment = find(momentId);
        // A tap since the request went out is the user's newer choice: no rollback.
        if (moment && !tappedSince && moment->likedByMe == wanted) {
            const int64_t count = wanted ? std::max<int64_t>(moment->reactionCount - 1, 0) : moment->reactionCount + 1;
            setList(withMoment(*state().valueOrNull(), momentId, [&](const MomentItem& m) {
                return m.copyWith({.likedByMe = !wanted, .reactionCount = count});
            }));
        }
    }
    // A choice made while the request was out and not yet sent goes now.
    if (tappedSince) return;
    // Looked up anew, as a rollback above has replaced the list. Example: a like is out, the user
    // unlikes and that flush returns early because of the request in flight; on success confirmed_
    // is true but the heart is false, so the second request goes now.
    const MomentItem* moment = find(momentId);
    if (moment && moment->likedByMe != confirmed_.value(momentId, false)) flushReact(momentId);
}

Task<MomentCommentResult> MomentFeedNotifier::addComment(QString momentId, QString text,
                                                         std::optional<QString> replyToCommentId)
{
    std::weak_ptr<MomentFeedNotifier> weak = weak_from_this();
    std::shared_ptr<MomentRepository> repository = repository_;
    CommentItem comment;
    try {
        comment = co_await repository->addComment(momentId, replyToCommentId, text);
    } catch (...) {
        co_return MomentCommentResult{std::nullopt,
                                      momentFailureMessage(std::current_exception(), appL10n().momentsCommentFailed())};
    }
    auto self = weak.lock();
    if (self && self->alive()) {
        if (const MomentList* list = self->state().valueOrNull()) {
            // The comment the service returned is appended, not the text typed, so the shown entry
            // has the id that deleteComment needs later.
            self->setList(withMoment(*list, momentId, [&](const MomentItem& m) {
                return m.copyWith({.commentCount = m.commentCount + 1, .comments = m.comments + QList<CommentItem>{comment}});
            }));
        }
    }
    co_return MomentCommentResult{comment, std::nullopt};
}

Task<MomentDeleteResult> MomentFeedNotifier::deleteComment(QString momentId, QString commentId)
{
    std::weak_ptr<MomentFeedNotifier> weak = weak_from_this();
    std::shared_ptr<MomentRepository> repository = repository_;
    try {
        co_await repository->deleteComment(commentId, momentId);
    } catch (...) {
        co_return MomentDeleteResult{false, momentFailureMessage(std::current_exception(), appL10n().commonDeleteFailed())};
    }
    auto self = weak.lock();
    if (self && self->alive()) {
        if (const MomentList* list = self->state().valueOrNull()) {
            self->setList(withMoment(*list, momentId, [&](const MomentItem& m) {
                QList<CommentItem> kept;
                for (const CommentItem& c : m.comments)
                    if (c.id != commentId) kept.push_back(c);
                // The count falls by one whether or not the comment was among those held here, and
                // stops at 0.
                return m.copyWith({.commentCount = std::max<int64_t>(m.commentCount - 1, 0), .comments = kept});
            }));
        }
    }
    co_return MomentDeleteResult::success();
}

void MomentFeedNotifier::dispose()
{
    // Timers go before the base class is disposed, so no flush is left waiting for a disposed
    // notifier.
    flushTimers_.clear();
    StateNotifier::dispose();
}

const Provider<std::optional<QString>> momentsSessionUserIdProvider{
    "momentsSessionUserId", [](Ref& ref) -> std::optional<QString> {
        // Turns the empty id into nullopt, so that watchers have one form of signed out to test
        // for.
        const QString id = ref.watch(authUserIdProvider);
        if (id.isEmpty()) return std::nullopt;
        return id;
    }};

const NotifierProvider<MomentFeedPagingNotifier> momentFeedPagingProvider{"momentFeedPaging"};

const NotifierProvider<MomentFeedNotifier> momentFeedProvider{"momentFeed", [](Ref& ref) {
    const std::optional<QString> userId = ref.watch(momentsSessionUserIdProvider);
    // The paging notifier is read, not watched: this notifier writes to it, and its changes must
    // not build a new feed. create starts the cache read before load asks the service. While
    // signed out neither runs and the feed stays in loading.
    auto notifier = MomentFeedNotifier::create(ref.watch(momentRepositoryProvider), ref.watch(momentFeedCacheProvider), userId,
                                               ref.read(momentFeedPagingProvider.notifier));
    if (userId) fireAndForget("moments.feed.load", notifier->load());
    return notifier;
}};
