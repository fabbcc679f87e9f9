/*
 * Pairs a scrolling strip of filter labels with pages that slide sideways. The tween position_ is
 * the shared state: a fractional page number that drags and slides both change and from which
 * placePages() derives every page's place. The selection itself belongs to the owner: label taps
 * and swipes only call onSelectIndex_, and the new index comes back through apply(), which
 * restyles the labels and slides to the page if it is not there already. lastReported_ keeps one
 * drag from reporting the same page over and over. With paging off, the strip is hidden and only
 * the selected page shows.
 */
#include "app/core/widgets/shared/swipe_filter_view.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSwipeLabelGap = 20;
// A release past this share of a page moves on to the next page.
constexpr double kSwipeCommitShare = 0.2;

// The strip's bar: the surface colour with a hairline divider below.
class SwipeStripBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppPalette& pal = AppPaletteContext::palette(this);
        p.fillRect(rect(), KitRoles::surface(pal));
        // The half-pixel line lies inside the bar's own height, so it needs no extra room in the
        // layout.
        p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), KitRoles::divider(pal));
    }
};
} // namespace

// buildPage is called without a check and must be set, while onSelectIndex may be empty. Both
// tween callbacks use widgets that the body creates, so neither tween may be moved before that.
SwipeFilterCore::SwipeFilterCore(std::function<void(int)> onSelectIndex, std::function<QWidget*(int)> buildPage,
                                 QWidget* parent)
    : QWidget(parent), onSelectIndex_(std::move(onSelectIndex)), buildPage_(std::move(buildPage)),
      position_([this] { placePages(); }),
      stripOffset_([this] {
          // stripOffset_ runs from 0 to 1 and is mapped onto the stretch between stripFrom_ and
          // stripTo_: halfway from 40 to 100 the bar stands at 70.
          stripScroll_->horizontalScrollBar()->setValue(
              int(std::lround(stripFrom_ + (stripTo_ - stripFrom_) * stripOffset_.value())));
      })
{
    setObjectName(QStringLiteral("swipeFilterView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    stripBar_ = new SwipeStripBar(this);
    stripBar_->setObjectName(QStringLiteral("swipeFilterStrip"));
    auto* barLine = new QHBoxLayout(stripBar_);
    barLine->setContentsMargins(0, 0, 0, 0);
    stripScroll_ = new QScrollArea(stripBar_);
    stripScroll_->setFrameShape(QFrame::NoFrame);
    stripScroll_->setWidgetResizable(true);
    stripScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll_->setStyleSheet(QStringLiteral("background: transparent"));
    auto* row = new QWidget;
    stripRow_ = new QHBoxLayout(row);
    stripRow_->setContentsMargins(16, 8, 16, 8);
    stripRow_->setSpacing(0);
    stripScroll_->setWidget(row);
    barLine->addWidget(stripScroll_);
    column->addWidget(stripBar_);
    viewport_ = new QWidget(this);
    viewport_->setObjectName(QStringLiteral("swipeFilterPages"));
    viewport_->installEventFilter(this);
    column->addWidget(viewport_, 1);
}

// The nearest page, with halves going up: 1.4 is page 1 and 1.5 is page 2.
int SwipeFilterCore::currentPage() const { return int(std::lround(position_.value())); }

// Rebuilding comes first, because styling, scrolling and placing all work on the current labels
// and pages. The caller says what changed; without filtersChanged the existing labels and pages
// stay, even if the inputs differ.
void SwipeFilterCore::apply(Inputs inputs, bool filtersChanged, bool selectionChanged)
{
    inputs_ = std::move(inputs);
    if (filtersChanged) {
        rebuildStrip();
        rebuildPages();
        // The first build opens on the selected page; later ones keep the page, within range.
        const double last = std::max(0.0, double(pages_.size() - 1));
        // If the user was on page 3 and only two pages remain, the position becomes 1. The lower
        // limit of 0 on last keeps the clamp range valid when there are no pages.
        position_.set(built_ ? std::clamp(position_.value(), 0.0, last) : double(inputs_.selectedIndex));
        built_ = true;
        // Counts the page after a rebuild as already reported, so that it is not announced as a
        // swipe.
        lastReported_ = currentPage();
    }
    styleLabels();
    stripBar_->setVisible(inputs_.paged);
    if (selectionChanged) {
        ensureSelectedVisible();
        // Leaves a running drag alone: at position 1.6 page 2 has just been reported, and when it
        // returns as the selection the nearest page is already 2, so no slide starts against the
        // finger.
        if (inputs_.paged && currentPage() != inputs_.selectedIndex)
            position_.animateTo(inputs_.selectedIndex, kPageSlideMs, KitCurve::easeOutCubic);
    }
    placePages();
}

void SwipeFilterCore::rebuildStrip()
{
    while (QLayoutItem* item = stripRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    labels_.clear();
    // The old index would otherwise highlight an unrelated new label.
    hoveredLabel_ = -1;
    for (int i = 0; i < inputs_.labels.size(); ++i) {
        auto* label = new QLabel(inputs_.labels[i]);
        label->setObjectName(QStringLiteral("swipeFilterLabel"));
        label->setCursor(Qt::PointingHandCursor);
        label->setAttribute(Qt::WA_Hover);
        label->installEventFilter(this);
        stripRow_->addWidget(label);
        stripRow_->addSpacing(kSwipeLabelGap);
        labels_.push_back(label);
    }
    stripRow_->addStretch(1);
    // A layout leaves hidden widgets out of its sums, so the labels are shown before activate()
    // and adjustSize() work out the width of the row.
    for (QLabel* label : labels_) label->show();
    stripRow_->activate();
    stripScroll_->widget()->adjustSize();
}

void SwipeFilterCore::rebuildPages()
{
    qDeleteAll(pages_);
    pages_.clear();
    for (int i = 0; i < inputs_.labels.size(); ++i) {
        QWidget* page = buildPage_(i);
        // Hands the page to viewport_, which clips it there; the pages are positioned by hand and
        // not by a layout.
        page->setParent(viewport_);
        pages_.push_back(page);
    }
}

void SwipeFilterCore::placePages()
{
    const int w = viewport_->width();
    const int h = viewport_->height();
    for (int i = 0; i < pages_.size(); ++i) {
        QWidget* page = pages_[i];
        if (!inputs_.paged) {
            // Without the strip only the selected filter's page shows.
            page->setVisible(i == inputs_.selectedIndex);
            page->setGeometry(0, 0, w, h);
            continue;
        }
        // With a width of 400 and position 1.25, page 1 is at -100, page 2 at 300 and page 0 at
        // -500.
        const double x = (i - position_.value()) * w;
        page->setGeometry(int(std::lround(x)), 0, w, h);
        // Strict on both sides, so a page exactly one width away is hidden: at rest on page 1, its
        // neighbours at -400 and 400 do not show.
        page->setVisible(x > -w && x < w);
    }
}

void SwipeFilterCore::styleLabels()
{
    const AppPalette& pal = AppPaletteContext::palette(this);
    for (int i = 0; i < labels_.size(); ++i) {
        const bool selected = i == inputs_.selectedIndex;
        QLabel* label = labels_[i];
        label->setFont(kitFont(AppTextStyles::bodyMedium(), selected ? 600 : 400));
        // The selected colour wins over the hover one, so hovering the selected label changes
        // nothing.
        const QColor color = selected ? KitRoles::textPrimary(pal)
                           : i == hoveredLabel_ ? KitRoles::textSecondary(pal)
                                                : KitRoles::textTertiary(pal);
        QPalette qp = label->palette();
        qp.setColor(QPalette::WindowText, color);
        label->setPalette(qp);
    }
}

void SwipeFilterCore::ensureSelectedVisible()
{
    const int index = inputs_.selectedIndex;
    // After the frame, so the label has its final place.
    afterFrame_ = Clock::current().schedule(0, [this, index] {
        // The callback runs later, when the labels may have been rebuilt, so the index is checked
        // again. An index whose keyed entry is missing or false leaves the strip where it is.
        if (index >= labels_.size() || index >= int(inputs_.keyed.size()) || !inputs_.keyed[index]) return;
        QLabel* label = labels_[index];
        QScrollBar* bar = stripScroll_->horizontalScrollBar();
        const int centre = label->geometry().center().x();
        stripFrom_ = bar->value();
        // Aims to centre the label within the bar's range: a centre of 500 in a 360-wide viewport
        // asks for 500 - 180 = 320, and a maximum of 250 limits that to 250.
        stripTo_ = std::clamp(centre - stripScroll_->viewport()->width() / 2, bar->minimum(), bar->maximum());
        if (stripFrom_ == stripTo_) return;
        // Both end points must be set before this: at 0 the mapping gives stripFrom_, the present
        // scroll value, so the strip does not jump.
        stripOffset_.set(0);
        stripOffset_.animateTo(1, kStripScrollMs, KitCurve::easeOutCubic);
    });
}

void SwipeFilterCore::reportPage(int page)
{
    // Runs on every mouse move, so a drag from page 1 reports page 2 once, on passing 1.5, and not
    // again until the nearest page changes.
    if (page == lastReported_) return;
    lastReported_ = page;
    if (page < 0 || page >= inputs_.labels.size()) return;
    // Returning to the page that is already selected needs no call.
    if (page != inputs_.selectedIndex && onSelectIndex_) onSelectIndex_(page);
}

void SwipeFilterCore::settleAfterSwipe()
{
    const double moved = position_.value() - dragStartPosition_;
    int target = int(std::lround(position_.value()));
    // Lets a short swipe turn the page. From page 1, a release at 1.3 still rounds to 1 but has
    // moved more than 0.2, so it goes on to 2; at 1.15 it falls back to 1. At 1.7 rounding alone
    // gives 2, and no further step is added.
    if (std::abs(moved) > kSwipeCommitShare && target == int(std::lround(dragStartPosition_)))
        target += moved > 0 ? 1 : -1;
    target = std::clamp(target, 0, std::max(0, int(pages_.size()) - 1));
    // Reported before the slide, so the labels can follow as soon as the pointer is released.
    reportPage(target);
    position_.animateTo(target, kPageSlideMs, KitCurve::easeOutCubic);
}

// Watches the labels for hover and taps, and viewport_ for drags. Mouse events that a page ignores
// pass up to viewport_ and are seen here too, so a swipe can start on a page; a widget that
// accepts the press keeps it for itself.
bool SwipeFilterCore::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as objects: the filter also sees events of widgets that are no labels.
    const auto hit = std::find_if(labels_.begin(), labels_.end(), [watched](const QLabel* l) { return l == watched; });
    if (const int i = hit == labels_.end() ? -1 : int(hit - labels_.begin()); i >= 0) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            hoveredLabel_ = event->type() == QEvent::Enter ? i : -1;
            styleLabels();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton && labels_[i]->rect().contains(e->position().toPoint()) && onSelectIndex_)
                onSelectIndex_(i);
        }
        return false;
    }
    if (watched != viewport_ || !inputs_.paged || !inputs_.swipeEnabled || pages_.isEmpty())
        return QWidget::eventFilter(watched, event);
    // Never 0, because the drag distance is divided by it.
    const int w = std::max(1, viewport_->width());
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        dragging_ = true;
        dragStartX_ = e->position().x();
        // May be fractional when the press catches a slide midway; the drag then goes on from
        // there without a jump.
        dragStartPosition_ = position_.value();
        position_.set(position_.value()); // a press stops a slide where it is
        return true;
    }
    case QEvent::MouseMove: {
        if (!dragging_) break;
        auto* e = static_cast<QMouseEvent*>(event);
        const double last = double(pages_.size() - 1);
        // Dragging left moves forward: from position 1, going from x = 300 to 200 in a 400-wide
        // viewport gives 1 + 100 / 400 = 1.25. The clamp stops the pages at the first and the
        // last.
        position_.set(std::clamp(dragStartPosition_ - (e->position().x() - dragStartX_) / w, 0.0, last));
        placePages();
        reportPage(currentPage());
        return true;
    }
    case QEvent::MouseButtonRelease:
        // A release without a drag that began here is passed on untouched.
        if (!dragging_) break;
        dragging_ = false;
        settleAfterSwipe();
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SwipeFilterCore::showEvent(QShowEvent*) { styleLabels(); } // the palette of the window it landed in

void SwipeFilterCore::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The pages' places and sizes are computed from the viewport's width and height, so they must
    // be worked out again at every new size.
    placePages();
}
