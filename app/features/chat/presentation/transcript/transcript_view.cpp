/*
 * Lays out, scrolls and paints a transcript as a column of rows whose heights are estimated until
 * they come near the viewport. A change usually captures an anchor row, marks heights as unknown
 * and calls relayout(), which places the rows, puts the anchor back, measures what is near and
 * repeats until the heights settle. The per-row vectors share the index of rows_.messages, while
 * layouts, table offsets and text selection go by row key and so survive a change of index.
 * Painting then draws the cached layouts at their tops less viewTop_.
 */
#include "app/features/chat/presentation/transcript/transcript_view.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/logic/messages/recall_notice.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/presentation/transcript/transcript_accessible.h"
#include "app/features/chat/presentation/transcript/transcript_row_fingerprint.h"
#include "app/l10n/app_localizations.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <iterator>
#include <cmath>

TranscriptView::TranscriptView(QWidget* parent) : QAbstractScrollArea(parent)
{
    installTranscriptAccessibility(this);
    setObjectName(QStringLiteral("transcript-view"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the viewport before a paint, so paintRows() has to cover the whole area
    // itself before it draws rows.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);
    scrollAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { jumpToPixels(v.toDouble()); });
}

TranscriptView::~TranscriptView() = default;

// The floor keeps layouts at a usable width while the viewport is tiny: 120 pixels still gives
// 200.
int TranscriptView::rowWidth() const { return std::max(200, viewport()->width()); }

void TranscriptView::setRows(TranscriptRows rows)
{
    // The anchor and the old measurements are read before rows_ is replaced, because keys_ answers
    // for whatever rows are held at the time. A view that had no rows starts at the newest end.
    const std::optional<Anchor> anchor = keys_.empty() ? std::optional<Anchor>(Anchor{{}, 0, true}) : captureAnchor();
    // What the rows measured so far, by key, for the new rows to take: only while rows change
    // (a table of every key kept between changes cost more than all the rows' own fields).
    QHash<QString, CachedHeight> previous;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (measuredAt_[i].width > 0) previous.insert(keys_[i], {fingerprints_[i], measuredAt_[i].width, measuredAt_[i].height});
    rows_ = std::move(rows);
    // recomputePositions() walks down from this index and up from it, so it must lie within 0 and
    // the row count. With 10 rows, a split of 12 becomes 10 and the whole list lies above it.
    rows_.splitIndex = std::clamp<qsizetype>(rows_.splitIndex, 0, rows_.messages.size());
    namesHash_ = transcriptNamesHash(rows_.userNames, rows_.userCardAvatars, rows_.zandelIdentities);
    const size_t n = static_cast<size_t>(rows_.messages.size());
    measuredAt_.assign(n, MeasuredSize{});
    fingerprints_.assign(n, 0);
    heights_.assign(n, kEstimatedRowHeight);
    known_.assign(n, 0);
    const int width = rowWidth();
    // A row's fingerprint is taken when it is measured: only rows measured before need one now.
    // The keys are gathered only when something is kept by key.
    const bool keyed = !layouts_.isEmpty() || !tableOffsets_.isEmpty() || marks_.anyBadge() || !embeds_.isEmpty() || selection_.any();
    QSet<QString> live;
    QSet<QString> failed;
    for (size_t i = 0; i < n && (keyed || !previous.isEmpty()); ++i) {
        const QString key = keys_[i];
        if (keyed) {
            live.insert(key);
            if (rows_.messages.at(static_cast<qsizetype>(i)).localStatus == LocalStatus::failed) failed.insert(key);
        }
        const auto it = previous.constFind(key);
        if (it == previous.constEnd()) continue;
        fingerprints_[i] = fingerprintOf(static_cast<qsizetype>(i));
        // A different fingerprint leaves the measured width at 0. A layout still cached under this
        // key is then not reused by layoutAt(), though its Markdown stream can be.
        if (it->fingerprint != fingerprints_[i]) continue;
        measuredAt_[i] = {it->width, it->height};
        // A size taken at another width is remembered but not used yet. If the row was measured at
        // 600 and the view is now 500 wide, it counts as unknown here, and a resize back to 600
        // finds its height again.
        if (it->width == width) {
            heights_[i] = it->height;
            known_[i] = 1;
        }
    }
    for (auto it = layouts_.begin(); it != layouts_.end();) it = live.contains(it.key()) ? std::next(it) : layouts_.erase(it);
    for (auto it = tableOffsets_.begin(); it != tableOffsets_.end();) it = live.contains(it.key()) ? std::next(it) : tableOffsets_.erase(it);
    // A message that fails again scales its badge in again.
    marks_.keepBadgesOf(failed);
    embeds_.keepWithin(live);
    selection_.keepWithin(live);
    relayout(anchor);
    // Both ends can outlive the change while the text between them differs, so the text is
    // compared again even if the selection was kept.
    selection_.report();
    if (QAccessible::isActive()) {
        QAccessibleEvent reorder(viewport(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
}

size_t TranscriptView::fingerprintOf(qsizetype index) const { return fingerprintOf(index, inputFor(index)); }

// The height of an embedded widget is part of the fingerprint, so a widget that grows makes its
// row count as changed although the message is the same.
size_t TranscriptView::fingerprintOf(qsizetype index, const TranscriptRowInput& input) const
{
    std::optional<int> embedHeight;
    if (const QWidget* widget = embeds_.of(keys_[static_cast<size_t>(index)])) embedHeight = widget->sizeHint().height();
    return transcriptRowFingerprint(input, rows_.displayNames, namesHash_, embedHeight);
}

TranscriptRowInput TranscriptView::inputFor(qsizetype index) const
{
    TranscriptRowInput input;
    input.message = rows_.messages.at(index);
    input.facts = rowCommon(rows_.messages, index, rows_.ownUserId);
    input.isGroup = rows_.isGroup;
    input.hideAvatars = rows_.hideAvatars;
    input.kind = computeRowSpec(input.message, rows_.isGroup, input.facts.isMine, rows_.peerId);
    const int64_t now = Clock::current().nowMs();
    if (input.message.localStatus == LocalStatus::sending) {
        const auto it = sendingSince_.constFind(input.facts.rowKey);
        // The spinner waits until the message has been in sending state for kSpinnerDelayMs,
        // counted from its first layout. A row not yet entered in sendingSince_ shows none.
        input.showSendingSpinner = it != sendingSince_.constEnd() && now - *it >= kSpinnerDelayMs;
    }
    if (input.kind == RowKind::recallNotice)
        input.canReedit = canReeditRecalled(now, recallNoticeRecalledAt(input.message), recallNoticeText(input.message));
    if (!input.message.id.isEmpty()) input.reactions = rows_.reactionsByMsg.value(input.message.id);
    if (!input.reactions.empty()) input.reactorNames = rows_.displayNames;
    input.media = media_;
    input.windowWidth = window() ? window()->width() : 0;
    input.unreadDivider = !dividerKey_.isEmpty() && input.facts.rowKey == dividerKey_;
    if (input.message.replyTo) {
        if (const auto it = rows_.quoteNames.constFind(input.facts.rowKey); it != rows_.quoteNames.constEnd()) input.annexNames.quoteName = *it;
        if (const auto it = rows_.quotedPreviews.constFind(input.facts.rowKey); it != rows_.quotedPreviews.constEnd())
            input.annexNames.quotedPreview = *it;
    }
    input.annexNames.users = rows_.userNames;
    input.annexNames.userAvatars = rows_.userCardAvatars;
    input.annexNames.zandelIdentities = rows_.zandelIdentities;
    input.ownFillLight = rows_.ownFillLight;
    input.ownFillDark = rows_.ownFillDark;
    input.softBorder = rows_.softBorder;
    if (const auto it = rows_.senderAvatars.constFind(input.message.senderId); it != rows_.senderAvatars.constEnd()) input.avatar = *it;
    if (QWidget* embed = embeds_.of(input.facts.rowKey)) {
        // The function is stored in the input and may be called after the widget is deleted. The
        // QPointer is null by then, and the row gets a height of 1 instead of reading a dead
        // widget.
        QPointer<QWidget> widget = embed;
        input.embedHeightFor = [widget](int width) {
            if (!widget) return 1;
            // A widget that wraps is asked for its height at the given width; for the others the
            // size hint is enough.
            return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        };
    }
    return input;
}

void TranscriptView::setEmbedFactory(EmbedFactory factory)
{
    embeds_.setFactory(std::move(factory));
    // invalidateMeasurements() keeps the fingerprints, and layoutAt() fills in only those that are
    // 0, so they are taken anew here under the new factory.
    for (size_t i = 0; i < keys_.size(); ++i) fingerprints_[i] = fingerprintOf(static_cast<qsizetype>(i));
    invalidateMeasurements();
}

QWidget* TranscriptView::embedOf(const QString& rowKey) const
{
    return embeds_.of(rowKey);
}

void TranscriptView::setUnreadDividerRow(const QString& rowKey)
{
    if (dividerKey_ == rowKey) return;
    // Both the row losing the divider and the one gaining it change height. Moving it from row 3
    // to row 8 sends these two back to measuring and leaves the others alone.
    const QString before = dividerKey_;
    dividerKey_ = rowKey;
    const Anchor a = captureAnchor();
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] != before && keys_[i] != rowKey) continue;
        refreshFingerprint(static_cast<qsizetype>(i));
        known_[i] = 0;
    }
    relayout(a);
}

// Call this when something outside the message may have changed the row's height. An unknown key
// or an unchanged fingerprint costs no layout.
void TranscriptView::remeasureRow(const QString& key)
{
    const qsizetype at = keys_.find(key);
    if (at < 0) return;
    const size_t i = static_cast<size_t>(at);
    if (!refreshFingerprint(static_cast<qsizetype>(i))) return;
    // heights_ keeps the old height as an estimate, so a row far from the viewport is measured
    // only once the view comes near it.
    known_[i] = 0;
    relayout(captureAnchor());
}

void TranscriptView::recomputePositions()
{
    // The row at the split has its top at 0, and the rows before it get negative tops. Heights 40
    // and 60 before the split and 50 after it give tops -100, -60 and 0. Rows from the split on
    // therefore keep their tops when rows above it are added or measured. The content runs from
    // -100 less kTopPadding to 50 plus kEndSpacer.
    const size_t n = heights_.size();
    const size_t split = static_cast<size_t>(rows_.splitIndex);
    tops_.resize(n);
    int y = 0;
    for (size_t i = split; i-- > 0;) {
        y -= heights_[i];
        tops_[i] = y;
    }
    contentTop_ = y - kTopPadding;
    y = 0;
    for (size_t i = split; i < n; ++i) {
        tops_[i] = y;
        y += heights_[i];
    }
    contentBottom_ = y + kEndSpacer;
}

// Gives the last row whose top is at or above contentY. With tops -100, -60 and 0, a position of
// -10 gives row 1, -500 gives row 0 and 900 gives row 2. Positions outside the content thus fall
// on the first or last row, and -1 comes back only when there are no rows.
qsizetype TranscriptView::rowAt(double contentY) const
{
    // tops_ rises with the index across both lists.
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), contentY);
    if (it == tops_.begin()) return tops_.empty() ? -1 : 0;
    return static_cast<qsizetype>(std::distance(tops_.begin(), it)) - 1;
}

