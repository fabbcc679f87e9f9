/*
 * Derives two views from the hidden authors: the feed without hidden and blocked authors, and one
 * owner's agents among the hidden. Both are recomputed when a watched provider changes and keep no
 * state of their own.
 */
#include "app/features/moments/logic/visible_moment_feed.h"

#include "app/core/providers/user_block_prefs_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/features/moments/logic/moment_author_prefs_notifier.h"

AsyncValue<MomentList> filterMomentFeed(const AsyncValue<MomentList>& feed, const QSet<QString>& ignored,
                                        const QSet<QString>& blocked)
{
    if (ignored.isEmpty() && blocked.isEmpty()) return feed;
    // Stays empty when the feed has no list yet, so that loading without a list does not turn into
    // an empty feed.
    std::optional<MomentList> kept;
    if (const MomentList* list = feed.valueOrNull()) {
        kept.emplace();
        for (const MomentItem& m : *list)
            if (!ignored.contains(m.authorId) && !blocked.contains(m.authorId)) kept->push_back(m);
    }
    if (feed.hasError()) return AsyncValue<MomentList>::failure(feed.error(), std::move(kept));
    if (feed.isLoading()) return AsyncValue<MomentList>::loading(std::move(kept));
    // Neither failed nor loading means the feed holds data, so kept was filled above.
    return AsyncValue<MomentList>::data(std::move(*kept));
}

const Provider<AsyncValue<MomentList>> visibleMomentFeedProvider{"visibleMomentFeed", [](Ref& ref) {
    return filterMomentFeed(ref.watch(momentFeedProvider), ref.watch(momentIgnoredIdsProvider),
                            ref.watch(blockedUserIdsProvider));
}};

const ProviderFamily<AsyncValue<QStringList>, QString> ownerHiddenMomentAgentsProvider{
    "ownerHiddenMomentAgents",
    [](Ref& ref, const QString& ownerId) -> AsyncValue<QStringList> {
        if (ownerId.isEmpty()) return AsyncValue<QStringList>::data({});
        const QSet<QString> hidden = ref.watch(momentIgnoredIdsProvider);
        QStringList ids(hidden.cbegin(), hidden.cend());
        // A set has no fixed order; sorting keeps the result the same from one run to the next.
        ids.sort();
        std::shared_ptr<UserCache> users = ref.read(userCacheProvider);
        QStringList fromCache;
        QStringList toFetch;
        for (const QString& id : ids) {
            if (id.isEmpty() || id == ownerId) continue;
            // A profile in the cache is used as it stands; the others are watched below, so this
            // runs again as they arrive.
            if (const std::optional<TimedProfile> known = users->peekProfile(id)) {
                if (known->profile.isMyAgent(ownerId)) fromCache << id;
            } else {
                toFetch << id;
            }
        }
        QStringList fetched;
        bool waiting = false;
        // Goes through the whole list even when one profile is still loading, so that the fetches
        // run side by side. A profile that failed is left out rather than failing the result.
        for (const QString& id : toFetch) {
            const AsyncValue<UserProfile> profile = ref.watch(userProfileProvider(id));
            if (profile.isLoading() && !profile.hasValue()) waiting = true;
            else if (!profile.hasError() && profile.hasValue() && profile.valueOrNull()->isMyAgent(ownerId)) fetched << id;
        }
        if (waiting) return AsyncValue<QStringList>::loading();
        return AsyncValue<QStringList>::data(fromCache + fetched);
    },
    Lifetime::autoDispose};
