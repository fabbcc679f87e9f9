/*
 * Shows the moments feed as one scrolled column in which real cards exist for the moments near the
 * visible part, while the others are held open by a measured or estimated height. A feed or paging
 * change enters through apply, which matches cards to moments by id and then runs placeColumn and
 * syncWindow. Scrolling, resizing and a card's own height change lead back to these same steps,
 * and syncing_ keeps them from nesting. placeColumn has to come first, because syncWindow searches
 * the tops and heights it fills in. Two round buttons float above the feed for refreshing and
 * publishing.
 */
#include "app/features/moments/presentation/moments_page_desktop.h"

#include "app/core/providers/tab_double_tap_provider.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/moments/logic/visible_moment_feed.h"
#include "app/features/moments/presentation/comments_section_desktop.h"
#include "app/features/moments/presentation/moment_card_desktop.h"
#include "app/features/moments/presentation/moment_media_views.h"
#include "app/features/moments/presentation/moment_text_view.h"
#include "app/features/moments/presentation/publish_moment_dialog.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

void addMomentsPages(RoutePages& pages, ProviderContainer& scope)
{
    // The page builder runs after this call has returned, so it holds a pointer to the container,
    // which must outlive the registered pages.
    ProviderContainer* s = &scope;
    pages.page(app_paths::moments, [s](const RouteState&, AppRouter&) -> QWidget* { return new MomentsPageDesktop(*s); });
}

struct MomentsFab::Motion {
    KitTween grow;
};

MomentsFab::MomentsFab(int side, bool accent, QString glyph, const QString& name, QString tooltip, std::function<void()> onTap,
                       QWidget* parent)
    : QWidget(parent), side_(side), accent_(accent), glyph_(std::move(glyph)), onTap_(std::move(onTap)),
      motion_(std::make_unique<Motion>(Motion{KitTween([this] { update(); }, 1.0)}))
{
    // Room for the grown circle and its shadow.
    setFixedSize(side + 8, side + 8);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    // A named button that Tab reaches and Space presses, as a tap does.
    makeAccessibleControl(this, {.name = name, .press = [this] {
                                     // The keyboard press obeys the same busy check as the mouse
                                     // release below.
                                     if (!busy_ && onTap_) onTap_();
                                 }});
    spinner_ = new AppLoadingView(16, this);
    spinner_->setObjectName(QStringLiteral("moments-fab-spinner"));
    spinner_->setGeometry((width() - 16) / 2, (height() - 16) / 2, 16, 16);
    spinner_->hide();
}

// Defined where Motion is a complete type, which the unique_ptr needs in order to delete it.
MomentsFab::~MomentsFab() = default;

double MomentsFab::scale() const
{
    return motion_->grow.value();
}