TranscriptView::Anchor TranscriptView::captureAnchor() const
{
    // At the newest end the anchor is the end itself rather than a row, so the view follows when
    // new rows arrive below.
    if (atBottom() || keys_.empty()) return {{}, 0, true};
    qsizetype i = std::max<qsizetype>(0, rowAt(viewTop_));
    if (i < static_cast<qsizetype>(tops_.size()) && tops_[i] + heights_[i] <= viewTop_ && i + 1 < static_cast<qsizetype>(tops_.size())) ++i;
    // The offset is the row's top less the view's. A row at -60 in a view at -50 has offset -10;
    // if the row later moves to 40, the view goes to 50 and the row stays still on screen.
    return {keys_[i], tops_[i] - viewTop_, false, i};
}

void TranscriptView::restoreAnchor(const Anchor& anchor)
{
    const double vh = viewport()->height();
    if (anchor.bottom) {
        viewTop_ = contentBottom_ - vh;
        return;
    }
    // While scrolling the rows stay where they were: no search through every key each step.
    qsizetype at = anchor.index;
    if (at < 0 || at >= static_cast<qsizetype>(keys_.size()) || keys_[at] != anchor.key) {
        at = keys_.find(anchor.key);
    }
    // If the row is gone, the view keeps its old offset and is only brought back into range.
    if (at >= 0) viewTop_ = tops_[at] - anchor.offset;
    // Content shorter than the viewport rests at its lower edge. With content from -20 to 180 and
    // a height of 500, both limits are -320, whereas contentTop_ alone as the lower limit would
    // exceed the upper one, which std::clamp does not allow.
    viewTop_ = std::clamp(viewTop_, std::min(contentTop_, contentBottom_ - vh), contentBottom_ - vh);
}

