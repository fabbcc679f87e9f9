#pragma once
// The feed as the moments page shows it: without the moments of hidden and of blocked
// authors, in the feed state's own form (a reload or a failure keeps the filtered old list).
// And, for the profile pages, which of one owner's agents the user hides.
//
//   AsyncValue<MomentList> shown = scope.read(visibleMomentFeedProvider);
//   AsyncValue<QStringList> agents = scope.read(ownerHiddenMomentAgentsProvider(ownerId));

#include "app/features/moments/logic/moment_feed_notifier.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>
#include <QStringList>

// The feed without the moments of those authors; the same value when both sets are empty.
AsyncValue<MomentList> filterMomentFeed(const AsyncValue<MomentList>& feed, const QSet<QString>& ignored,
                                        const QSet<QString>& blocked);

extern const Provider<AsyncValue<MomentList>> visibleMomentFeedProvider;
// The hidden ids that are agents of the owner: those the user cache knows first, then those
// fetched, each in the hidden set's order; loading while a fetched profile is on its way.
extern const ProviderFamily<AsyncValue<QStringList>, QString> ownerHiddenMomentAgentsProvider;