void MomentsFab::setBusy(bool busy)
{
    busy_ = busy;
    spinner_->setVisible(busy);
    // Set at once instead of animated, so the spinner sits in a circle of normal size. Hovering
    // does not grow the button again until it is no longer busy.
    if (busy) motion_->grow.set(1.0);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void MomentsFab::paintEvent(QPaintEvent*)
{
    // The face drawn once per look and blitted: the buttons float over the feed, so every
    // scroll step repaints them, and their antialiased rings cost more than the blit.
    const AppPalette& palette = AppPaletteContext::palette(this);
    const QColor fill = accent_ ? palette.accent() : palette.surface();
    const QColor ring = accent_ ? palette.textPrimary() : palette.accent();
    const QColor mark = accent_ ? palette.onAccent() : palette.textSecondary();
    const double d = side_ * scale();
    const double dpr = devicePixelRatioF();
    // The key has to name everything the drawing below reads; a value left out would bring back a
    // face drawn for another state. The diameter is part of it, so each step of the hover growth
    // gets a face of its own.
    const QString key = QStringLiteral("moments-fab:%1:%2:%3:%4:%5:%6:%7:%8:%9")
                            .arg(QString::number(width()) + QLatin1Char('x') + QString::number(height()), QString::number(d, 'g', 6),
                                 QString::number(dpr), QString::number(fill.rgba()), QString::number(palette.hairline().rgba()),
                                 QString::number(ring.rgba()), QString::number(mark.rgba()),
                                 QString::number(int(hasFocus())) + QString::number(int(busy_)) + QString::number(int(accent_)),
                                 font().key() + QLatin1Char('|') + glyph_);
    QPixmap face;
    if (!QPixmapCache::find(key, &face)) {
        // The pixmap is sized in device pixels and then told its ratio, so the drawing below stays
        // in logical units: a 56 px button at ratio 1.5 gets an 84 px pixmap.
        face = QPixmap(size() * dpr);
        face.setDevicePixelRatio(dpr);
        face.fill(Qt::transparent);
        QPainter p(&face);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(QPointF((width() - d) / 2, (height() - d) / 2), QSizeF(d, d));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 24));
        p.drawEllipse(circle.translated(0, 2));
        p.setBrush(fill);
        p.setPen(accent_ ? Qt::NoPen : QPen(palette.hairline(), 1));
        p.drawEllipse(circle);
        if (hasFocus()) {
            p.setPen(QPen(ring, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(circle.adjusted(-2, -2, 2, 2));
        }
        if (!busy_) {
            QFont f = font();
            f.setPixelSize(accent_ ? 24 : 18);
            p.setFont(f);
            p.setPen(mark);
            p.drawText(circle, Qt::AlignCenter, glyph_);
        }
        // The painter has to let go of the pixmap before it is stored and drawn.
        p.end();
        QPixmapCache::insert(key, face);
    }
    QPainter(this).drawPixmap(0, 0, face);
}

bool MomentsFab::event(QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    return QWidget::event(event);
}

void MomentsFab::enterEvent(QEnterEvent*)
{
    if (!busy_) motion_->grow.animateTo(1.06, 150);
}

void MomentsFab::leaveEvent(QEvent*)
{
    // Runs while busy too, where the scale is already 1.0 and stays there.
    motion_->grow.animateTo(1.0, 150);
}

void MomentsFab::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the button does nothing, so a press can be called off by dragging away.
    // The area tested is the whole square, corners included.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !busy_ && onTap_) onTap_();
}