// Measures the unknown rows from half a screen above the view to half a screen below it: a view at
// 1000 with height 800 covers 600 to 2200. It returns true only if a height differed from the one
// assumed, which means that tops_ is now out of date and the caller must place the rows again.
bool TranscriptView::measureVisible()
{
    if (tops_.empty()) return false;
    const double vh = viewport()->height();
    const double from = viewTop_ - vh / 2;
    const double to = viewTop_ + vh * 1.5;
    bool changed = false;
    for (qsizetype i = std::max<qsizetype>(0, rowAt(from)); i < static_cast<qsizetype>(tops_.size()) && tops_[i] < to; ++i) {
        if (known_[i]) continue;
        const int h = layoutAt(i)->height();
        known_[i] = 1;
        if (h != heights_[i]) {
            heights_[i] = h;
            changed = true;
        }
    }
    return changed;
}

std::shared_ptr<TranscriptRowLayout> TranscriptView::layoutAt(qsizetype index)
{
    const QString& key = keys_[index];
    const int width = rowWidth();
    if (embeds_.hasFactory()) {
        // The embed has to exist before the fingerprint is refreshed, since its height counts
        // there. A changed fingerprint resets the measured width, so the test below builds a new
        // layout.
        embeds_.ensure(index);
        refreshFingerprint(index);
    }
    auto it = layouts_.find(key);
    // Being in the cache is not enough: the measured width must match too. It is 0 after a content
    // change and differs after a resize.
    if (it != layouts_.end() && measuredAt_[static_cast<size_t>(index)].width == width) return *it;
    TranscriptRowInput input = inputFor(index);
    // The start is noted once for each key, so laying the row out again does not restart the
    // spinner's delay.
    if (input.message.localStatus == LocalStatus::sending && !sendingSince_.contains(key)) armSpinner(key);
    // A reply still streaming keeps its Markdown from chunk to chunk; its last chunk settles it.
    if (input.message.streaming.status == StreamingStatus::streaming || input.message.streaming.status == StreamingStatus::done) {
        const std::shared_ptr<BubbleMarkdownStream> kept = it != layouts_.end() ? (*it)->markdownStream() : nullptr;
        // A reply first laid out when already done gets no stream; one that was streaming hands
        // its stream on from the old layout, even if that layout is stale.
        if (input.message.streaming.status == StreamingStatus::streaming || kept)
            input.markdownStream = kept ? kept : std::make_shared<BubbleMarkdownStream>();
    }
    const AppTheme& theme = AppPaletteContext::theme(this);
    auto layout = std::make_shared<TranscriptRowLayout>(input, width, AppPaletteContext::palette(this), theme.brightness() == Brightness::dark);
    // 0 stands for a fingerprint not taken yet. The input is already built, so it is passed on
    // rather than built a second time.
    if (fingerprints_[static_cast<size_t>(index)] == 0) fingerprints_[static_cast<size_t>(index)] = fingerprintOf(index, input);
    ++measured_;
    // heights_ and known_ are left to measureVisible(). Laying out a row here does not move any
    // others.
    measuredAt_[static_cast<size_t>(index)] = {width, layout->height()};
    layouts_.insert(key, layout);
    return layout;
}

