// The moments tab over a feed of 1,000 cached moments (a third with three images, a third with
// five comments, the rest text only) against a bare QListView of the same moments' texts, ratios
// in one run:
//  - scroll: top to bottom one viewport a step, each step painted (near the end the page asks
//    for the next page, which fails against a closed loopback port: no more rows come);
//  - heart: a click on the heart of the 500th card until the card is repainted, against changing
//    that row's text in the bare model;
//  - open: building the page (or the bare view) until its first frame is painted;
//  - memory: resident memory the page with its cards adds, against the bare view's (the page
//    builds only the cards near the visible part; built_cards says how many stood at the end).
// Images point at the same closed port, so the grids show their placeholders. The app's clock is
// virtual, so the heart's delayed send never fires and the tap stays as it was. Each step ends
// with the events it posted handled and one repaint, on either side.
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/features/moments/presentation/moment_card_desktop.h"
#include "app/features/moments/presentation/moments_page_desktop.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/widget_steps.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

namespace {

MomentList momentsTabFeed(int n)
{
    MomentList out;
    for (int i = 0; i < n; ++i) {
        MomentItem m;
        m.id = QString::number(100'000 - i);
        m.authorId = QStringLiteral("author%1").arg(i % 40);
        m.text = QStringLiteral("A moment of the feed, number %1: a walk by the river, tea, and the light at six.").arg(i);
        if (i % 3 == 0)
            for (int k = 0; k < 3; ++k) m.images << QStringLiteral("/files/f%1-%2/picture.png").arg(i).arg(k);
        if (i % 3 == 1) {
            for (int k = 0; k < 5; ++k) {
                CommentItem c;
                c.id = QString::number(i * 10 + k);
                c.authorId = QStringLiteral("author%1").arg(k);
                c.text = QStringLiteral("A comment under the moment, number %1").arg(k);
                c.createdAt = 1'700'000'000'000 + k;
                m.comments.push_back(c);
            }
            m.commentCount = 5;
        }
        m.reactionCount = i % 7;
        m.createdAt = 1'700'000'000'000 - i * 60'000;
        out.push_back(m);
    }
    return out;
}

struct MomentsTabScene {
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.json"));
    std::shared_ptr<MomentFeedCache> cache = std::make_shared<MomentFeedCache>(prefs);
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ProviderContainer> scope;

    explicit MomentsTabScene(const MomentList& feed)
    {
        cache->save(QStringLiteral("u1"), feed);
        const QString closed = QStringLiteral("http://127.0.0.1:9");
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferenceStoreProvider.overrideWithValue(prefs),
            secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
            apiClientConfigProvider.overrideWithValue(ApiClientConfig{.apiBaseUrl = closed + QStringLiteral("/api"), .mediaOrigin = closed}),
            networkImageCacheProvider.overrideWithValue(std::make_shared<NetworkImageCache>(dir.filePath("images"))),
            authUserIdProvider.overrideWithValue(QStringLiteral("u1")),
            momentFeedProvider.overrideWith([this](Ref& ref) {
                return MomentFeedNotifier::create(std::make_shared<MomentRepository>(ref.watch(apiClientProvider)), cache, QStringLiteral("u1"));
            }),
        });
    }
};

void BM_MomentsTabAgainstBareList(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("moments_tab_bench");
    VirtualClock clock;
    ScopedClock useClock(clock);
    const int n = qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 60 : 1000;
    const MomentList feed = momentsTabFeed(n);
    MomentsTabScene scene(feed);
    QStringList texts;
    for (const MomentItem& m : feed) texts << m.authorId + QStringLiteral(": ") + m.text;

    double before = benchsupport::residentMb();
    auto opened = std::chrono::steady_clock::now();
    QStringListModel model(texts);
    QListView view;
    view.setModel(&model);
    view.setWordWrap(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(700, 800);
    view.show();
    benchsupport::paintSettled(view);
    const double bareOpenMs = benchsupport::msSince(opened);
    const double bareMb = benchsupport::residentMb() - before;

    before = benchsupport::residentMb();
    opened = std::chrono::steady_clock::now();
    // Inside a theme scope, as the program's root holds its pages.
    ThemeScope root;
    auto* box = new QVBoxLayout(&root);
    box->setContentsMargins(0, 0, 0, 0);
    auto* hosted = new MomentsPageDesktop(*scene.scope);
    box->addWidget(hosted);
    MomentsPageDesktop& page = *hosted;
    root.resize(700, 800);
    root.show();
    benchsupport::paintSettled(page);
    const double openMs = benchsupport::msSince(opened);
    const double pageMb = benchsupport::residentMb() - before;
    if (page.shownMoments().size() != n) throw std::runtime_error("the page does not show the cached feed");
    const QString tappedId = page.shownMoments().at(n / 2).id;

    const int tapped = n / 2;
    double scroll = 0, bareScroll = 0, heart = 0, bareHeart = 0;
    for (auto _ : state) {
        benchsupport::settleQuietly();
        scroll += benchsupport::scrollThroughMs(*page.scrollArea());
        benchsupport::settleQuietly();
        bareScroll += benchsupport::scrollThroughMs(view);
        benchsupport::settleQuietly();

        MomentCardDesktop* card = page.showMoment(tappedId);
        if (!card) throw std::runtime_error("the tapped card was not built");
        page.scrollArea()->ensureWidgetVisible(card->likePill());
        benchsupport::paintSettled(page);
        const bool liked = card->moment().likedByMe;
        auto t0 = std::chrono::steady_clock::now();
        qobject_cast<QAbstractButton*>(card->likePill())->click(); // what a click on the pill emits
        benchsupport::paintSettled(page);
        heart += benchsupport::microsSince(t0);
        if (page.cardFor(tappedId)->moment().likedByMe == liked) throw std::runtime_error("the heart did not change");
        benchsupport::settleQuietly();

        view.scrollTo(model.index(tapped));
        benchsupport::paintSettled(view);
        t0 = std::chrono::steady_clock::now();
        model.setData(model.index(tapped), texts.at(tapped) + (liked ? QString() : QStringLiteral(" ♥")));
        benchsupport::paintSettled(view);
        bareHeart += benchsupport::microsSince(t0);
    }
    const double iterations = double(state.iterations());
    state.counters["scroll_ms"] = scroll / iterations;
    state.counters["bare_scroll_ms"] = bareScroll / iterations;
    state.counters["scroll_ratio"] = scroll / bareScroll;
    state.counters["heart_us"] = heart / iterations;
    state.counters["bare_heart_us"] = bareHeart / iterations;
    state.counters["heart_ratio"] = heart / bareHeart;
    state.counters["page_rss_mb"] = pageMb;
    state.counters["bare_rss_mb"] = bareMb;
    state.counters["rss_ratio"] = bareMb > 0 ? pageMb / bareMb : 0;
    state.counters["built_cards"] = page.cards().size();
    state.counters["open_ms"] = openMs;
    state.counters["bare_open_ms"] = bareOpenMs;
}
BENCHMARK(BM_MomentsTabAgainstBareList)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