MomentsPageDesktop::MomentsPageDesktop(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), textLayouts_(std::make_shared<MomentTextLayouts>())
{
    setObjectName(QStringLiteral("moments-page"));
    const AppLocalizations& l = appL10n();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DesktopFeedHeader(l.momentsTitle(), nullptr, this));

    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);
    // The callbacks below can run after the page is gone, so they hold this guarded pointer and
    // test it first.
    QPointer<MomentsPageDesktop> self(this);
    // Stands in for the feed while there is no list or an empty one. A list with moments is shown
    // by the scroll area, and apply does not hand it to this view, so the data builder returns a
    // bare widget.
    status_ = new AsyncValueView<MomentList>(
        AsyncValue<MomentList>::loading(),
        {.data = [](const MomentList&) { return new QWidget; },
         .isEmpty = [](const MomentList& list) { return list.isEmpty(); },
         .empty = [self]() -> QWidget* {
             return new EmptyState(QIcon(), appL10n().momentsEmptyTitle(), appL10n().momentsPublish(), [self] {
                 if (self) self->publish();
             });
         },
         .fillViewport = true,
         .onRetry = [self] {
             if (self) fireAndForget("moments.retry", self->scope_.read(momentFeedProvider.notifier)->load());
         }},
        stack_);
    stack_->addWidget(status_);

    scroll_ = new QScrollArea(stack_);
    scroll_->setObjectName(QStringLiteral("moments-feed"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The page sizes the column itself: it holds only the cards near the visible part.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->verticalScrollBar()->setAccessibleName(l.momentsTitle());
    // No empty Tab stop of its own: the cards and their controls are, and the keys they leave
    // (Page Down, the arrows) reach the area all the same.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    // The column follows the viewport, which narrows when the scroll bar appears.
    scroll_->viewport()->installEventFilter(this);
    column_ = new QWidget(scroll_);
    // The cards are the entries of one list to a screen reader.
    makeAccessibleControl(column_, {.role = QAccessible::List, .name = l.momentsTitle(), .keys = false});
    // A card that changed its own height asks its parent for a new layout.
    column_->installEventFilter(this);
    footer_ = new QWidget(column_);
    auto* footerColumn = new QVBoxLayout(footer_);
    footerColumn->setContentsMargins(0, 16, 0, 16);
    footerText_ = new QLabel(l.momentsNoMore(), footer_);
    footerText_->setObjectName(QStringLiteral("moments-no-more"));
    footerText_->setAlignment(Qt::AlignCenter);
    footerText_->setFont(AppTextStyles::labelSmall().font());
    footerColumn->addWidget(footerText_);
    footerSpinner_ = new AppLoadingView(16, footer_);
    footerSpinner_->setObjectName(QStringLiteral("moments-more-spinner"));
    footerColumn->addWidget(footerSpinner_, 0, Qt::AlignHCenter);
    scroll_->setWidget(column_);
    stack_->addWidget(scroll_);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    // The range can change while the value stays put, for example when moments are added below.
    // The cards in reach and the distance to the end are checked then as well.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { onScroll(); });

    refreshFab_ = new MomentsFab(MomentsPageLook::kRefreshFab, false, QStringLiteral("⟳"), l.momentsRefresh(),
                                 l.momentsRefresh() + QStringLiteral("  ") + shortcutHint(QStringLiteral("R")), [self] {
                                     if (self) fireAndForget("moments.refresh", self->refresh());
                                 }, this);
    refreshFab_->setObjectName(QStringLiteral("moments-refresh"));
    publishFab_ = new MomentsFab(MomentsPageLook::kPublishFab, true, QStringLiteral("+"), l.momentsPublish(), l.momentsPublish(), [self] {
        if (self) self->publish();
    }, this);
    publishFab_->setObjectName(QStringLiteral("moments-publish"));

    subs_.push_back(scope_.listen(visibleMomentFeedProvider, [this](const AsyncValue<MomentList>&) { apply(); }));
    subs_.push_back(scope_.listen(momentFeedPagingProvider, [this](const MomentFeedPaging&) { apply(); }));
    // The count is read at construction, so taps made before this page existed do not scroll it.
    // Taps on other tabs leave this path's count as it is and are ignored.
    subs_.push_back(scope_.listen(tabDoubleTapProvider, [this, seen = scope_.read(tabDoubleTapProvider).value(app_paths::moments)](
                                                            const QHash<QString, int>& taps) mutable {
        const int now = taps.value(app_paths::moments);
        if (now == seen) return;
        seen = now;
        scrollToTop();
    }));
    // The shell's Ctrl+R asks this page while it shows; a newer page's claim replaces this one.
    registry_ = scope_.read(refreshRegistryProvider);
    // Kept in a member because the destructor has to hand the same callback back when it gives up
    // the path.
    refreshCallback_ = RefreshRegistry::callback([self]() -> Task<void> {
        if (self) co_await self->refresh();
    });
    registry_->registerPath(app_paths::moments, refreshCallback_);
    // Comes last: it uses the stack, the footer and the column made above, and shows whatever the
    // feed holds by now without waiting for a change.
    apply();
}

MomentsPageDesktop::~MomentsPageDesktop()
{
    if (registry_) registry_->unregisterPath(app_paths::moments, refreshCallback_);
}

// Walks shown_ instead of cards_ so the result is in feed order. Moments without a card are left
// out.
QList<MomentCardDesktop*> MomentsPageDesktop::cards() const
{
    QList<MomentCardDesktop*> built;
    for (const MomentItem& m : shown_)
        if (MomentCardDesktop* card = cards_.value(m.id)) built.append(card);
    return built;
}

// Gives null for an id that is not in the feed. A card that is already built is returned without
// scrolling.
MomentCardDesktop* MomentsPageDesktop::showMoment(const QString& momentId)
{
    const auto at = indexOf_.constFind(momentId);
    if (at == indexOf_.constEnd()) return nullptr;
    if (!cards_.contains(momentId)) {
        scroll_->verticalScrollBar()->setValue(tops_.at(static_cast<size_t>(*at)) - MomentsPageLook::kEnds);
        // Setting the bar builds nothing if its value did not change, so the window is synced here
        // in any case.
        syncWindow();
    }
    return cards_.value(momentId);
}

AsyncValueViewBase* MomentsPageDesktop::statusView() const
{
    return stack_->currentWidget() == status_ ? status_ : nullptr;
}

QString MomentsPageDesktop::footerText() const
{
    // isVisibleTo asks about the footer's own state inside the column, so the answer does not
    // depend on the page being on screen.
    return footer_->isVisibleTo(column_) && footerText_->isVisibleTo(footer_) ? footerText_->text() : QString();
}

bool MomentsPageDesktop::footerSpinning() const
{
    return footer_->isVisibleTo(column_) && footerSpinner_->isVisibleTo(footer_);
}

bool MomentsPageDesktop::footerShown() const
{
    return footer_->isVisibleTo(column_);
}

// Brings the page in line with the current feed and paging state. It reads both providers afresh,
// so it does not matter which of them changed or in what order.
void MomentsPageDesktop::apply()
{
    const AsyncValue<MomentList> value = scope_.read(visibleMomentFeedProvider);
    const MomentList* list = value.valueOrNull();
    if (!list || list->isEmpty()) {
        status_->setValue(value);
        stack_->setCurrentWidget(status_);
    } else {
        stack_->setCurrentWidget(scroll_);
    }
    // Cards follow their moment id; a moment that left takes its card and its height along.
    shown_ = list ? *list : MomentList();
    // Rebuilt before the two loops below, which use it to decide which cards and heights still
    // belong to the feed. It also keeps cards_ free of ids that are not in shown_, and the lookups
    // by card further down rely on that.
    indexOf_.clear();
    for (int i = 0; i < shown_.size(); ++i) indexOf_.insert(shown_.at(i).id, i);
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (const auto at = indexOf_.constFind(it.key()); at != indexOf_.constEnd()) {
            it.value()->setMoment(shown_.at(*at));
            ++it;
            continue;
        }
        // Hidden right away because the deletion waits for the event loop. Such a card is not put
        // among the spares.
        it.value()->hide();
        it.value()->deleteLater();
        it = cards_.erase(it);
    }
    for (auto it = heights_.begin(); it != heights_.end();) it = indexOf_.contains(it.key()) ? std::next(it) : heights_.erase(it);
    // Heights by index are void even when the count is the same, since the moments may have
    // changed places.
    baseStale_ = true;
    const MomentFeedPaging paging = scope_.read(momentFeedPagingProvider);
    // Shown while more is loading, with the spinner, or when there is no more, with the text. It
    // is hidden when more could be loaded but nothing is under way.
    const bool footer = !shown_.isEmpty() && (paging.loadingMore || !paging.hasMore);
    footer_->setVisible(footer);
    footerSpinner_->setVisible(paging.loadingMore);
    footerText_->setVisible(!paging.loadingMore);
    // placeColumn reads whether the footer is visible, so this follows the lines above.
    placeColumn();
    syncWindow();
}