void TranscriptView::armSpinner(const QString& key)
{
    sendingSince_.insert(key, Clock::current().nowMs());
    QPointer<TranscriptView> self(this);
    // The key is captured by value and the view through a QPointer, as the view may be gone when
    // the time is up. The row may also have left or changed its key by then, in which case find()
    // gives -1.
    spinnerTimers_.push_back(Clock::current().schedule(kSpinnerDelayMs, [self, key] {
        if (!self) return;
        const qsizetype i = self->keys_.find(key);
        if (i < 0) return;
        self->refreshFingerprint(i);
        self->known_[i] = 0;
        self->relayout(self->captureAnchor());
    }));
}

void TranscriptView::relayout(const std::optional<Anchor>& anchor, const ShownRows* shown)
{
    const Anchor a = anchor.value_or(captureAnchor());
    recomputePositions();
    restoreAnchor(a);
    // Measuring shifts rows, which can bring others into range, so placing and measuring alternate
    // until no height changes. Known rows are not measured again, which makes this settle quickly,
    // and the limit of 8 bounds the work of one call.
    for (int pass = 0; pass < 8 && measureVisible(); ++pass) {
        recomputePositions();
        restoreAnchor(a);
    }
    syncScrollBar();
    // This runs after the anchor is settled, because what counts as far depends on the final
    // viewTop_.
    dropFarLayouts();
    // The pixels move before the embeds do: an embed's move then repaints the moved pixels.
    if (const int dy = shown ? pixelShiftSince(*shown) : 0) pixels_.move(dy);
    else viewport()->update();
    embeds_.place();
    reportEdges();
}

// Records what is on screen before a scroll. The layouts are held by shared pointer, so a replaced
// one stays alive until the comparison and a new layout cannot turn up at the same address.
TranscriptView::ShownRows TranscriptView::shownRows() const
{
    ShownRows out;
    if (tops_.empty() || !isVisible()) return out;
    const double from = viewTop_;
    const double to = viewTop_ + viewport()->height();
    out.first = std::max<qsizetype>(0, rowAt(from));
    out.firstY = tops_[out.first] - viewTop_;
    out.viewTop = viewTop_;
    for (qsizetype i = out.first; i < static_cast<qsizetype>(tops_.size()) && tops_[i] < to; ++i)
        out.rows.emplace_back(layouts_.value(keys_[i]), heights_[i]);
    return out;
}

// Tells how far the pixels on screen can be moved instead of painted again, with 0 meaning a full
// repaint. If the first row's top is 100 and the view goes from 80 to 110, its place on screen
// goes from 20 to -10 and the result is -30, a move upwards.
int TranscriptView::pixelShiftSince(const ShownRows& shown) const
{
    if (shown.first < 0 || !movesPixelsOnScroll() || !viewport()->updatesEnabled()) return 0;
    // Rows are painted at their top less the view's, rounded: only whole offsets move exactly.
    if (viewTop_ != std::floor(viewTop_) || shown.viewTop != std::floor(shown.viewTop)) return 0;
    const size_t first = static_cast<size_t>(shown.first);
    if (first + shown.rows.size() > tops_.size()) return 0;
    for (size_t k = 0; k < shown.rows.size(); ++k) {
        const auto& [layout, height] = shown.rows[k];
        // Each row shown before must have the same layout and height now. One that was rebuilt has
        // other pixels, and one with a new height would shift the rows after it by a different
        // amount.
        if (!layout || heights_[first + k] != height || layouts_.value(keys_[first + k]) != layout) return 0;
    }
    const double dy = (tops_[first] - viewTop_) - shown.firstY;
    // After a move of a whole screen or more, nothing on screen could be reused.
    if (dy == 0 || std::abs(dy) >= viewport()->height()) return 0;
    return static_cast<int>(dy);
}

