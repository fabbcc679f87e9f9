/*
 * Turns pointer events over the viewport into hover state, text selection, table scrolling and the
 * view's signals. Each handler adds viewTop_ to the pointer's y to find the row, then asks that
 * row's layout which part was hit. A press only records where it happened; the moves after it
 * decide between a bar drag, a text drag and plain hover, and the release acts as a click only if
 * no drag took place. Hover state set by updateHover is read back by decorate when a row paints
 * and by codeCopyClickable when a click lands.
 */
#include "app/features/chat/presentation/transcript/transcript_pointer.h"

#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// The fade runs copyOpacity_ from 0 to 1 and repaints the viewport at each step; updateHover
// starts and stops it.
TranscriptPointer::TranscriptPointer(TranscriptView& view) : v_(view)
{
    copyFade_.setDuration(TranscriptView::kCopyFadeMs);
    copyFade_.setStartValue(0.0);
    copyFade_.setEndValue(1.0);
    QObject::connect(&copyFade_, &QVariantAnimation::valueChanged, &v_, [this](const QVariant& v) {
        copyOpacity_ = v.toDouble();
        v_.viewport()->update();
    });
}

// Writes only the fields that concern this row, so a row that is neither hovered nor acknowledged
// keeps the state it came with.
void TranscriptPointer::decorate(const QString& rowKey, TranscriptRowPaintState& state) const
{
    if (rowKey == hoverKey_) {
        state.hoveredCodeBlock = hoverBlock_;
        state.copyOpacity = copyOpacity_;
    }
    if (rowKey == ackKey_) state.ackCodeBlock = ackBlock_;
    if (rowKey == hoverMediaKey_) {
        state.hoveredMedia = hoverMedia_;
        state.hoveredMediaTag = hoverMediaTag_;
    }
}

// The copy button takes clicks only on the block that hover currently names, so hover must be up
// to date before this is asked.
bool TranscriptPointer::codeCopyClickable(const QString& rowKey, int block) const
{
    return hoverKey_ == rowKey && hoverBlock_ == block;
}

// Returns false, with nothing copied or acknowledged, for a row without a layout, a block index
// out of range, a failed message or while rows are being selected. Otherwise it marks the block as
// acknowledged and emits the text to copy; the mark clears after kCopyAckMs.
bool TranscriptPointer::pressCodeCopy(const QString& rowKey, int block)
{
    const auto layout = v_.layouts_.value(rowKey);
    const qsizetype i = v_.indexOfKey(rowKey);
    if (!layout || i < 0 || block < 0 || block >= layout->codeBlockCount() || v_.selecting_) return false;
    if (v_.rows_.messages.at(i).localStatus == LocalStatus::failed) return false;
    ackKey_ = rowKey;
    ackBlock_ = block;
    ackReset_ = Clock::current().schedule(kCopyAckMs, [this] {
        ackKey_.clear();
        ackBlock_ = -1;
        v_.viewport()->update();
    });
    emit v_.codeCopyRequested(layout->codeBlockCopyText(block));
    v_.viewport()->update();
    return true;
}

