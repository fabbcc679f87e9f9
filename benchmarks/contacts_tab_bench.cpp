// The contacts tab over 5,000 and 20,000 friends of mixed scripts (Chinese, plain and accented Latin, names
// starting with a digit, remarks and bios) against a bare QListView of the same names through a
// QSortFilterProxyModel, ratios in one run:
//  - build: the page made, shown and painted with its letter groups, against the bare view's
//    first paint;
//  - scroll: top to bottom one viewport a step, each step painted (and the 99th-percentile step);
//  - search: the pinyin initials "zs" typed, filtered and painted, against the proxy filtering
//    the same names joined with their pinyin keys (worked out before the clock starts);
//  - add: one friend more in the friends list, against one row inserted into the bare model;
//  - the bound of the scroll: a bare view whose rows are as tall as the page's and paint the same
//    avatar, name and bio, and nothing else ("scroll_bound": the page against it);
//  - the bound of the add: the bare view handed the whole new list, as the page is, finding the
//    row that changed by comparing the names and inserting it ("add_bound").
// The bare view lays out uniform rows, as the page's are. BM_ContactPickerAgainstBareList does the
// same for the two pickers (build, scroll, "zs"), with the scroll's bound at their row height.
// BM_ContactsTabMemoryAgainstBareList sets what the page holds against what the bare list holds,
// each side in a child process of its own (see there).
// Each step ends with the events it posted handled and one repaint, on either side.
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_router.h"
#include "app/core/utils/name_search.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/widgets/shared/contact_picker_page.h"
#include "app/core/widgets/shared/friend_multi_picker.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/step_times.h"
#include "benchmarks/support/widget_steps.h"
#include "app/features/contacts/logic/block_filtered_providers.h"
#include "platform/prefs/preference_store.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// The friends list as the service's answer would leave it, set by the benchmark.
class BenchFriendsNotifier : public FriendsNotifier {
public:
    BenchFriendsNotifier() : FriendsNotifier(nullptr, nullptr, {}) {}
    void put(FriendList friends) { setState(AsyncValue<FriendList>::data(std::move(friends))); }
};

// Distinct names in five scripts and shapes; a tenth with a remark, a fifth with a bio.
FriendList contactsBenchFriends(int n)
{
    static const QStringList surnames{"张", "王", "李", "趙", "陈", "刘", "黄", "周"};
    static const QString given = QStringLiteral("三四伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀");
    static const QStringList latin{"alice", "Bob", "Émile", "Zoë", "li", "Mona", "Ørjan", "chen"};
    FriendList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        Friendship f;
        f.id = QStringLiteral("usr_%1").arg(i, 5, 10, QChar('0'));
        switch (i % 4) {
        case 0:
        case 1: f.name = surnames[i % surnames.size()] + given[(i / 8) % given.size()] + given[(i / 160) % given.size()]; break;
        case 2: f.name = latin[(i / 4) % latin.size()] + QStringLiteral(" %1").arg(i); break;
        default: f.name = QStringLiteral("%1st %2").arg(i % 10).arg(i); break;
        }
        if (i % 10 == 3) f.remark = QStringLiteral("Mom %1").arg(i);
        if (i % 5 == 1) f.bio = QStringLiteral("climbing, tea and long walks %1").arg(i);
        out.push_back(f);
    }
    return out;
}

struct ContactsBenchScene {
    QTemporaryDir dir;
    std::shared_ptr<BenchFriendsNotifier> friends = std::make_shared<BenchFriendsNotifier>();
    ProviderContainer scope{std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.filePath("prefs.json"))),
        networkImageCacheProvider.overrideWithValue(std::make_shared<NetworkImageCache>(dir.filePath("images"))),
        authUserIdProvider.overrideWithValue(QStringLiteral("usr_me")),
        friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>()),
        friendsProvider.overrideWith([this](Ref&) { return std::static_pointer_cast<FriendsNotifier>(friends); }),
    }};
    AppRouter router{scope, scope.read(authChangeNotifierProvider), QStringLiteral("/contacts")};
};

