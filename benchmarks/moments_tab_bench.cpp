// The moments tab over a feed of 1,000 cached moments (a third with three images, a third with
// five comments, the rest text only) against a bare QListView of the same moments' texts, ratios
// in one run:
//  - scroll: top to bottom one viewport a step, each step painted (near the end the page asks
//    for the next page, which fails against a closed loopback port: no more rows come), with
//    the 99th-percentile step; and, for the bound, a bare list whose rows are as tall as the
//    cards and draw what a card draws (author, time, the wrapped text, the image cells, the
//    counts, the comment lines), so that it passes as many screens with the same texts;
//  - heart: a click on the heart of the 500th card until the card is repainted, against changing
//    that row's text in the bare model;
//  - open: building the page (or the bare view) until its first frame is painted, each side
//    opened anew many times in one run, in turns, after each was opened once untimed; the
//    median of each with its lowest and highest (one open swings with the machine's load);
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
#include "app/core/theme/app_theme.h"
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
#include <QPainter>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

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

// The bound's rows: what a card of the column's width draws, laid out once per row, painted
// with plain QPainter calls; image cells are the placeholders the page shows for them too.
class BareMomentRows : public QStyledItemDelegate {
public:
    BareMomentRows(const MomentList& feed, int width) : feed_(feed), width_(width)
    {
        rows_.reserve(size_t(feed.size()));
        for (const MomentItem& m : feed) rows_.push_back(layOut(m));
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        return {width_ + 2 * kSide, rows_.at(size_t(index.row())).height + kGap};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const MomentItem& m = feed_.at(index.row());
        const Rows& rows = rows_.at(size_t(index.row()));
        const QRect card(option.rect.x() + kSide, option.rect.y(), width_, rows.height);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(255, 255, 255));
        p->drawRoundedRect(card, 12, 12);
        p->setBrush(QColor(200, 200, 210));
        p->drawEllipse(QRect(card.x() + kPad, card.y() + kPad, 44, 44));
        const int x = card.x() + kPad;
        const int inner = width_ - 2 * kPad;
        p->setPen(QColor(20, 20, 20));
        p->setFont(name_);
        p->drawText(QRect(x + 56, card.y() + kPad, inner - 56, 22), Qt::AlignLeft | Qt::AlignVCenter, m.authorId);
        p->setFont(small_);
        p->drawText(QRect(x + 56, card.y() + kPad + 26, inner - 56, 18), Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("%1 min").arg((1'700'000'000'000 - m.createdAt) / 60'000));
        p->setFont(body_);
        int y = card.y() + kPad + 44;
        if (!m.text.isEmpty()) {
            y += 12;
            p->drawText(QRect(x, y, inner, rows.text), Qt::TextWordWrap, m.text);
            y += rows.text;
        }
        if (!m.images.isEmpty()) {
            y += 12;
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(230, 230, 235));
            for (int k = 0; k < m.images.size(); ++k) p->drawRoundedRect(QRect(x + k * 104, y, 100, 100), 10, 10);
            y += 100;
        }
        y += 12;
        p->setPen(QColor(120, 120, 120));
        p->drawText(QRect(x, y, 60, 28), Qt::AlignVCenter, QStringLiteral("♡ %1").arg(m.reactionCount));
        // A text mark: the page draws its colour emoji once into a pixmap and blits it.
        p->drawText(QRect(x + 68, y, 60, 28), Qt::AlignVCenter, QStringLiteral("✉ %1").arg(m.commentCount));
        y += 28;
        if (!m.comments.isEmpty()) {
            y += 12;
            p->fillRect(QRect(x, y, inner, 1), QColor(230, 230, 230));
            y += 13;
            p->setPen(QColor(20, 20, 20));
            for (qsizetype k = 0; k < m.comments.size(); ++k) {
                const CommentItem& c = m.comments.at(k);
                p->drawText(QRect(x + 8, y + 4, inner - 16, rows.comments.at(size_t(k))), Qt::TextWordWrap, c.authorId + QStringLiteral(": ") + c.text);
                y += rows.comments.at(size_t(k)) + 8;
            }
        }
        p->restore();
    }

private:
    static constexpr int kSide = 16;
    static constexpr int kPad = 20;
    static constexpr int kGap = 12;
    struct Rows {
        int text = 0;
        std::vector<int> comments;
        int height = 0;
    };
    Rows layOut(const MomentItem& m) const
    {
        const QFontMetrics fm(body_);
        const int inner = width_ - 2 * kPad;
        Rows rows;
        rows.height = kPad + 44 + 12 + 28 + 16;
        if (!m.text.isEmpty()) {
            rows.text = fm.boundingRect(QRect(0, 0, inner, 100'000), Qt::TextWordWrap, m.text).height();
            rows.height += 12 + rows.text;
        }
        if (!m.images.isEmpty()) rows.height += 12 + 100;
        if (!m.comments.isEmpty()) rows.height += 12 + 13;
        for (const CommentItem& c : m.comments) {
            rows.comments.push_back(fm.boundingRect(QRect(0, 0, inner - 16, 100'000), Qt::TextWordWrap, c.authorId + QStringLiteral(": ") + c.text).height());
            rows.height += rows.comments.back() + 8;
        }
        return rows;
    }
    const MomentList& feed_;
    int width_;
    // The card's own text sizes: the name, the body and the time.
    QFont name_ = AppTextStyles::bodyLarge().font();
    QFont body_ = AppTextStyles::bodyMedium().font();
    QFont small_ = AppTextStyles::labelSmall().font();
    std::vector<Rows> rows_;
};

// Each step's milliseconds, top to bottom one viewport a step, as scrollThroughMs walks.
std::vector<double> scrollSteps(QAbstractScrollArea& area)
{
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(0);
    benchsupport::paintSettled(*area.viewport());
    const int step = area.viewport()->height();
    std::vector<double> steps;
    for (int v = 0; v <= bar->maximum(); v += step) {
        const auto t0 = std::chrono::steady_clock::now();
        bar->setValue(v);
        benchsupport::paintSettled(*area.viewport());
        steps.push_back(benchsupport::msSince(t0));
    }
    return steps;
}

double sum(const std::vector<double>& steps)
{
    double total = 0;
    for (double s : steps) total += s;
    return total;
}

double p99(std::vector<double> steps)
{
    if (steps.empty()) return 0;
    std::sort(steps.begin(), steps.end());
    return steps.at(std::min(steps.size() - 1, size_t(double(steps.size()) * 0.99)));
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The bare side's open: the model, the view over it, shown and painted once.
void openBareList(QStringListModel& model, QListView& view, const QStringList& texts)
{
    model.setStringList(texts);
    view.setModel(&model);
    view.setWordWrap(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(700, 800);
    view.show();
    benchsupport::paintSettled(view);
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

// The page's open: built inside a theme scope, as the program's root holds its pages, shown and
// painted once; its feed comes from the cache.
MomentsPageDesktop& openPage(ThemeScope& root, ProviderContainer& scope, int n)
{
    auto* box = new QVBoxLayout(&root);
    box->setContentsMargins(0, 0, 0, 0);
    auto* page = new MomentsPageDesktop(scope);
    box->addWidget(page);
    root.resize(700, 800);
    root.show();
    benchsupport::paintSettled(*page);
    if (page->shownMoments().size() != n) throw std::runtime_error("the page does not show the cached feed");
    return *page;
}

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

    // The first open of each side is the one whose memory is read; it is the open's warm-up too.
    double before = benchsupport::residentMb();
    QStringListModel model;
    QListView view;
    openBareList(model, view, texts);
    const double bareMb = benchsupport::residentMb() - before;

    before = benchsupport::residentMb();
    ThemeScope root;
    MomentsPageDesktop& page = openPage(root, *scene.scope, n);
    const double pageMb = benchsupport::residentMb() - before;

    // Opened anew in turns, each in a scene of its own (its feed read from the cache again), the
    // side that goes first swapped every round; the first round is not counted.
    constexpr int kOpenRounds = 16;
    std::vector<double> opens, bareOpens;
    for (int round = 0; round <= kOpenRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            benchsupport::settleQuietly();
            double ms = 0;
            if ((side == 0) == (round % 2 == 0)) {
                MomentsTabScene again(feed);
                const auto t0 = std::chrono::steady_clock::now();
                {
                    ThemeScope host;
                    openPage(host, *again.scope, n);
                    ms = benchsupport::msSince(t0);
                }
                benchsupport::settleQuietly();
                if (round > 0) opens.push_back(ms);
            } else {
                const auto t0 = std::chrono::steady_clock::now();
                {
                    QStringListModel m;
                    QListView v;
                    openBareList(m, v, texts);
                    ms = benchsupport::msSince(t0);
                }
                if (round > 0) bareOpens.push_back(ms);
            }
        }
    }
    const QString tappedId = page.shownMoments().at(n / 2).id;

    // The bound, at the page's column width.
    QStringListModel tallModel(texts);
    QListView tall;
    BareMomentRows tallRows(feed, 608);
    tall.setItemDelegate(&tallRows);
    tall.setModel(&tallModel);
    tall.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tall.resize(700, 800);
    tall.show();
    benchsupport::paintSettled(tall);

    const int tapped = n / 2;
    double scroll = 0, bareScroll = 0, tallScroll = 0, heart = 0, bareHeart = 0;
    std::vector<double> pageSteps, tallSteps;
    for (auto _ : state) {
        benchsupport::settleQuietly();
        std::vector<double> steps = scrollSteps(*page.scrollArea());
        scroll += sum(steps);
        pageSteps.insert(pageSteps.end(), steps.begin(), steps.end());
        benchsupport::settleQuietly();
        bareScroll += benchsupport::scrollThroughMs(view);
        benchsupport::settleQuietly();
        steps = scrollSteps(tall);
        tallScroll += sum(steps);
        tallSteps.insert(tallSteps.end(), steps.begin(), steps.end());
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
    state.counters["bare_tall_scroll_ms"] = tallScroll / iterations;
    state.counters["tall_scroll_ratio"] = scroll / tallScroll;
    state.counters["scroll_p99_ms"] = p99(pageSteps);
    state.counters["bare_tall_p99_ms"] = p99(tallSteps);
    state.counters["screens"] = double(pageSteps.size()) / iterations;
    state.counters["bare_tall_screens"] = double(tallSteps.size()) / iterations;
    state.counters["heart_us"] = heart / iterations;
    state.counters["bare_heart_us"] = bareHeart / iterations;
    state.counters["heart_ratio"] = heart / bareHeart;
    state.counters["page_rss_mb"] = pageMb;
    state.counters["bare_rss_mb"] = bareMb;
    state.counters["rss_ratio"] = bareMb > 0 ? pageMb / bareMb : 0;
    state.counters["built_cards"] = page.cards().size();
    state.counters["open_ms"] = median(opens);
    state.counters["open_min_ms"] = *std::min_element(opens.begin(), opens.end());
    state.counters["open_max_ms"] = *std::max_element(opens.begin(), opens.end());
    state.counters["bare_open_ms"] = median(bareOpens);
    state.counters["bare_open_min_ms"] = *std::min_element(bareOpens.begin(), bareOpens.end());
    state.counters["bare_open_max_ms"] = *std::max_element(bareOpens.begin(), bareOpens.end());
    state.counters["open_ratio"] = median(opens) / median(bareOpens);
    state.counters["opens"] = double(opens.size());
}
BENCHMARK(BM_MomentsTabAgainstBareList)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