// The bar counts from 0 while the content's top is usually negative, so values are taken relative
// to the lowest allowed viewTop_. Content from -500 to 1000 in a height of 600 gives a range of 0
// to 900, and a view at 400 sits at 900.
void TranscriptView::syncScrollBar()
{
    const double vh = viewport()->height();
    const double minTop = std::min(contentTop_, contentBottom_ - vh);
    const double maxTop = contentBottom_ - vh;
    // Setting the range or value makes Qt call scrollContentsBy(), which would start another
    // relayout from a rounded position. The flag makes it return at once.
    syncing_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(static_cast<int>(vh));
    bar->setRange(0, static_cast<int>(std::lround(maxTop - minTop)));
    bar->setValue(static_cast<int>(std::lround(viewTop_ - minTop)));
    syncing_ = false;
}

void TranscriptView::dropFarLayouts()
{
    // Small caches are not worth pruning. Beyond this size only the layouts go: heights_ and
    // measuredAt_ stay, so scrolling back to a dropped row builds its layout again without moving
    // its neighbours.
    if (layouts_.size() < 200) return;
    // Everything the idle turns lay out ahead stays, or they would lay it out again and again.
    const double vh = viewport()->height();
    const double margin = (kAheadScreens + 0.5) * vh;
    QSet<QString> near;
    for (qsizetype i = std::max<qsizetype>(0, rowAt(viewTop_ - margin)); i < static_cast<qsizetype>(tops_.size()) && tops_[i] < viewTop_ + vh + margin; ++i)
        near.insert(keys_[i]);
    for (auto it = layouts_.begin(); it != layouts_.end();) it = near.contains(it.key()) ? std::next(it) : layouts_.erase(it);
}

void TranscriptView::reportEdges()
{
    const bool bottom = atBottom();
    // This signal marks a change only. nearTop and scrolled below are sent on every relayout that
    // meets their condition, so listeners must bear repeats.
    if (bottom != lastAtBottom_) {
        lastAtBottom_ = bottom;
        emit atBottomChanged(bottom);
    }
    if (!keys_.empty() && viewTop_ - contentTop_ < viewport()->height()) emit nearTop();
    emit scrolled();
}

// One pixel of slack absorbs fractional offsets: with the end at 400, a view at 399.2 still counts
// as being at the bottom. Content shorter than the viewport does too.
bool TranscriptView::atBottom() const { return viewTop_ >= contentBottom_ - viewport()->height() - 1; }

void TranscriptView::scrollToBottom() { relayout(Anchor{{}, 0, true}); }

void TranscriptView::scrollViewTo(double top)
{
    // This must be taken before viewTop_ changes, as it is the state the pixel shift is worked out
    // from.
    const ShownRows shown = shownRows();
    const double vh = viewport()->height();
    viewTop_ = std::clamp(top, std::min(contentTop_, contentBottom_ - vh), contentBottom_ - vh);
    // The anchor is captured at the new position, so rows measured for the first time on the way
    // do not push the scrolled-to row away.
    relayout(captureAnchor(), &shown);
}

void TranscriptView::scrollByPixels(int dy) { scrollViewTo(viewTop_ + dy); }

void TranscriptView::scrollContentsBy(int, int)
{
    if (syncing_) return;
    const double vh = viewport()->height();
    // The bar's value is turned back into a content offset, the reverse of syncScrollBar(). Qt's
    // deltas are ignored because the value already holds the result.
    scrollViewTo(std::min(contentTop_, contentBottom_ - vh) + verticalScrollBar()->value());
}

void TranscriptView::resizeEvent(QResizeEvent* event)
{
    // The viewport has its new height already: whether the view was at the newest end is what
    // the last layout reported, not what the new height makes of the old offset.
    const Anchor a = lastAtBottom_ || keys_.empty() ? Anchor{{}, 0, true} : captureAnchor();
    QAbstractScrollArea::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) ahead_.cancel();
    // Rows measured at the present width are known again at once, so a change of height alone
    // measures nothing twice. The others keep their last height as an estimate until they come
    // near the view.
    std::fill(known_.begin(), known_.end(), 0);
    const int width = rowWidth();
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (measuredAt_[i].width == width) {
            heights_[i] = measuredAt_[i].height;
            known_[i] = 1;
        }
    }
    relayout(a);
}

void TranscriptView::invalidateMeasurements()
{
    const Anchor a = captureAnchor();
    ahead_.cancel();
    // Sizes and layouts go together, but heights_ stays as an estimate, so the content keeps
    // roughly its length while rows are measured again. Fingerprints stay too, as they do not
    // describe a layout's looks.
    std::fill(measuredAt_.begin(), measuredAt_.end(), MeasuredSize{});
    layouts_.clear();
    std::fill(known_.begin(), known_.end(), 0);
    relayout(a);
}