namespace {

// A first guess at a card's height until it is built and measured: close enough that the
// scroll bar hardly moves when the real one takes its place.
int estimateCardHeight(const MomentItem& m, int width)
{
    // At width 400 a text of 120 characters counts 50 per line, so 3 lines: 120 for the fixed
    // parts plus 12 + 66 gives 198.
    int h = 20 + 44 + 12 + 28 + 16;
    if (!m.text.isEmpty()) {
        // At least 1, since a very narrow page can give a width of 0 and the count is divided by
        // this.
        const int perLine = std::max(1, width / 8);
        h += 12 + 22 * static_cast<int>((m.text.size() + perLine - 1) / perLine);
    }
    // The image's ratio is not known yet, so it is taken as a square, capped at the tallest a
    // single image may be.
    if (m.images.size() == 1) h += 12 + std::min(width, MomentMediaLook::kSingleMaxHeight);
    else if (!m.images.isEmpty())
        h += 12 + wrapSquaresHeight(static_cast<int>(std::min<qsizetype>(m.images.size(), MomentMediaLook::kMaxCells)), width,
                                    MomentMediaLook::kCell, MomentMediaLook::kCellGap);
    if (!m.files.isEmpty()) h += 12 + static_cast<int>(m.files.size()) * (56 + MomentMediaLook::kFileRowGap);
    if (!m.comments.isEmpty()) h += 12 + 1 + 12 + 26 * static_cast<int>(m.comments.size());
    return h;
}

int measureCard(MomentCardDesktop* card, int width)
{
    return card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
}

// Built within one viewport of the visible part; let go beyond three.
constexpr int kBuildWithinViewports = 1;
// The gap between the two limits keeps small scrolls back and forth from building and releasing
// the same cards. With a viewport of 800 scrolled to 4000, cards are built between 3200 and 5600
// and released outside 1600 to 7200.
constexpr int kReleaseBeyondViewports = 3;

} // namespace