// The reference of both benchmarks: the names (with their pinyin) in a string model behind a
// case-blind filter proxy, in a list view of uniform rows, shown and painted once.
struct BareFilteredList {
    explicit BareFilteredList(const QStringList& names) : model(names)
    {
        filter.setSourceModel(&model);
        filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
        view.setModel(&filter);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setUniformItemSizes(true);
        view.resize(360, 800);
        view.show();
        benchsupport::paintSettled(view);
    }
    QStringListModel model;
    QSortFilterProxyModel filter;
    QListView view;
};

// Each name joined with its whole pinyin and its initials: what the bare list filters.
QStringList searchableNames(const FriendList& friends)
{
    QStringList out;
    out.reserve(friends.size());
    for (const Friendship& f : friends) {
        const PinyinKeys keys = pinyinKeysFor(f.displayName());
        out << f.displayName() + QLatin1Char(' ') + keys.full + QLatin1Char(' ') + keys.initials;
    }
    return out;
}

// Rows as tall as the page's friend rows painting what they paint: the avatar, the name and the
// bio elided to the row; no letters, no selection, no pictures to fetch.
class BoundRowDelegate : public QStyledItemDelegate {
public:
    explicit BoundRowDelegate(const FriendList& friends, QObject* parent) : QStyledItemDelegate(parent), friends_(friends) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override { return {option.rect.width(), 56}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Friendship& f = friends_.at(index.row());
        const QRect r = option.rect;
        UnifiedAvatarOptions avatar;
        avatar.name = f.displayName();
        avatar.size = 44;
        avatar.toneKey = f.id;
        UnifiedAvatar::paint(*p, QRectF(r.left() + 16, r.top() + 6, 44, 44), avatar, AvatarPaintState());
        const int left = r.left() + 72, width = r.right() - 16 - left;
        p->setFont(name_);
        p->drawText(QRect(left, r.top() + 8, width, nameMetrics_.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nameMetrics_.elidedText(f.displayName(), Qt::ElideRight, width));
        if (f.bio.isEmpty()) return;
        p->setFont(small_);
        p->drawText(QRect(left, r.top() + 10 + nameMetrics_.height(), width, smallMetrics_.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    smallMetrics_.elidedText(f.bio, Qt::ElideRight, width));
    }

private:
    const FriendList& friends_;
    QFont name_ = AppTextStyles::bodyLarge().font();
    QFont small_ = AppTextStyles::bodySmall().font();
    QFontMetrics nameMetrics_{name_};
    QFontMetrics smallMetrics_{small_};
};

// Top to bottom one viewport a step, each step painted; each step's time kept.
double scrollSteps(QAbstractScrollArea& area, benchsupport::StepTimes& steps) { return benchsupport::scrollThroughMs(area, steps); }

void BM_ContactsTabAgainstBareList(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("contacts_tab_bench");
    ContactsBenchScene scene;
    const FriendList friends = contactsBenchFriends(benchsupport::workload(int(state.range(0))));
    const QStringList searchable = searchableNames(friends);
    double build = 0, bareBuild = 0, scroll = 0, bareScroll = 0, search = 0, bareSearch = 0, add = 0, bareAdd = 0;
    double boundScroll = 0, boundAdd = 0;
    benchsupport::StepTimes pageSteps, bareSteps;
    for (auto _ : state) {
        scene.friends->put(friends);
        auto t0 = std::chrono::steady_clock::now();
        BareFilteredList bare(searchable);
        QStringListModel& model = bare.model;
        QSortFilterProxyModel& filter = bare.filter;
        QListView& view = bare.view;
        bareBuild += benchsupport::microsSince(t0);

        t0 = std::chrono::steady_clock::now();
        ContactsPageDesktop page(scene.scope, scene.router, {});
        page.resize(360, 800);
        page.show();
        benchsupport::paintSettled(page);
        build += benchsupport::microsSince(t0);
        if (!page.scrollArea() || page.shownIds().size() != friends.size()) throw std::runtime_error("the page shows no full list");

        benchsupport::settleQuietly();
        scroll += scrollSteps(*page.scrollArea(), pageSteps);
        benchsupport::settleQuietly();
        bareScroll += scrollSteps(view, bareSteps);
        {
            QStringListModel rows(QStringList(friends.size(), QString()));
            QListView bound;
            bound.setModel(&rows);
            bound.setItemDelegate(new BoundRowDelegate(friends, &bound));
            bound.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            bound.setUniformItemSizes(true);
            bound.resize(360, 800 - page.searchField()->height() - 16);
            bound.show();
            benchsupport::paintSettled(bound);
            benchsupport::settleQuietly();
            boundScroll += benchsupport::scrollThroughMs(bound);
        }

        page.scrollArea()->verticalScrollBar()->setValue(0);
        t0 = std::chrono::steady_clock::now();
        page.searchField()->field()->setText(QStringLiteral("zs"));
        benchsupport::paintSettled(page);
        search += benchsupport::microsSince(t0);
        if (page.shownIds().isEmpty()) throw std::runtime_error("\"zs\" found nobody");
        benchsupport::settleQuietly();
        view.verticalScrollBar()->setValue(0);
        t0 = std::chrono::steady_clock::now();
        filter.setFilterFixedString(QStringLiteral("zs"));
        benchsupport::paintSettled(view);
        bareSearch += benchsupport::microsSince(t0);

        page.searchField()->field()->clear();
        filter.setFilterFixedString(QString());
        benchsupport::paintSettled(page);
        benchsupport::paintSettled(view);
        benchsupport::settleQuietly();
        FriendList more = friends;
        more.push_back({.id = QStringLiteral("usr_new"), .name = QStringLiteral("Aaron New")});
        t0 = std::chrono::steady_clock::now();
        scene.friends->put(std::move(more));
        benchsupport::paintSettled(page);
        add += benchsupport::microsSince(t0);
        if (page.shownIds().size() != friends.size() + 1) throw std::runtime_error("the added friend is not shown");
        benchsupport::settleQuietly();
        t0 = std::chrono::steady_clock::now();
        model.insertRows(0, 1);
        model.setData(model.index(0), QStringLiteral("Aaron New"));
        benchsupport::paintSettled(view);
        bareAdd += benchsupport::microsSince(t0);
        {
            QStringListModel names(searchable);
            QListView bound;
            bound.setModel(&names);
            bound.setUniformItemSizes(true);
            bound.resize(360, 800);
            bound.show();
            benchsupport::paintSettled(bound);
            FriendList next = friends;
            next.push_back({.id = QStringLiteral("usr_new"), .name = QStringLiteral("Aaron New")});
            benchsupport::settleQuietly();
            t0 = std::chrono::steady_clock::now();
            const QStringList shown = names.stringList();
            int at = 0;
            while (at < shown.size() && at < next.size() && next[at].displayName() + QLatin1Char(' ') == shown[at].left(next[at].displayName().size() + 1)) ++at;
            names.insertRows(at, 1);
            names.setData(names.index(at), next[at].displayName());
            benchsupport::paintSettled(bound);
            boundAdd += benchsupport::microsSince(t0);
        }
    }
    const double n = double(state.iterations());
    benchsupport::setAgainstBare(state, "build", "ms", build / n / 1000, bareBuild / n / 1000);
    benchsupport::setAgainstBare(state, "scroll", "ms", scroll / n, bareScroll / n);
    benchsupport::setAgainstBare(state, {"scroll_p99_us", pageSteps.percentileUs(0.99)}, {"bare_scroll_p99_us", bareSteps.percentileUs(0.99)},
                                 "scroll_p99_ratio");
    benchsupport::setAgainstBare(state, {"scroll_ms", scroll / n}, {"bound_scroll_ms", boundScroll / n}, "scroll_bound_ratio");
    benchsupport::setAgainstBare(state, "search", "ms", search / n / 1000, bareSearch / n / 1000);
    benchsupport::setAgainstBare(state, "add", "ms", add / n / 1000, bareAdd / n / 1000);
    benchsupport::setAgainstBare(state, {"add_ms", add / n / 1000}, {"bound_add_ms", boundAdd / n / 1000}, "add_bound_ratio");
}
BENCHMARK(BM_ContactsTabAgainstBareList)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The fair bound of the pickers' scroll: rows as tall as theirs painting an avatar-sized rect,
// the title elided to the row and the subtitle at its right; no check, divider or hover.
class PickerBoundDelegate : public QStyledItemDelegate {
public:
    PickerBoundDelegate(const QList<PickerEntry>& entries, int rowHeight, QObject* parent)
        : QStyledItemDelegate(parent), entries_(entries), rowHeight_(rowHeight)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override { return {option.rect.width(), rowHeight_}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const PickerEntry& e = entries_.at(index.row());
        const QRect r = option.rect;
        p->fillRect(QRect(r.left() + 16, r.top() + (rowHeight_ - 44) / 2, 44, 44), QColor(0x5b, 0x8d, 0xef));
        const int left = r.left() + 76;
        int right = r.right() - 48;
        if (!e.subtitle.isEmpty()) {
            const int w = smallMetrics_.horizontalAdvance(e.subtitle) + 1;
            p->setFont(small_);
            p->drawText(QRect(right - w, r.top(), w, rowHeight_), Qt::AlignLeft | Qt::AlignVCenter, e.subtitle);
            right -= w + 12;
        }
        p->setFont(title_);
        p->drawText(QRect(left, r.top(), std::max(0, right - left), rowHeight_), Qt::AlignLeft | Qt::AlignVCenter,
                    titleMetrics_.elidedText(e.title, Qt::ElideRight, std::max(0, right - left)));
    }

private:
    const QList<PickerEntry>& entries_;
    int rowHeight_;
    QFont title_ = kitFont(AppTextStyles::bodyLarge());
    QFont small_ = kitFont(AppTextStyles::bodySmall());
    QFontMetrics titleMetrics_{title_};
    QFontMetrics smallMetrics_{small_};
};

// The contact picker page (the forward dialog's, with its strip and footer) and the friend
// multi-picker alone (group creation's, adding members) over the same friends, against the same
// bare list, in one run: build, scroll top to bottom (with the 99th-percentile step) and the "zs"
// keystroke once the titles' pinyin is in (worked out on a worker while the list is scrolled; the
// bare list's is worked out before the clock starts). Each picker's scroll is also set against
// its bound, walked right after it in a view of the same size ("scroll_bound").
void BM_ContactPickerAgainstBareList(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("contacts_tab_bench");
    ContactsBenchScene scene;
    const FriendList friends = contactsBenchFriends(benchsupport::workload(int(state.range(0))));
    QList<PickerEntry> entries;
    for (const Friendship& f : friends) entries.append({.id = f.id, .title = f.displayName(), .kind = QStringLiteral("friend"), .subtitle = f.bio});
    const QStringList searchable = searchableNames(friends);
    struct Side {
        double build = 0, scroll = 0, search = 0, bound = 0;
        benchsupport::StepTimes steps, boundSteps;
    };
    Side bareSide, pageSide, bodySide;
    // The picker side: made by `make`, shown, scrolled (then its bound) and searched.
    const auto measure = [&](Side& side, const std::function<QWidget*()>& make, const std::function<FriendMultiPickerBody*(QWidget*)>& bodyOf) {
        auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<QWidget> widget(make());
        widget->resize(360, 800);
        widget->show();
        benchsupport::paintSettled(*widget);
        side.build += benchsupport::microsSince(t0);
        FriendMultiPickerBody* body = bodyOf(widget.get());
        if (body->shownIds().size() != friends.size()) throw std::runtime_error("the picker shows no full list");
        benchsupport::settleQuietly();
        side.scroll += scrollSteps(*body->listView(), side.steps);
        {
            QStringListModel rows(QStringList(entries.size(), QString()));
            QListView bound;
            bound.setModel(&rows);
            bound.setItemDelegate(new PickerBoundDelegate(entries, body->listView()->sizeHintForRow(0), &bound));
            bound.setFrameShape(QFrame::NoFrame);
            bound.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            bound.setUniformItemSizes(true);
            bound.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            bound.resize(body->listView()->size());
            bound.show();
            benchsupport::paintSettled(bound);
            if (bound.viewport()->size() != body->listView()->viewport()->size()) {
                std::fprintf(stderr, "bound %dx%d picker %dx%d\n", bound.viewport()->width(), bound.viewport()->height(),
                             body->listView()->viewport()->width(), body->listView()->viewport()->height());
                throw std::runtime_error("the bound's viewport differs");
            }
            benchsupport::settleQuietly();
            side.bound += scrollSteps(bound, side.boundSteps);
        }
        while (!body->listModel()->titlesWithoutPinyin().isEmpty()) benchsupport::settleQuietly(5);
        body->listView()->verticalScrollBar()->setValue(0);
        benchsupport::settleQuietly();
        t0 = std::chrono::steady_clock::now();
        body->searchField()->setText(QStringLiteral("zs"));
        benchsupport::paintSettled(*widget);
        side.search += benchsupport::microsSince(t0);
        if (body->shownIds().isEmpty()) throw std::runtime_error("\"zs\" found nobody");
    };
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        BareFilteredList bare(searchable);
        bareSide.build += benchsupport::microsSince(t0);
        benchsupport::settleQuietly();
        bareSide.scroll += scrollSteps(bare.view, bareSide.steps);
        benchsupport::settleQuietly();
        bare.view.verticalScrollBar()->setValue(0);
        t0 = std::chrono::steady_clock::now();
        bare.filter.setFilterFixedString(QStringLiteral("zs"));
        benchsupport::paintSettled(bare.view);
        bareSide.search += benchsupport::microsSince(t0);

        measure(pageSide, [&] { return new ContactPickerPage(scene.scope, {.entries = entries, .title = QStringLiteral("Pick")}); },
                [](QWidget* w) { return static_cast<ContactPickerPage*>(w)->body(); });
        measure(bodySide, [&] { return new FriendMultiPickerBody(scene.scope, {.entries = entries, .onTap = [](const QString&) {}}); },
                [](QWidget* w) { return static_cast<FriendMultiPickerBody*>(w); });
    }
    const double n = double(state.iterations());
    for (const auto& [name, side] : {std::pair<std::string, Side*>{"page", &pageSide}, {"body", &bodySide}}) {
        benchsupport::setAgainstBare(state, {name + "_build_ms", side->build / n / 1000}, {"bare_build_ms", bareSide.build / n / 1000}, name + "_build_ratio");
        benchsupport::setAgainstBare(state, {name + "_scroll_ms", side->scroll / n}, {"bare_scroll_ms", bareSide.scroll / n}, name + "_scroll_ratio");
        benchsupport::setAgainstBare(state, {name + "_scroll_ms", side->scroll / n}, {name + "_bound_scroll_ms", side->bound / n},
                                     name + "_scroll_bound_ratio");
        benchsupport::setAgainstBare(state, {name + "_scroll_p99_us", side->steps.percentileUs(0.99)},
                                     {"bare_scroll_p99_us", bareSide.steps.percentileUs(0.99)}, name + "_scroll_p99_ratio");
        benchsupport::setAgainstBare(state, {name + "_scroll_p99_us", side->steps.percentileUs(0.99)},
                                     {name + "_bound_scroll_p99_us", side->boundSteps.percentileUs(0.99)}, name + "_scroll_p99_bound_ratio");
        benchsupport::setAgainstBare(state, {name + "_search_ms", side->search / n / 1000}, {"bare_search_ms", bareSide.search / n / 1000}, name + "_search_ratio");
    }
}
BENCHMARK(BM_ContactPickerAgainstBareList)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- memory: each side in a child process of its own (this program again, the side named in
// the environment), so neither reads memory the other gave back, nor pays the process's
// one-time costs for it. Both warm up the same way first (a page and a bare list of a few
// friends, shown, scrolled and gone: fonts, glyphs, the paint engine, the transliterator), then
// the friends list and its block-filtered view (the app's state, not the page's) are set, then
// the side is built, shown, its pinyin worked out and settled. Read with the allocator's free
// pages handed back: the heap in use (mallinfo2: what the side holds), the same after a scroll
// top to bottom (what rows seen leave behind), and the resident size beside them. The bare
// list's figure holds its names joined with their pinyin, as the page's holds its index.

const char* const kMemorySide = "HALVORN_CONTACTS_MEMORY_SIDE"; // "page:20000", "bare:5000"

using benchsupport::HeldMb;

void showPageSettled(ContactsPageDesktop& page)
{
    page.resize(360, 800);
    page.show();
    benchsupport::paintSettled(page);
    while (page.pinyinPending()) benchsupport::settleQuietly(5);
    benchsupport::settleQuietly();
}

HeldMb measureMemorySide(const QString& side, int n)
{
    benchsupport::BenchApp<QApplication> app("contacts_tab_bench");
    ContactsBenchScene scene;
    {
        const FriendList few = contactsBenchFriends(16);
        scene.friends->put(few);
        ContactsPageDesktop warm(scene.scope, scene.router, {});
        showPageSettled(warm);
        benchsupport::scrollThroughMs(*warm.scrollArea());
        BareFilteredList bare(searchableNames(few));
        benchsupport::scrollThroughMs(bare.view);
    }
    benchsupport::settleQuietly();
    const FriendList friends = contactsBenchFriends(n);
    scene.friends->put(friends);
    const AsyncValue<FriendList> visible = scene.scope.read(visibleFriendsProvider);
    if (!visible.hasValue() || visible.valueOrNull()->size() != friends.size()) return {};
    const auto [heap0, rss0] = benchsupport::trimmedHeapAndResidentMb();
    std::optional<ContactsPageDesktop> page;
    std::optional<BareFilteredList> bare;
    QAbstractScrollArea* area = nullptr;
    if (side == QLatin1String("page")) {
        page.emplace(scene.scope, scene.router, ContactsPageOpeners{});
        showPageSettled(*page);
        if (page->shownIds().size() != friends.size()) return {};
        area = page->scrollArea();
    } else {
        bare.emplace(searchableNames(friends));
        benchsupport::settleQuietly();
        area = &bare->view;
    }
    HeldMb out;
    const auto [heap1, rss1] = benchsupport::trimmedHeapAndResidentMb();
    out.heap = heap1 - heap0;
    out.rss = rss1 - rss0;
    benchsupport::scrollThroughMs(*area);
    benchsupport::settleQuietly();
    out.heapScrolled = benchsupport::trimmedHeapAndResidentMb().first - heap0;
    return out;
}

HeldMb runMemorySide(const QString& side, int n)
{
    return benchsupport::heldInChild(kMemorySide, side + QLatin1Char(':') + QString::number(n), {}, "contacts_memory");
}

void BM_ContactsTabMemoryAgainstBareList(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("contacts_tab_bench");
    const int n = benchsupport::workload(int(state.range(0)));
    HeldMb page, bare;
    for (auto _ : state) {
        page = runMemorySide(QStringLiteral("page"), n);
        bare = runMemorySide(QStringLiteral("bare"), n);
    }
    if (page.heap < 0 || bare.heap < 0) return state.SkipWithError("a side's process failed");
    benchsupport::setAgainstBare(state, {"page_heap_mb", page.heap}, {"bare_heap_mb", bare.heap}, "heap_ratio");
    benchsupport::setAgainstBare(state, {"page_heap_scrolled_mb", page.heapScrolled}, {"bare_heap_scrolled_mb", bare.heapScrolled},
                                 "heap_scrolled_ratio");
    benchsupport::setAgainstBare(state, {"page_rss_mb", page.rss}, {"bare_rss_mb", bare.rss}, "rss_ratio");
}
BENCHMARK(BM_ContactsTabMemoryAgainstBareList)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (const QByteArray side = qgetenv(kMemorySide); !side.isEmpty()) {
        const QList<QByteArray> parts = side.split(':');
        const HeldMb held = measureMemorySide(QString::fromLatin1(parts.value(0)), parts.value(1).toInt());
        benchsupport::printHeld("contacts_memory", held);
        return held.heap < 0 ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