void TranscriptView::setMediaSource(TranscriptMediaSource* source)
{
    media_ = source;
    invalidateMeasurements();
}

void TranscriptView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        invalidateMeasurements();
}

void TranscriptView::setSelection(bool on, QSet<QString> checkedKeys)
{
    selecting_ = on;
    // Leaving selection mode forgets the checked keys. The marks are painted over the rows and
    // take no space, so no relayout is needed.
    checkedKeys_ = on ? std::move(checkedKeys) : QSet<QString>();
    embeds_.place();
    viewport()->update();
}

void TranscriptView::paintEvent(QPaintEvent* event)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    // The palette is compared by address, not by its colours. The first paint only records it; a
    // later difference throws the layouts away.
    if (&palette != lastPalette_ || lastTextScale_ != AppTextScale::current()) {
        // Colours and code themes belong to the layouts: a theme switch redraws every block.
        const bool first = lastPalette_ == nullptr;
        lastPalette_ = &palette;
        lastTextScale_ = AppTextScale::current();
        if (!first) {
            invalidateMeasurements();
            // invalidateMeasurements() has asked for an update, so another paint event follows and
            // draws with new layouts.
            return;
        }
    }
    pixels_.paint(event->region(), pixels_.caches(movesPixelsOnScroll()), [this](QPainter& painter, const QRect& area) { paintRows(painter, area); });
}

void TranscriptView::paintRows(QPainter& painter, const QRect& area)
{
    // After a scroll only the strip that came in (and what overlays uncovered) is asked for;
    // the painter is clipped to it, and the rows in view near it are painted too for what they
    // draw past their edges.
    const AppPalette& palette = AppPaletteContext::palette(this);
    // The backdrop is given the whole viewport rather than the strip, so that its picture does not
    // depend on which part is being painted.
    if (backdrop_) backdrop_(painter, viewport()->rect());
    else painter.fillRect(area, palette.chatCanvas());
    if (tops_.empty()) return;
    const double from = viewTop_ + std::max(0, area.top() - kPaintReach);
    // QRect::bottom() is the last row of pixels inside: a strip at 100 that is 20 tall has bottom
    // 119, hence the 1 added.
    const double to = viewTop_ + std::min(viewport()->height(), area.bottom() + 1 + kPaintReach);
    const std::optional<TranscriptTextSelection::Bounds> bounds = selection_.bounds();
    QColor selectionColor = palette.accent();
    selectionColor.setAlphaF(0.28);
    for (qsizetype i = std::max<qsizetype>(0, rowAt(from)); i < static_cast<qsizetype>(tops_.size()) && tops_[i] < to; ++i) {
        const auto layout = layoutAt(i);
        if (tops_[i] + layout->height() <= from) continue;
        TranscriptRowPaintState state;
        std::tie(state.selectionFrom, state.selectionTo) = TranscriptTextSelection::rangeOf(i, bounds);
        // A row that the selection runs through comes back with the largest int as its end, which
        // is cut to the text here. A row outside gets 0 to 0.
        state.selectionTo = std::min(state.selectionTo, layout->textLength());
        state.selectionColor = selectionColor;
        state.annexImages = annexImages_;
        state.avatars = avatars_;
        state.tableOffsets = tableOffsets_.value(keys_[i]);
        pointer_.decorate(keys_[i], state);
        if (!layout->failedBadgeRect().isNull()) state.failedBadgeScale = marks_.showFailedBadge(keys_[i]);
        state.media = media_;
        painter.save();
        // The top is rounded as a whole so that the row's parts keep their distances to each
        // other.
        painter.translate(0, std::round(tops_[i] - viewTop_));
        layout->paint(painter, state);
        marks_.paintOver(painter, keys_[i], QRect(0, 0, viewport()->width(), layout->height()), layout->bubbleRect(), palette);
        if (selecting_) TranscriptRowMarks::paintCheck(painter, palette, layout->height(), checkedKeys_.contains(keys_[i]));
        painter.restore();
    }
    // Idle work is asked for once the visible rows are drawn, so laying out rows ahead does not
    // delay them.
    ahead_.schedule();
}

// Gives the distance from the top of the scroll range, not viewTop_ itself, which is negative
// above the split. Together with scrollMax() it lets callers work from 0 up; for content shorter
// than the viewport both are 0.
double TranscriptView::scrollPixels() const
{
    return viewTop_ - std::min(contentTop_, contentBottom_ - viewport()->height());
}

double TranscriptView::scrollMax() const
{
    const double vh = viewport()->height();
    return (contentBottom_ - vh) - std::min(contentTop_, contentBottom_ - vh);
}

void TranscriptView::jumpToPixels(double pixels)
{
    const double vh = viewport()->height();
    // The lowest offset is read anew on each call, since rows measured during an animation can
    // move contentTop_. Values out of range are clamped by scrollViewTo().
    scrollViewTo(std::min(contentTop_, contentBottom_ - vh) + pixels);
}