int MomentsPageDesktop::cardWidth() const
{
    return std::max(0, std::min(scroll_->viewport()->width(), MomentsPageLook::kColumnMax) - 2 * MomentsPageLook::kSide);
}

int MomentsPageDesktop::heightAt(int index) const
{
    // The height given at the last placeColumn, which can lag behind what the card wants now.
    // measureBuilt looks for exactly that difference.
    return placed_[static_cast<size_t>(index)];
}

// Gives every moment a top and a height, then moves the footer and the built cards there and sizes
// the column. It builds no cards and leaves the scroll value to its callers.
void MomentsPageDesktop::placeColumn()
{
    using namespace MomentsPageLook;
    const int viewport = scroll_->viewport()->width();
    const int width = cardWidth();
    if (width != measuredWidth_) {
        // Heights hold for one width; the built cards are measured again below.
        heights_.clear();
        measuredWidth_ = width;
        // Moments without a card fall back to the estimate until they are built at the new width.
        for (auto it = cards_.constBegin(); it != cards_.constEnd(); ++it) heights_.insert(it.key(), measureCard(it.value(), width));
        baseStale_ = true;
    }
    // Each moment's measured or estimated height by index, looked up again only when the feed
    // or the width changed: this runs at every scroll step over the whole feed.
    if (baseStale_ || base_.size() != static_cast<size_t>(shown_.size())) {
        base_.resize(static_cast<size_t>(shown_.size()));
        for (int i = 0; i < shown_.size(); ++i) {
            const MomentItem& m = shown_.at(i);
            const auto known = heights_.constFind(m.id);
            base_[static_cast<size_t>(i)] = known != heights_.constEnd() ? *known : estimateCardHeight(m, width);
        }
        baseStale_ = false;
    }
    // A viewport wider than kColumnMax leaves equal room on both sides; a narrower one leaves just
    // kSide.
    const int left = (viewport - std::min(viewport, kColumnMax)) / 2 + kSide;
    tops_.resize(static_cast<size_t>(shown_.size()));
    placed_.resize(static_cast<size_t>(shown_.size()));
    int y = kEnds;
    for (int i = 0; i < shown_.size(); ++i) {
        placed_[static_cast<size_t>(i)] = base_[static_cast<size_t>(i)];
        tops_[static_cast<size_t>(i)] = y;
        // With heights of 100 and 200 the tops are kEnds and kEnds + 100 + kGap. The tops
        // therefore rise with the index, which the binary search in syncWindow needs.
        y += placed_[static_cast<size_t>(i)] + kGap;
    }
    // Takes back the gap after the last card, as nothing may follow it; the footer adds its own.
    if (!shown_.isEmpty()) y -= kGap;
    if (footer_->isVisibleTo(column_)) {
        y += kGap;
        const int footerHeight = footer_->sizeHint().height();
        footer_->setGeometry(left, y, width, footerHeight);
        y += footerHeight;
    }
    y += kEnds;
    for (auto it = cards_.constBegin(); it != cards_.constEnd(); ++it) {
        const int i = indexOf_.value(it.key());
        it.value()->setGeometry(left, tops_[static_cast<size_t>(i)], width, heightAt(i));
    }
    // At least as tall as the viewport, so a short feed still fills it.
    column_->resize(viewport, std::max(y, scroll_->viewport()->height()));
}

