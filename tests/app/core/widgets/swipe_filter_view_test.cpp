/*
 * Builds filter views inside the kit's widget fixture and drives them with hand-made mouse drags,
 * label clicks and outside calls to setSelected(). view() routes the choices a view reports into
 * selects_, which the tests read to tell a user's choice from a programmatic one, and swipe()
 * plays a whole drag and then lets the page slide finish. Time comes from the fixture's virtual
 * clock, so positions are read either at rest or at a chosen moment of a slide.
 */
#include "app/core/widgets/shared/swipe_filter_view.h"

#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace {

class SwipeFilterTest : public KitTest {
protected:
    using View = SwipeFilterView<QString>;
    // Views made in one test share selects_, so clear it before checking a second one. The events
    // are processed before returning so that layout is done when a test reads positions.
    View* view(QStringList filters, QString selected, bool swipe = true, bool paged = true)
    {
        View::Options o;
        o.filters = filters;
        o.selected = selected;
        // Upper case sets the label text apart from the filter key: "file" is shown as "FILE"
        // while onSelect still gets "file".
        o.label = [](const QString& f) { return f.toUpper(); };
        o.onSelect = [this](const QString& f) { selects_ << f; };
        o.page = [](const QString& f) {
            auto* page = new QLabel(f);
            page->setObjectName("page-" + f);
            return page;
        };
        o.paged = paged;
        o.swipeEnabled = swipe;
        auto* v = add(new View(o));
        // The width gives the drags their meaning: -160 is two fifths of it and turns the page,
        // -20 is a twentieth and springs back.
        v->setFixedSize(400, 300);
        QApplication::processEvents();
        return v;
    }
    void swipe(View* v, int dx)
    {
        QWidget* pages = v->findChild<QWidget*>("swipeFilterPages");
        const QPoint from(200, 100);
        QMouseEvent press(QEvent::MouseButtonPress, from, pages->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(pages, &press);
        for (int step = 1; step <= 4; ++step) {
            // Multiplying before dividing makes the last step land exactly on dx. For -160 the
            // moves go to x 160, 120, 80 and 40.
            const QPoint at = from + QPoint(dx * step / 4, 0);
            // A move is caused by no button but has the left one held; the release below is the
            // reverse.
            QMouseEvent move(QEvent::MouseMove, at, pages->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(pages, &move);
        }
        const QPoint to = from + QPoint(dx, 0);
        QMouseEvent release(QEvent::MouseButtonRelease, to, pages->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(pages, &release);
        // Runs the slide or the spring-back to its end, so pagePosition() is a whole page
        // afterwards.
        clock_.advance(SwipeFilterCore::kPageSlideMs);
    }
    QStringList selects_;
};

const QStringList kSwipeFilters{"all", "image", "video", "file", "link", "voice", "music", "other"};

} // namespace

TEST_F(SwipeFilterTest, UnknownSelectionOpensTheFirstPage)
{
    auto* v = view(kSwipeFilters, "missing");
    EXPECT_EQ(v->selectedIndex(), 0);
    EXPECT_EQ(v->pagePosition(), 0);
    EXPECT_EQ(view(kSwipeFilters, "video")->pagePosition(), 2);
}

TEST_F(SwipeFilterTest, SwipingSelectsTheNextPageButNeverTheSelectedOne)
{
    auto* v = view(kSwipeFilters, "image");
    swipe(v, -160); // to the left: the next page
    EXPECT_EQ(selects_, QStringList{"video"});
    // The test plays the owner and hands the reported choice back before the next drag.
    v->setSelected("video");
    selects_.clear();
    // A short drag springs back to the selected page and calls nothing.
    swipe(v, -20);
    EXPECT_TRUE(selects_.isEmpty());
    EXPECT_EQ(v->pagePosition(), 2);
    // Past the first page nothing lies.
    auto* first = view(kSwipeFilters, "all");
    selects_.clear();
    swipe(first, 300);
    EXPECT_TRUE(selects_.isEmpty());
    EXPECT_EQ(first->pagePosition(), 0);
}

TEST_F(SwipeFilterTest, WithSwipingOffOnlyLabelsChangeTheFilter)
{
    auto* v = view(kSwipeFilters, "all", /*swipe=*/false);
    swipe(v, -200);
    EXPECT_TRUE(selects_.isEmpty());
    EXPECT_EQ(v->pagePosition(), 0);
    QLabel* label = v->labels()[3];
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    EXPECT_EQ(selects_, QStringList{"file"});
    EXPECT_EQ(label->text(), "FILE");
}

TEST_F(SwipeFilterTest, OutsideChangeCentresTheLabelAndSlidesIn260ms)
{
    auto* v = view(kSwipeFilters, "all");
    QScrollBar* bar = v->stripScroll()->horizontalScrollBar();
    // Without overflow the bar would stay at 0, which is also its maximum, and the centring check
    // below would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0) << "the labels overflow the strip";
    v->setSelected("voice");
    EXPECT_TRUE(v->sliding());
    // Stops 20 ms short to catch the slide between pages 4 and 5; the last 20 ms must land it on
    // 5.
    clock_.advance(SwipeFilterCore::kPageSlideMs - 20);
    EXPECT_LT(v->pagePosition(), 5);
    EXPECT_GT(v->pagePosition(), 4);
    clock_.advance(20);
    EXPECT_EQ(v->pagePosition(), 5);
    EXPECT_FALSE(v->sliding());
    EXPECT_TRUE(selects_.isEmpty()) << "a programmatic slide reports nothing";
    QLabel* label = v->labels()[5];
    // Label geometry counts from the start of the scrolled content, so the scroll value is taken
    // off: a centre at 500 with the bar at 300 is seen at 200.
    const int centre = label->geometry().center().x() - bar->value();
    const int wanted = v->stripScroll()->viewport()->width() / 2;
    // One pixel allows for rounding. A label near the end can't reach the middle, so a fully
    // scrolled strip passes too.
    EXPECT_TRUE(std::abs(centre - wanted) <= 1 || bar->value() == bar->maximum()) << centre << " " << wanted;
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);
    EXPECT_EQ(v->labels()[0]->font().weight(), QFont::Normal);
}

TEST_F(SwipeFilterTest, KeysAreMadeAnewOnlyWhenTheCountChanges)
{
    const auto names = [](QString letters) {
        QStringList out;
        for (QChar c : letters) out << QString("filter ") + QString(12, c);
        return out;
    };
    auto* v = view(names("abcdefghij"), "filter " + QString(12, QChar(u'a')));
    QScrollBar* bar = v->stripScroll()->horizontalScrollBar();
    // Same count: "z" replaces "j" but has no key, so it is not scrolled into view.
    v->setFilters(names("abcdefghiz"));
    QApplication::processEvents();
    v->setSelected("filter " + QString(12, QChar(u'z')));
    clock_.advance(SwipeFilterCore::kPageSlideMs);
    EXPECT_EQ(bar->value(), 0);
    // One more filter: keys anew, and the label scrolls.
    v->setSelected("filter " + QString(12, QChar(u'a')));
    v->setFilters(names("abcdefghizy"));
    QApplication::processEvents();
    clock_.advance(SwipeFilterCore::kPageSlideMs);
    v->setSelected("filter " + QString(12, QChar(u'y')));
    clock_.advance(SwipeFilterCore::kPageSlideMs);
    EXPECT_GT(bar->value(), 0);
}

TEST_F(SwipeFilterTest, UnpagedShowsOnlyTheSelectedPageWithoutStrip)
{
    auto* v = view(kSwipeFilters, "link", true, /*paged=*/false);
    EXPECT_FALSE(v->strip()->isVisible());
    // "link" has index 4. Its page being visible also proves that the window is shown, so the
    // hidden page and strip are hidden by the view itself.
    EXPECT_TRUE(v->pageAt(4)->isVisible());
    EXPECT_FALSE(v->pageAt(0)->isVisible());
}