// Works out the new hover from scratch, sets the cursor, and repaints only if the media or the
// code block under the pointer changed.
void TranscriptPointer::updateHover(const QPoint& pos)
{
    const qsizetype i = v_.rowAt(v_.viewTop_ + pos.y());
    QString key;
    int block = -1;
    QString mediaKey;
    int mediaIndex = -1;
    bool mediaTag = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    // The bottom edge is checked as well as the row index: a row with top 300 and height 80 ends
    // at 380, so a point at 385 hovers nothing.
    if (i >= 0 && i < static_cast<qsizetype>(v_.keys_.size()) && v_.tops_[i] + v_.heights_[i] > v_.viewTop_ + pos.y()) {
        const auto layout = v_.layoutAt(i);
        const QPoint local(pos.x(), static_cast<int>(std::round(v_.viewTop_ + pos.y() - v_.tops_[i])));
        // Two coordinate spaces are in use: hitAt takes the point after contentPoint has applied
        // the tables' sideways offsets, while the downloaded tag below is tested with the plain
        // row point.
        const TranscriptRowHit hit = layout->hitAt(layout->contentPoint(local, v_.tableOffsets_.value(v_.keys_[i])));
        const bool failed = v_.rows_.messages.at(i).localStatus == LocalStatus::failed;
        if (!failed && (hit.part == TranscriptRowHit::Part::codeBlock || hit.part == TranscriptRowHit::Part::codeCopy)) {
            key = v_.keys_[i];
            block = hit.index;
        }
        if (!failed && hit.part == TranscriptRowHit::Part::media) {
            mediaKey = v_.keys_[i];
            mediaIndex = hit.index;
            mediaTag = layout->mediaBlock() && layout->mediaBlock()->downloadedTagAt(local, v_.media_).has_value();
        }
        // A failed message shows the hand over all its parts, since a click anywhere on it leads
        // to the failed-message actions.
        if (failed && hit.part != TranscriptRowHit::Part::none) cursor = Qt::PointingHandCursor;
        else if (hit.part == TranscriptRowHit::Part::media) cursor = Qt::PointingHandCursor;
        else if (hit.part == TranscriptRowHit::Part::link || hit.part == TranscriptRowHit::Part::miniAppCard || hit.part == TranscriptRowHit::Part::reaction
                 || hit.part == TranscriptRowHit::Part::reedit || hit.part == TranscriptRowHit::Part::codeCopy)
            cursor = Qt::PointingHandCursor;
        else if (hit.part == TranscriptRowHit::Part::codeBlock || hit.part == TranscriptRowHit::Part::bubble)
            cursor = Qt::IBeamCursor;
    }
    v_.viewport()->setCursor(cursor);
    if (mediaKey != hoverMediaKey_ || mediaIndex != hoverMedia_ || mediaTag != hoverMediaTag_) {
        hoverMediaKey_ = mediaKey;
        hoverMedia_ = mediaIndex;
        hoverMediaTag_ = mediaTag;
        v_.viewport()->update();
    }
    // Moving within the same block must not restart the fade, or the copy button would flicker
    // back to transparent with every move.
    if (key == hoverKey_ && block == hoverBlock_) return;
    hoverKey_ = key;
    hoverBlock_ = block;
    copyFade_.stop();
    copyOpacity_ = 0;
    if (block >= 0) copyFade_.start();
    v_.viewport()->update();
}

// A bar drag comes first, then a text drag, then hover. The first two take the event; hover
// returns false so the scroll area still sees the move.
bool TranscriptPointer::mouseMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (pressed_ && barDrag_ && (event->buttons() & Qt::LeftButton)) {
        // The thumb follows the pointer: the bar's free travel spans the table's overflow.
        if (const auto layout = v_.layouts_.value(barDrag_->key); layout && barDrag_->table < layout->wideTableCount()) {
            const QRect bar = layout->wideTableBarRect(barDrag_->table);
            // With a 400 px bar, a 200 px thumb and 400 px of overflow, travel is 200, so moving
            // the pointer 10 px shifts the table 20 px. The minimum of 1 prevents a division by
            // zero when the thumb fills the bar. Offsets are reckoned from the press, so rounding
            // does not add up over many moves.
            const int travel = std::max(1, bar.width() - layout->wideTableThumbRect(barDrag_->table, 0).width());
            const int overflow = layout->wideTableOverflow(barDrag_->table);
            v_.setTableOffset(barDrag_->key, barDrag_->table, barDrag_->startOffset + (pos.x() - barDrag_->startX) * overflow / travel);
        }
        event->accept();
        return true;
    }
    if (pressed_ && !v_.selecting_ && (event->buttons() & Qt::LeftButton)) {
        // A shorter movement still counts as a click. Once the distance is reached, the anchor is
        // taken from the press point, so text passed over before that is selected too.
        if (!dragging_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
            v_.selection_.setAnchor(v_.textPointAt(pressPos_));
            v_.setFocus(Qt::MouseFocusReason);
        }
        if (dragging_) {
            // Dragging past an edge reads on: the view follows the pointer.
            const int vh = v_.viewport()->height();
            // Each move scrolls by at most half a viewport: with a height of 600, a pointer 1000
            // px above the top scrolls by -300.
            if (pos.y() < 0) v_.scrollByPixels(std::max(pos.y(), -vh / 2));
            else if (pos.y() > vh) v_.scrollByPixels(std::min(pos.y() - vh, vh / 2));
            // The focus is looked up after the scroll, since the text under the pointer may have
            // changed.
            v_.selection_.setFocus(v_.textPointAt(pos));
            v_.viewport()->update();
            v_.selection_.report();
            event->accept();
            return true;
        }
    }
    updateHover(pos);
    return false;
}

// Sends a point outside the viewport through updateHover, so leaving changes hover, fade and
// cursor by the same path as a move.
void TranscriptPointer::leave()
{
    updateHover(QPoint(-1, -100000));
}

// Returns the row index and table number, or nothing when the point is below the row's end or not
// on a wide table. The local point is written only on success.
std::optional<std::pair<qsizetype, int>> TranscriptPointer::wideTableUnder(QPoint viewportPos, QPoint* local)
{
    const qsizetype i = v_.rowAt(v_.viewTop_ + viewportPos.y());
    if (i < 0 || i >= static_cast<qsizetype>(v_.keys_.size()) || v_.tops_[i] + v_.heights_[i] <= v_.viewTop_ + viewportPos.y()) return std::nullopt;
    const auto layout = v_.layoutAt(i);
    const QPoint at(viewportPos.x(), static_cast<int>(std::round(v_.viewTop_ + viewportPos.y() - v_.tops_[i])));
    const int table = layout->wideTableAt(at);
    if (table < 0) return std::nullopt;
    if (local) *local = at;
    return std::pair{i, table};
}