// Compares each built card's wanted height with its placed one and records the differences. It
// moves nothing: when it returns true, the caller has to run placeColumn and then scroll by shift.
// With the view at 1000, a card from 700 to 900 that grows from 200 to 260 adds 60, while a card
// reaching past 1000 adds nothing and grows downwards in place.
bool MomentsPageDesktop::measureBuilt(int& shift)
{
    const int top = scroll_->verticalScrollBar()->value();
    bool changed = false;
    for (auto it = cards_.constBegin(); it != cards_.constEnd(); ++it) {
        const int i = indexOf_.value(it.key());
        const int before = heightAt(i);
        const int now = measureCard(it.value(), cardWidth());
        if (now == before) continue;
        // A card wholly above the visible part moves what is below it: the view keeps its place.
        if (tops_[static_cast<size_t>(i)] + before <= top) shift += now - before;
        heights_.insert(it.key(), now);
        // Corrected in place along with heights_, so the next placeColumn need not look up the
        // whole feed again.
        if (static_cast<size_t>(i) < base_.size()) base_[static_cast<size_t>(i)] = now;
        changed = true;
    }
    return changed;
}

// Builds the missing cards near the view, measures them, places the column and finally releases
// the distant ones. The flag is needed because resizing the column and moving the bar lead back
// here through onScroll.
void MomentsPageDesktop::syncWindow()
{
    if (syncing_ || shown_.isEmpty()) return;
    syncing_ = true;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Real heights shift the cards below them, which can bring others into range, so the search is
    // repeated until no height changes. The limit of four ends it even if the heights do not
    // settle.
    for (int pass = 0; pass < 4; ++pass) {
        const int viewport = scroll_->viewport()->height();
        const int from = bar->value() - kBuildWithinViewports * viewport;
        const int to = bar->value() + viewport + kBuildWithinViewports * viewport;
        bool built = false;
        // The last card starting at or above `from` is the first one that may reach into the range.
        const auto first = std::upper_bound(tops_.begin(), tops_.end(), from);
        // With tops 20, 320 and 620 and `from` at 400, the search stops at index 2 and the loop
        // starts at 1, whose card may still reach past 400. Near the top of the feed the search
        // gives 0, and max keeps the start from being -1.
        for (int i = std::max(0, static_cast<int>(first - tops_.begin()) - 1); i < shown_.size(); ++i) {
            const int top = tops_[static_cast<size_t>(i)];
            if (top > to) break;
            if (top + heightAt(i) < from || cards_.contains(shown_.at(i).id)) continue;
            MomentCardDesktop* card = cardOf(shown_.at(i));
            // Entered before measureBuilt runs, so the new card is measured in this same pass.
            cards_.insert(shown_.at(i).id, card);
            // Shown at its own width, so its first layout is the one it keeps.
            card->resize(cardWidth(), heightAt(i));
            card->show();
            built = true;
        }
        int shift = 0;
        const bool changed = measureBuilt(shift);
        // New cards have a size but no position yet, so the column is placed even when their
        // heights matched the estimate.
        if (built || changed) placeColumn();
        // Follows placeColumn, because the bar limits its value to the range of the column as it
        // is then sized.
        if (shift != 0) bar->setValue(bar->value() + shift);
        if (!changed) break;
    }
    // Left until after the passes, when the tops are up to date.
    releaseFar();
    syncing_ = false;
}

