// The moments feed: a heart tap in a long feed until the shown list (hidden and blocked authors
// left out) is new, against a bare filter of the same list; and reading a cached first page of
// heavy moments, against a bare JSON parse of the same text.
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/user_block_prefs_provider.h"
#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/logic/moment_author_prefs_notifier.h"
#include "app/features/moments/logic/visible_moment_feed.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

// Builds made-up feeds and times four operations on them, in two pairs that share their input. The
// tap and the bare filter get the same 1,000 moments and the same hidden and blocked authors; the
// cached read and the bare parse get the same 30 moments. Setup stays before each timed loop. What
// is saved for "u1" must be read back for "u1", by the notifier, by the cache and by the bare
// parse's key, or there is nothing to measure.
MomentList benchFeed(int moments, int authors, int images, int comments)
{
    MomentList out;
    for (int i = 0; i < moments; ++i) {
        MomentItem m;
        m.id = QString::number(100'000 - i);
        m.authorId = "author" + QString::number(i % authors);
        m.text = "A moment of the benchmark feed, number " + QString::number(i);
        for (int k = 0; k < images; ++k) m.images << "/files/f" + QString::number(k) + "/picture.png";
        for (int k = 0; k < comments; ++k) {
            CommentItem c;
            c.id = QString::number(i * 1000 + k);
            c.authorId = "author" + QString::number(k % authors);
            c.text = "A comment under the moment";
            c.createdAt = 1'700'000'000'000 + k;
            // Every third comment answers the one just before it: comment 1 answers 0, 4 answers
            // 3. As k is at least 1 here, the id always belongs to a comment of the same moment.
            if (k % 3 == 1) c.replyToCommentId = QString::number(i * 1000 + k - 1);
            m.comments.push_back(c);
        }
        m.commentCount = comments;
        m.reactionCount = i % 7;
        m.createdAt = 1'700'000'000'000 - i;
        out.push_back(m);
    }
    return out;
}

QSet<QString> benchAuthors(int from, int count)
{
    QSet<QString> out;
    // The end is exclusive: (0, 50) gives author0 to author49 and (50, 20) gives author50 to
    // author69, so the two sets do not overlap.
    for (int i = from; i < from + count; ++i) out.insert("author" + QString::number(i));
    return out;
}

void BM_MomentsHeartTapToVisibleList(benchmark::State& state)
{
    VirtualClock clock; // the flush timers never fire: only the tap and the filter are timed
    ScopedClock useClock(clock);
    QTemporaryDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.ini"));
    auto cache = std::make_shared<MomentFeedCache>(prefs);
    cache->save("u1", benchFeed(1000, 200, 0, 0));
    const QSet<QString> hidden = benchAuthors(0, 50);
    const QSet<QString> blocked = benchAuthors(50, 20);
    ProviderContainer scope(std::vector<ProviderOverride>{
        momentFeedProvider.overrideWith([cache](Ref&) {
            return MomentFeedNotifier::create(std::make_shared<MomentRepository>(nullptr), cache, QStringLiteral("u1"));
        }),
        momentIgnoredIdsProvider.overrideWithValue(hidden),
        blockedUserIdsProvider.overrideWithValue(blocked),
    });
    ProviderSubscription shown = scope.listen(visibleMomentFeedProvider, [](const AsyncValue<MomentList>&) {});
    std::shared_ptr<MomentFeedNotifier> feed = scope.read(momentFeedProvider.notifier);
    // Moment 500 of the built feed is by author100 (500 % 200), who is neither hidden nor blocked,
    // so the tap changes a moment that the visible list shows.
    const QString tapped = feed->state().valueOrNull()->at(500).id;
    for (auto _ : state) {
        feed->react(tapped);
        // The read is part of the timed work: it asks for the filtered list after the tap, not
        // just for the tap to return.
        benchmark::DoNotOptimize(scope.read(visibleMomentFeedProvider).requireValue().size());
    }
}
BENCHMARK(BM_MomentsHeartTapToVisibleList);

void BM_MomentsBareFilter(benchmark::State& state)
{
    const MomentList list = benchFeed(1000, 200, 0, 0);
    const QSet<QString> hidden = benchAuthors(0, 50);
    const QSet<QString> blocked = benchAuthors(50, 20);
    for (auto _ : state) {
        // A fresh list each round, so copying the kept moments is timed too. The sets drop 70 of
        // 200 authors with 5 moments each, which leaves 650 of 1,000.
        MomentList kept;
        for (const MomentItem& m : list)
            if (!hidden.contains(m.authorId) && !blocked.contains(m.authorId)) kept.push_back(m);
        benchmark::DoNotOptimize(kept.size());
    }
}
BENCHMARK(BM_MomentsBareFilter);

void BM_MomentsCachedPageRead(benchmark::State& state)
{
    QTemporaryDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.ini"));
    MomentFeedCache cache(prefs);
    cache.save("u1", benchFeed(30, 4, 9, 50));
    for (auto _ : state) benchmark::DoNotOptimize(cache.read("u1")->size());
}
BENCHMARK(BM_MomentsCachedPageRead);

void BM_MomentsCachedPageBareParse(benchmark::State& state)
{
    QTemporaryDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.ini"));
    MomentFeedCache(prefs).save("u1", benchFeed(30, 4, 9, 50));
    for (auto _ : state) {
        // Fetching the text and converting it to UTF-8 are timed along with the parse, but no
        // moments are built from the result.
        const std::string text = prefs->getString("moments_feed:u1")->toStdString();
        benchmark::DoNotOptimize(Json::parse(text).size());
    }
}
BENCHMARK(BM_MomentsCachedPageBareParse);

} // namespace