bool TranscriptPointer::wheel(QWheelEvent* event)
{
    // A sideways turn, or Shift with the wheel, over a wide table scrolls the table.
    int delta = event->pixelDelta().x() != 0 ? -event->pixelDelta().x() : -event->angleDelta().x() * 48 / 120;
    // Pixel deltas are used as they are; angle deltas give 48 px per 120 units. The sign is turned
    // round, so Shift with an angle of -120 adds 48 to the table's offset. Shift counts only when
    // there is no sideways delta.
    if (delta == 0 && (event->modifiers() & Qt::ShiftModifier)) delta = -event->angleDelta().y() * 48 / 120;
    if (delta != 0 && !v_.selecting_) {
        if (const auto under = wideTableUnder(event->position().toPoint())) {
            const QString& key = v_.keys_[under->first];
            v_.setTableOffset(key, under->second, v_.tableOffset(key, under->second) + delta);
            event->accept();
            return true;
        }
    }
    // Not taken when no wide table is under the pointer or rows are being selected, so the scroll
    // area handles the turn.
    return false;
}

// Takes each left press and clears what an earlier drag left behind. Nothing is selected or
// activated yet; that waits for a move or the release.
bool TranscriptPointer::mousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return false;
    pressed_ = true;
    dragging_ = false;
    pressPos_ = event->position().toPoint();
    barDrag_.reset();
    // A press on a wide table's bar drags the table sideways instead of selecting text.
    QPoint local;
    if (const auto under = v_.selecting_ ? std::nullopt : wideTableUnder(pressPos_, &local)) {
        const auto layout = v_.layoutAt(under->first);
        // Only a press below the table's own rectangle, where the bar lies, starts a bar drag. A
        // press inside the table can still begin a text selection.
        if (local.y() > layout->wideTableRect(under->second).bottom())
            barDrag_ = BarDrag{v_.keys_[under->first], under->second, pressPos_.x(), v_.tableOffset(v_.keys_[under->first], under->second)};
    }
    event->accept();
    return true;
}

bool TranscriptPointer::mouseRelease(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return false;
    // Read before the flags are cleared. A press on a table's bar counts as a drag even if the
    // pointer never moved, so it does not click what lies there.
    const bool dragged = dragging_ || barDrag_;
    pressed_ = false;
    dragging_ = false;
    barDrag_.reset();
    if (dragged) return true; // the drag made a selection; it is no click
    const QPoint pos = event->position().toPoint();
    // A click ends a text selection, then acts as usual.
    if (v_.selection_.any()) v_.clearTextSelection();
    // Hover is refreshed at the release point first, because the copy button below is clickable
    // only on the hovered block and no move need have come before.
    updateHover(pos);
    const qsizetype i = v_.rowAt(v_.viewTop_ + pos.y());
    if (i < 0 || i >= static_cast<qsizetype>(v_.keys_.size())) return true;
    // In selection mode a click toggles the whole row, whichever part it hit, and none of the
    // row's own actions run.
    if (v_.selecting_) {
        emit v_.rowToggled(v_.keys_[i]);
        return true;
    }
    const auto layout = v_.layoutAt(i);
    const TranscriptRowHit hit = layout->hitAt(layout->contentPoint(QPoint(pos.x(), static_cast<int>(std::round(v_.viewTop_ + pos.y() - v_.tops_[i]))), v_.tableOffsets_.value(v_.keys_[i])));
    // A copy, so it stays valid if a slot run by one of the signals below changes the rows.
    const Message message = v_.rows_.messages.at(i);
    // A failed bubble is inert: its only reaction is the failed-message actions.
    if (message.localStatus == LocalStatus::failed) {
        if (hit.part != TranscriptRowHit::Part::none) emit v_.failedMessageTapped(message, event->globalPosition().toPoint());
        return true;
    }
    switch (hit.part) {
    case TranscriptRowHit::Part::codeCopy:
        if (!codeCopyClickable(v_.keys_[i], hit.index)) return true;
        pressCodeCopy(v_.keys_[i], hit.index);
        return true;
    case TranscriptRowHit::Part::reaction:
        emit v_.reactionTapped(message.id, layout->reactionEmoji(hit.index));
        return true;
    case TranscriptRowHit::Part::link: emit v_.linkActivated(hit.target, message); return true;
    case TranscriptRowHit::Part::reedit: emit v_.reeditRequested(message); return true;
    case TranscriptRowHit::Part::media: {
        const QPoint local(pos.x(), static_cast<int>(std::round(v_.viewTop_ + pos.y() - v_.tops_[i])));
        // The downloaded tag belongs to the media block, so it is tested first; otherwise a click
        // on it would open the media instead of activating the saved file.
        if (const auto saved = layout->mediaBlock() ? layout->mediaBlock()->downloadedTagAt(local, v_.media_) : std::nullopt) {
            emit v_.downloadedTagActivated(*saved);
            return true;
        }
        emit v_.mediaActivated(message, hit.index);
        return true;
    }
    case TranscriptRowHit::Part::quote: emit v_.quoteActivated(hit.target); return true;
    case TranscriptRowHit::Part::miniAppCard: emit v_.miniAppCardActivated(hit.target, layout->annexes()->zandelCardName(), message); return true;
    case TranscriptRowHit::Part::avatar: emit v_.avatarActivated(message, event->globalPosition().toPoint()); return true;
    default: return true;
    }
}