// The order Tab walks: refresh, publish, then the stops of the built cards from the top of the
// feed down. While the status view is shown, only the buttons are listed.
QList<QWidget*> MomentsPageDesktop::tabStops() const
{
    QList<QWidget*> stops;
    for (QWidget* fab : {static_cast<QWidget*>(refreshFab_), static_cast<QWidget*>(publishFab_)})
        if (fab->isVisible() && fab->isEnabled()) stops << fab;
    if (stack_->currentWidget() != scroll_) return stops;
    for (const MomentItem& m : shown_)
        if (const MomentCardDesktop* card = cards_.value(m.id)) stops << card->tabStops();
    return stops;
}

bool MomentsPageDesktop::focusNextPrevChild(bool next)
{
    // Cards are built as they near the view, above the built ones too, and a composer when it
    // first opens: the focus chain holds them in that order. Tab walks the feed's order instead.
    const QList<QWidget*> stops = tabStops();
    QWidget* focus = QApplication::focusWidget();
    const qsizetype at = stops.indexOf(focus);
    // The focus is on something not listed, such as the status view's button, so Qt's own order
    // applies.
    if (at < 0) return QWidget::focusNextPrevChild(next);
    const qsizetype to = at + (next ? 1 : -1);
    if (to >= 0 && to < stops.size()) {
        QWidget* target = stops.at(to);
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // Only cards lie in the scrolled column; the buttons float over it and need no scrolling.
        if (column_->isAncestorOf(target)) scroll_->ensureWidgetVisible(target);
        return true;
    }
    // Past the page's ends: the next stop of the window outside the page.
    QWidget* w = focus;
    // The focus chain is a ring, so coming back to the start means nothing outside the page can
    // take the focus. Widgets inside the page are passed over, since their place in the chain
    // depends on when they were built.
    for (int guard = 0; guard < 10'000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == focus) break;
        if (!isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && w->window() == window()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void MomentsPageDesktop::releaseFar()
{
    const QScrollBar* bar = scroll_->verticalScrollBar();
    const int viewport = scroll_->viewport()->height();
    const int from = bar->value() - kReleaseBeyondViewports * viewport;
    const int to = bar->value() + viewport + kReleaseBeyondViewports * viewport;
    const QWidget* focused = QApplication::focusWidget();
    for (auto it = cards_.begin(); it != cards_.end();) {
        const int i = indexOf_.value(it.key());
        const int top = tops_[static_cast<size_t>(i)];
        MomentCardDesktop* card = it.value();
        // A card whose composer is open (a half-typed comment, a reply target) or busy stays.
        const bool inUse = card->comments()->composerOpen() || card->comments()->sending() || (focused && card->isAncestorOf(focused));
        // Touching the range is enough to stay. A card holding the focus stays at any distance,
        // because hiding it would take the focus away from the user.
        if ((top + heightAt(i) >= from && top <= to) || inUse) {
            ++it;
            continue;
        }
        // The card's height stays in heights_, so the column keeps its length and the moment's
        // place does not move.
        takeBack(card);
        it = cards_.erase(it);
    }
}

// Takes a spare card if there is one and binds it to the moment, else makes a new one as a child
// of the column. The caller has to enter it in cards_, size it and show it, since a spare comes
// back hidden.
MomentCardDesktop* MomentsPageDesktop::cardOf(const MomentItem& moment)
{
    if (spare_.empty()) return new MomentCardDesktop(scope_, moment, textLayouts_, column_);
    MomentCardDesktop* card = spare_.back();
    spare_.pop_back();
    card->rebind(moment);
    return card;
}

void MomentsPageDesktop::takeBack(MomentCardDesktop* card)
{
    card->hide();
    // About what a fast scroll lets go of in one step.
    constexpr size_t kSpareCards = 8;
    // Spares remain children of the column, so they go with it when the page is destroyed.
    if (spare_.size() < kSpareCards) {
        spare_.push_back(card);
        return;
    }
    card->deleteLater();
}

// Follows a built card that changed its height by itself, for example when its composer opens.
void MomentsPageDesktop::remeasure()
{
    // While syncWindow runs it measures the cards itself, and placing them here would change the
    // tops under its loop.
    if (syncing_) return;
    int shift = 0;
    if (!measureBuilt(shift)) return;
    placeColumn();
    if (shift != 0) scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->value() + shift);
    // A card that shrank or grew can leave room for others in reach, or push some out of it.
    syncWindow();
}

void MomentsPageDesktop::placeFabs()
{
    using namespace MomentsPageLook;
    // Each button's widget leaves 4 px around its circle for the hover growth.
    const QRect publish(width() - kFabInset - kPublishFab, height() - kFabInset - kPublishFab, kPublishFab, kPublishFab);
    publishFab_->move(publish.topLeft() - QPoint(4, 4));
    // QRect's centre is rounded down, and the 1 makes up for it. With circles of 56 and 40 and the
    // large one at x 100, the centre reads 127 and the small one starts at 108, so both are
    // centred on 128.
    const QRect refresh(publish.center().x() - kRefreshFab / 2 + 1, publish.top() - 12 - kRefreshFab, kRefreshFab, kRefreshFab);
    refreshFab_->move(refresh.topLeft() - QPoint(4, 4));
    refreshFab_->raise();
    publishFab_->raise();
}

bool MomentsPageDesktop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        placeColumn();
        syncWindow();
    }
    if (watched == column_ && event->type() == QEvent::LayoutRequest) remeasure();
    // The event is passed on, so the viewport and the column still handle it themselves.
    return QWidget::eventFilter(watched, event);
}