void TranscriptView::animateToPixels(double pixels, int durationMs)
{
    // A running animation is stopped even for an immediate jump; its next step would otherwise
    // pull the view away again.
    scrollAnimation_.stop();
    if (durationMs <= 0) {
        jumpToPixels(pixels);
        return;
    }
    scrollAnimation_.setDuration(durationMs);
    scrollAnimation_.setStartValue(scrollPixels());
    scrollAnimation_.setEndValue(pixels);
    scrollAnimation_.start();
}

// Covers the same span as measureVisible() and leaves out rows with only an estimated height. The
// rectangles are in viewport coordinates, so rows above the view have negative tops.
QList<QPair<qsizetype, QRect>> TranscriptView::realisedRowsByIndex() const
{
    QList<QPair<qsizetype, QRect>> out;
    const double vh = viewport()->height();
    for (qsizetype i = std::max<qsizetype>(0, rowAt(viewTop_ - vh / 2)); i < static_cast<qsizetype>(tops_.size()) && tops_[i] < viewTop_ + 1.5 * vh; ++i)
        if (known_[i]) out.append({i, QRect(0, static_cast<int>(std::round(tops_[i] - viewTop_)), rowWidth(), heights_[i])});
    return out;
}

double TranscriptView::failedBadgeScaleOf(const QString& rowKey) const { return marks_.failedBadgeScaleOf(rowKey); }

void TranscriptView::playLocateRing(const QString& rowKey)
{
    marks_.playRing(rowKey);
    viewport()->update();
}

void TranscriptView::setHighlightedRow(const QString& rowKey)
{
    if (marks_.setHighlighted(rowKey)) viewport()->update();
}

QHash<QString, QRect> TranscriptView::realisedRowGeometry() const
{
    QHash<QString, QRect> out;
    const double vh = viewport()->height();
    for (qsizetype i = std::max<qsizetype>(0, rowAt(viewTop_ - vh / 2)); i < static_cast<qsizetype>(tops_.size()) && tops_[i] < viewTop_ + 1.5 * vh; ++i)
        if (known_[i]) out.insert(keys_[i], QRect(0, static_cast<int>(std::round(tops_[i] - viewTop_)), rowWidth(), heights_[i]));
    return out;
}

double TranscriptView::visibleFraction(const QString& rowKey) const
{
    const QRect r = realisedRowGeometry().value(rowKey);
    if (r.isNull() || r.height() <= 0) return 0;
    // A row 200 tall at -50 in a viewport of 600 shows 150 pixels, which gives 0.75. A row past
    // either edge would come out negative and is held at 0.
    const int visible = std::max(0, std::min(r.bottom() + 1, viewport()->height()) - std::max(r.top(), 0));
    return static_cast<double>(visible) / r.height();
}

// The pointer belongs to the cache and lasts only until the row's layout is replaced or dropped,
// so do not keep it across a relayout.
const TranscriptRowLayout* TranscriptView::realisedLayout(const QString& rowKey) const
{
    const auto it = layouts_.constFind(rowKey);
    return it == layouts_.constEnd() ? nullptr : it->get();
}

bool TranscriptView::codeCopyClickable(const QString& rowKey, int block) const { return pointer_.codeCopyClickable(rowKey, block); }

bool TranscriptView::pressCodeCopy(const QString& rowKey, int block) { return pointer_.pressCodeCopy(rowKey, block); }

void TranscriptView::mouseMoveEvent(QMouseEvent* event)
{
    // The pointer handler has first say, and an event it does not take goes on to the base class.
    // Press, release and wheel work the same way.
    if (!pointer_.mouseMove(event)) QAbstractScrollArea::mouseMoveEvent(event);
}

void TranscriptView::mousePressEvent(QMouseEvent* event)
{
    if (!pointer_.mousePress(event)) QAbstractScrollArea::mousePressEvent(event);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pointer_.mouseRelease(event)) QAbstractScrollArea::mouseReleaseEvent(event);
}

void TranscriptView::wheelEvent(QWheelEvent* event)
{
    if (!pointer_.wheel(event)) QAbstractScrollArea::wheelEvent(event);
}

void TranscriptView::leaveEvent(QEvent* event)
{
    pointer_.leave();
    QAbstractScrollArea::leaveEvent(event);
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) { pointer_.contextMenu(event); }

bool TranscriptView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(event);
    // The cast relies on the type test above: Qt delivers ToolTip events as QHelpEvent. Returning
    // true keeps the base class from handling it as well.
    pointer_.toolTip(static_cast<QHelpEvent*>(event));
    return true;
}

bool TranscriptView::pressReaction(const QString& rowKey, int chip)
{
    const auto layout = layouts_.value(rowKey);
    const qsizetype i = indexOfKey(rowKey);
    // A chip can be pressed only on a row that has a cached layout, because the emoji is read from
    // it. While rows are being picked, a press is refused.
    if (!layout || i < 0 || chip < 0 || chip >= layout->reactionCount() || selecting_) return false;
    const Message& message = rows_.messages.at(i);
    if (message.localStatus == LocalStatus::failed) return false;
    emit reactionTapped(message.id, layout->reactionEmoji(chip));
    return true;
}