// Picks one menu in a fixed order: none while rows are being selected, the selection's menu if the
// selected text is more than whitespace, then the avatar's, the failed message's or the message's
// own.
void TranscriptPointer::contextMenu(QContextMenuEvent* event)
{
    if (v_.selecting_) return;
    // While text is selected the right click belongs to the selection's own menu.
    if (!v_.selectedText().trimmed().isEmpty()) {
        emit v_.selectionMenuRequested(event->globalPos());
        return;
    }
    const QPoint pos = event->pos();
    const qsizetype i = v_.rowAt(v_.viewTop_ + pos.y());
    if (i < 0 || i >= static_cast<qsizetype>(v_.keys_.size())) return;
    const auto layout = v_.layoutAt(i);
    const TranscriptRowHit hit = layout->hitAt(layout->contentPoint(QPoint(pos.x(), static_cast<int>(std::round(v_.viewTop_ + pos.y() - v_.tops_[i]))), v_.tableOffsets_.value(v_.keys_[i])));
    if (hit.part == TranscriptRowHit::Part::none || hit.part == TranscriptRowHit::Part::reedit) return;
    const Message message = v_.rows_.messages.at(i);
    if (hit.part == TranscriptRowHit::Part::avatar) {
        emit v_.avatarContextRequested(message, event->globalPos());
        return;
    }
    // The message menu also gets the index of the media clicked, or -1 when the click was on
    // another part.
    if (message.localStatus == LocalStatus::failed) emit v_.failedMessageTapped(message, event->globalPos());
    else emit v_.messageMenuRequested(message, event->globalPos(), hit.part == TranscriptRowHit::Part::media ? hit.index : -1);
}

void TranscriptPointer::toolTip(QHelpEvent* help)
{
    const qsizetype i = v_.rowAt(v_.viewTop_ + help->pos().y());
    QString tip;
    if (i >= 0 && i < static_cast<qsizetype>(v_.keys_.size())) {
        const auto layout = v_.layoutAt(i);
        const QPoint rowPoint(help->pos().x(), static_cast<int>(std::round(v_.viewTop_ + help->pos().y() - v_.tops_[i])));
        const TranscriptRowHit hit = layout->hitAt(layout->contentPoint(rowPoint, v_.tableOffsets_.value(v_.keys_[i])));
        // The failed badge is tested before the hit part, in plain row coordinates. Without a
        // failedReasonOf callback, or with a reason other than a failed upload, the tip says the
        // message was not delivered.
        if (layout->failedBadgeRect().contains(rowPoint)) {
            const std::optional<FailedSendReason> reason = v_.failedReasonOf ? v_.failedReasonOf(v_.rows_.messages.at(i)) : std::nullopt;
            tip = reason == FailedSendReason::uploadFailed ? appL10n().chatFailedReasonUpload() : appL10n().chatFailedReasonNotDelivered();
        } else if (hit.part == TranscriptRowHit::Part::reaction) tip = layout->reactionTooltip(hit.index);
        else if (hit.part == TranscriptRowHit::Part::codeCopy && codeCopyClickable(v_.keys_[i], hit.index)) tip = appL10n().chatCopyCode();
        else if (hit.part == TranscriptRowHit::Part::media && layout->mediaBlock()) {
            const QPoint local(help->pos().x(), static_cast<int>(std::round(v_.viewTop_ + help->pos().y() - v_.tops_[i])));
            if (layout->mediaBlock()->downloadedTagAt(local, v_.media_)) tip = appL10n().downloadsRevealInExplorer();
        }
    }
    // An empty tip hides the one on show, so it does not linger when the pointer rests on a spot
    // that has none.
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), tip, v_.viewport());
}