void MomentsPageDesktop::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), AppPaletteContext::palette(this).desktopBackground());
}

void MomentsPageDesktop::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A change in height alone also matters here: it moves the limits for building cards and the
    // least height of the column.
    placeColumn();
    syncWindow();
    placeFabs();
}

void MomentsPageDesktop::onScroll()
{
    if (stack_->currentWidget() != scroll_) return;
    syncWindow();
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // With nothing to scroll, value and maximum are both 0 and the test below would hold at every
    // call.
    if (bar->maximum() <= 0) return;
    // Were kLoadMoreWithin 600 and the maximum 5000, loading would start at 4400, before the
    // reader reaches the end.
    if (bar->value() >= bar->maximum() - MomentsPageLook::kLoadMoreWithin)
        fireAndForget("moments.loadMore", scope_.read(momentFeedProvider.notifier)->loadMore());
}

void MomentsPageDesktop::scrollToTop()
{
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (stack_->currentWidget() != scroll_ || bar->value() == 0) return;
    // Replacing the pointer destroys a run still under way, so two animations do not pull at the
    // bar together.
    scrollAnimation_ = std::make_unique<QVariantAnimation>();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(0);
    scrollAnimation_->setDuration(MomentsPageLook::kScrollTopMs);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // Each step goes through onScroll, so cards are built and released along the way up.
    connect(scrollAnimation_.get(), &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    scrollAnimation_->start();
}

// A second call while one is running returns at once, whether it comes from the button or from the
// shell.
Task<void> MomentsPageDesktop::refresh()
{
    if (refreshing_) co_return;
    refreshing_ = true;
    refreshFab_->setBusy(true);
    QPointer<MomentsPageDesktop> self(this);
    // Held by the coroutine itself, so the notifier lives until load is done even if the page goes
    // first.
    std::shared_ptr<MomentFeedNotifier> feed = scope_.read(momentFeedProvider.notifier);
    co_await feed->load();
    // The page may have been destroyed during the wait, so no member is touched before this test.
    if (!self) co_return;
    refreshing_ = false;
    refreshFab_->setBusy(false);
}

void MomentsPageDesktop::publish()
{
    fireAndForget("moments.publish.open", runPublish(this, &scope_));
}

// Works through its two arguments and no member, because the page can go away while the dialog is
// open. The container is used through a plain pointer and has to outlive the dialog.
Task<void> MomentsPageDesktop::runPublish(QPointer<MomentsPageDesktop> self, ProviderContainer* scope)
{
    co_await showPublishMomentDialog(self, *scope);
    // Reloaded whether or not a moment was posted.
    if (self) fireAndForget("moments.reload", scope->read(momentFeedProvider.notifier)->load());
}