int TranscriptView::tableOffset(const QString& rowKey, int table) const
{
    const std::vector<int> offsets = tableOffsets_.value(rowKey);
    // Tables that were not scrolled have no entry, or a list too short to reach them, and count as
    // 0.
    return table >= 0 && table < static_cast<int>(offsets.size()) ? offsets[table] : 0;
}

void TranscriptView::setTableOffset(const QString& rowKey, int table, int offset)
{
    const auto layout = layouts_.value(rowKey);
    // This is tested before the lookup below, as operator[] would otherwise leave an empty entry
    // behind for a refused table.
    if (!layout || table < 0 || table >= layout->wideTableCount()) return;
    std::vector<int>& offsets = tableOffsets_[rowKey];
    // Setting table 2 of a row with no offsets yet makes three entries, with the first two at 0.
    if (static_cast<int>(offsets.size()) <= table) offsets.resize(table + 1, 0);
    offsets[table] = std::clamp(offset, 0, layout->wideTableOverflow(table));
    viewport()->update();
}

void TranscriptView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        if (!text.isEmpty()) emit selectionCopyRequested(text);
        // Copy is accepted even with nothing selected, so it does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    // Escape is taken only while there is a selection to end; otherwise it passes on for others to
    // use.
    if (event->key() == Qt::Key_Escape && selection_.any()) {
        clearTextSelection();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Returns true if the row's fingerprint changed, and then clears its measured size so that
// layoutAt() rebuilds the layout. known_ is not touched: a caller that needs a new height must
// clear it before relayout().
bool TranscriptView::refreshFingerprint(qsizetype index)
{
    const size_t now = fingerprintOf(index);
    if (now == fingerprints_[static_cast<size_t>(index)]) return false;
    fingerprints_[static_cast<size_t>(index)] = now;
    measuredAt_[static_cast<size_t>(index)] = {};
    return true;
}

qsizetype TranscriptView::RowKeys::find(const QString& key) const
{
    // A linear search that gives the first match. Messages with an id are compared by it directly,
    // and msgRowKeyId() is called only for those without one.
    for (qsizetype i = 0; i < messages_.size(); ++i) {
        const Message& m = messages_.at(i);
        if (m.id.isEmpty() ? msgRowKeyId(m) == key : m.id == key) return i;
    }
    return -1;
}

qsizetype TranscriptView::indexOfKey(const QString& key) const
{
    return keys_.find(key);
}

// Being const, this neither caches a layout nor creates an embed. A selection over many rows
// without a cached layout therefore builds each of them again whenever its text is asked for,
// report() included.
std::shared_ptr<TranscriptRowLayout> TranscriptView::layoutForText(qsizetype index) const
{
    if (const auto it = layouts_.constFind(keys_[static_cast<size_t>(index)]); it != layouts_.constEnd()) return *it;
    // Rows far from the viewport are laid out for their text only, not kept.
    const AppTheme& theme = AppPaletteContext::theme(this);
    return std::make_shared<TranscriptRowLayout>(inputFor(index), rowWidth(), AppPaletteContext::palette(this),
                                                 theme.brightness() == Brightness::dark);
}

QString TranscriptView::selectedText() const { return selection_.text(); }

std::optional<TranscriptView::TextPoint> TranscriptView::textPointAt(QPoint viewportPos)
{
    if (keys_.empty()) return std::nullopt;
    const double y = viewTop_ + viewportPos.y();
    const qsizetype n = static_cast<qsizetype>(keys_.size());
    // A point above the first row falls on that row, so dragging past the top still selects from
    // there.
    qsizetype i = std::clamp<qsizetype>(rowAt(y), 0, n - 1);
    const auto layout = layoutAt(i);
    // Rows adjoin, so this is met below the last row, where the point becomes the end of its text.
    if (y >= tops_[i] + heights_[i]) return TextPoint{keys_[i], layout->textLength()};
    const QPoint local(viewportPos.x(), static_cast<int>(std::round(y - tops_[i])));
    // The table offsets are passed along because a table scrolled sideways shows other text under
    // the same point.
    return TextPoint{keys_[i], layout->textPositionAt(layout->contentPoint(local, tableOffsets_.value(keys_[i])))};
}

void TranscriptView::selectText(TextPoint anchor, TextPoint focus)
{
    selection_.setAnchor(std::move(anchor));
    selection_.setFocus(std::move(focus));
    viewport()->update();
    // Both ends are set before reporting, so listeners do not hear of a half-changed selection.
    selection_.report();
}

void TranscriptView::clearTextSelection()
{
    selection_.reset();
    viewport()->update();
    // If listeners were last told of some text, this sends them an empty string.
    selection_.report();
}

