// Unread counters, async views, progress labels, the refresh flash and the skeleton pulse.
#include "app/core/providers/refresh_flash_provider.h"
#include "app/core/widgets/desktop/refresh_flash_indicator.h"
#include "app/core/widgets/shared/platform_select.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "app/core/widgets/shared/kit_look.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>

namespace {

class StatusViewTest : public KitTest {};

TEST_F(StatusViewTest, BadgeTextAndShapes)
{
    // 99 is the last count written out and 100 the first to become "99+". In the last entry the
    // given label wins over the count of 5.
    const std::tuple<int, std::optional<QString>, QString> texts[] = {
        {7, std::nullopt, "7"}, {99, std::nullopt, "99"}, {100, std::nullopt, "99+"}, {250, std::nullopt, "99+"}, {5, QString("?"), "?"}};
    for (const auto& [count, label, text] : texts) EXPECT_EQ(UnreadBadge::textFor(count, label), text);

    auto* one = add(new UnreadBadge({.count = 3, .pill = true}));
    auto* two = add(new UnreadBadge({.count = 42, .pill = true}));
    // Equal width and height make the pill a circle. With two digits it must grow sideways
    // instead, to at least the text's width plus 16.
    EXPECT_EQ(one->sizeHint().width(), one->sizeHint().height()) << "one digit: a circle";
    EXPECT_GE(one->sizeHint().height(), 20);
    EXPECT_GE(two->sizeHint().width(), QFontMetrics(kitFont(AppTextStyles::labelSmall(), 600)).horizontalAdvance("42") + 16);
    // These are lower bounds, as the text and the ring may need more room than 16 on either side.
    auto* ring = add(new UnreadBadge({.count = 5, .ringColor = QColor(Qt::white)}));
    EXPECT_GE(ring->sizeHint().width(), 16);
    EXPECT_GE(ring->sizeHint().height(), 16);
    EXPECT_EQ(add(new UnreadBadge({.dot = true}))->sizeHint(), QSize(10, 10));
}

TEST_F(StatusViewTest, AnimatedRingBadgeScalesAwayAtZeroAndKeepsItsText)
{
    // Starts at zero and is scaled away from the first moment, without an animation. The text is
    // still "0", so it is the scale that hides the badge.
    auto* badge = add(new UnreadBadge({.count = 0, .ringColor = QColor(Qt::white), .animated = true}));
    EXPECT_EQ(badge->scale(), 0.0);
    EXPECT_EQ(badge->text(), "0");
    badge->setCount(3);
    clock_.advance(150);
    EXPECT_EQ(badge->scale(), 1.0) << "scaled in within 150 ms";
    // The previous text is kept as the one fading out while the new one comes in.
    EXPECT_EQ(badge->fadingText(), "0");
    // Back to zero, the badge must shrink over the same 150 ms as it grew.
    badge->setCount(0);
    clock_.advance(150);
    EXPECT_EQ(badge->scale(), 0.0);
}

TEST_F(StatusViewTest, AsyncViewKeepsTheLastDataThroughAReloadAndAFailure)
{
    using V = AsyncValue<QString>;
    int retries = 0;
    // Starts out loading with nothing carried along, the case in which the view has to show its
    // loading state.
    auto* view = add(new AsyncValueView<QString>(V::loading(), {.data = [](const QString& s) { return new QLabel(s); },
                                                                .onRetry = [&] { ++retries; }}));
    EXPECT_EQ(view->shown(), AsyncValueViewBase::Shown::loading);
    view->setValue(V::data("first"));
    // Still a loading value, but it carries the last data, so the view goes on showing the label
    // instead of dropping back to the loading state.
    view->setValue(V::loading(QString("first")));
    EXPECT_EQ(view->shown(), AsyncValueViewBase::Shown::data);
    EXPECT_EQ(qobject_cast<QLabel*>(view->current())->text(), "first");
    // A failure that carries the last data is treated alike: the old content stays and the error
    // does not show.
    view->setValue(V::failure(std::make_exception_ptr(std::runtime_error("offline")), QString("first")));
    EXPECT_EQ(qobject_cast<QLabel*>(view->current())->text(), "first");
    // The same failure without carried data shows the error, although "first" was on screen a
    // moment before. What the value carries decides, not what the view showed last.
    view->setValue(V::failure(std::make_exception_ptr(std::runtime_error("offline"))));
    auto* error = qobject_cast<ErrorState*>(view->current());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "Couldn't load") << "the error itself is not shown";
    QTest::mouseClick(error->retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
}

TEST_F(StatusViewTest, AsyncViewShowsEmptyOnlyWithAnEmptyControl)
{
    using V = AsyncValue<QString>;
    // The test for emptiness is the same in both views. It has an effect only where a builder for
    // the empty state is given as well; without one the empty string goes to the data builder.
    auto isEmpty = [](const QString& s) { return s.isEmpty(); };
    auto* noControl = add(new AsyncValueView<QString>(V::data(""), {.data = [](const QString& s) { return new QLabel(s); }, .isEmpty = isEmpty}));
    EXPECT_EQ(noControl->shown(), AsyncValueViewBase::Shown::data);
    auto* withControl = add(new AsyncValueView<QString>(
        V::data(""), {.data = [](const QString& s) { return new QLabel(s); }, .isEmpty = isEmpty,
                      .empty = [] { return new EmptyState(QIcon(), "Nothing here"); }}));
    EXPECT_EQ(withControl->shown(), AsyncValueViewBase::Shown::empty);
}

TEST_F(StatusViewTest, TransferPercentRoundsHalvesAwayFromZero)
{
    // 0.125 is exactly 12.5 percent, a true half, and must give 13; rounding halves to even would
    // give 12. 0.004 is 0.4 percent and rounds down to 0. An unknown progress gives no text.
    const std::pair<std::optional<double>, QString> cases[] = {
        {0.125, "13%"}, {0.004, "0%"}, {0.5, "50%"}, {1.0, "100%"}, {std::nullopt, ""}};
    for (const auto& [progress, text] : cases) EXPECT_EQ(FileTransferProgressBar::percentText(progress), text);
    auto* bar = add(new FileTransferProgressBar());
    // A bar made without a progress has nothing to measure, so it runs as indeterminate and has an
    // empty label.
    EXPECT_TRUE(bar->bar()->indeterminate());
    EXPECT_EQ(bar->label(), "");
}

TEST_F(StatusViewTest, TwoRefreshesKeepTheLineUntil450MsAfterTheSecond)
{
    ProviderContainer scope;
    // The indicator watches the counter in this container. The value it finds at the start must
    // not count as a refresh.
    auto* flash = add(new RefreshFlashIndicator(scope, new QLabel("list")));
    EXPECT_FALSE(flash->flashing()) << "the first value is no change";
    scope.read(refreshFlashProvider.notifier)->increment();
    EXPECT_TRUE(flash->flashing());
    clock_.advance(300);
    // The second refresh comes at 300 ms and starts the 450 ms again: the line is still there at
    // 749 and ends at 750. Without the restart it would have gone at 450.
    scope.read(refreshFlashProvider.notifier)->increment();
    clock_.advance(449);
    EXPECT_TRUE(flash->flashing());
    clock_.advance(1);
    EXPECT_FALSE(flash->flashing());
    // The flashing state ends first and the line fades after it, so its opacity is checked 150 ms
    // later.
    clock_.advance(150);
    EXPECT_EQ(flash->lineOpacity(), 0.0);
}

TEST_F(StatusViewTest, SkeletonPulsesBetweenTheMutedFillAndItsHighlight)
{
    auto* box = add(new SkeletonBox(120, 14));
    const AppPalette& p = AppPaletteContext::palette(box);
    EXPECT_EQ(box->currentColor(), p.surfaceMuted());
    // Each leg of the pulse takes 1200 ms, so one full cycle is 2400. The checks sit at the
    // turning points, where the colour is exactly one of the two ends.
    clock_.advance(1200);
    EXPECT_EQ(box->currentColor(), p.skeleton());
    clock_.advance(1200);
    EXPECT_EQ(box->currentColor(), p.surfaceMuted()) << "and back, without end";
}

TEST_F(StatusViewTest, PlatformSelectShowsWhatItsBuilderReturns)
{
    // Made without a parent and deleted by hand below. If it has been given a parent meanwhile,
    // deleting it also takes it out of that parent.
    auto* page = new QLabel("desktop form");
    EXPECT_EQ(PlatformSelect{[page](QWidget*) { return page; }}.build(page_), page);
    delete page;
}

} // namespace
