/*
 * Gives painted transcript rows a keyboard focus and a tree of accessible objects for screen
 * readers. An event filter on the view and its viewport keeps the key of the focused row, scrolls
 * that row into view, frames it and sends a focus event for its accessible child. The tree runs
 * from the view to its viewport, then to rows and marks, then to the buttons painted in a row. Its
 * objects look their row up by key in the view when queried and hold no geometry or layout. Both
 * halves meet in transcriptFocusedRow(), which tells the tree where the keyboard is.
 */
#include "app/features/chat/presentation/transcript/transcript_accessible.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/features/chat/logic/transcript/message_time_format.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new status; the empty string after the switch covers a value outside the enumeration.
QString deliveryWord(LocalStatus status)
{
    const AppLocalizations& l = appL10n();
    switch (status) {
    case LocalStatus::sending: return l.chatDeliverySendingSemantic();
    case LocalStatus::sent: return l.chatDeliverySentSemantic();
    case LocalStatus::delivered: return l.chatDeliveryDeliveredSemantic();
    case LocalStatus::read: return l.chatDeliveryReadSemantic();
    case LocalStatus::failed: return l.chatDeliveryFailedSemantic();
    case LocalStatus::streaming: return l.chatDeliveryStreamingSemantic();
    }
    return QString();
}

// The keyboard's place in one transcript: the focused row, and the frame drawn around it once
// the keyboard (not a click) brought the focus there.
class TranscriptKeyboard final : public QWidget {
public:
    // The frame is a child of the viewport, so it shares coordinates with the realised rows and is
    // destroyed with the viewport. It only shows the focus: the view keeps the real one, and the
    // filters watch the view's keys and focus changes and the viewport's clicks.
    explicit TranscriptKeyboard(TranscriptView* view) : QWidget(view->viewport()), view_(view)
    {
        setObjectName(QStringLiteral("transcript-focus-frame"));
        // Without this the frame would take the clicks meant for the row under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        connect(view, &TranscriptView::scrolled, this, [this] { place(); });
    }

    static TranscriptKeyboard* of(const TranscriptView* view)
    {
        if (!view) return nullptr;
        // The class declares no Q_OBJECT, so qobject_cast cannot pick it out and dynamic_cast
        // does.
        for (QObject* child : view->viewport()->children())
            if (auto* keyboard = dynamic_cast<TranscriptKeyboard*>(child)) return keyboard;
        return nullptr;
    }

    // A row that went (or none yet) gives way to the newest row in view.
    QString current() const
    {
        if (!view_) return QString();
        // The fallback is not stored here; announce() writes it to key_, so merely asking does not
        // move the focus.
        return view_->indexOfKey(key_) >= 0 ? key_ : lastVisibleRow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == view_->viewport()) {
            if (event->type() == QEvent::MouseButtonPress) {
                // A click drops the frame but keeps key_, so the arrows can go on from that row.
                // Returning false lets the view handle the press as usual.
                framed_ = false;
                place();
            }
            return false;
        }
        if (watched != view_) return false;
        switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Back from the row's menu: the same row, framed as it was.
            if (reason == Qt::PopupFocusReason && view_->indexOfKey(key_) >= 0) {
                announce();
                return false;
            }
            // A focus that came by Tab, Shift+Tab or a shortcut is framed; one that came by a
            // click or window activation is not, though its row is still announced.
            framed_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
            // Following the newest rows, the focus comes back to the newest one in view.
            if (view_->atBottom()) key_ = lastVisibleRow();
            key_ = current();
            announce();
            return false;
        }
        // hasFocus() is already false here, so place() hides the frame; key_ stays for the next
        // time.
        case QEvent::FocusOut: place(); return false;
        case QEvent::KeyPress: return keyPress(static_cast<QKeyEvent*>(event));
        default: return false;
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppPaletteContext::palette(this).accent(), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so a path one pixel inside the edge keeps the
        // whole stroke within the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }

private:
    bool keyPress(QKeyEvent* key)
    {
        // Keys of the number pad carry a modifier of their own; masking it lets its arrows, Home
        // and End work like the main ones.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool menu = (key->key() == Qt::Key_Menu && !mods) || (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
        if (menu) {
            const qsizetype at = view_->indexOfKey(current());
            if (at < 0) return false;
            const QRect r = view_->realisedRowGeometry().value(key_);
            // The menu opens at the middle of the row, or of the viewport while the row is not
            // realised.
            const QPoint where = view_->viewport()->mapToGlobal(r.isNull() ? view_->viewport()->rect().center() : r.center());
            emit view_->messageMenuRequested(view_->rows().messages.at(at), where, -1);
            return true;
        }
        // Arrows, Home and End with Ctrl, Shift or Alt are left to the view's own handling.
        if (mods) return false;
        switch (key->key()) {
        case Qt::Key_Up: move(-1); return true;
        case Qt::Key_Down: move(1); return true;
        // The oldest and the newest loaded rows.
        case Qt::Key_Home:
            // Jumping first brings the wanted end near, since reveal() searches only a few
            // screens. The step is the whole row count and move() clamps it: with 5 rows and the
            // focus on index 3, 3 - 5 = -2 becomes 0, and End's 3 + 5 = 8 becomes 4.
            view_->jumpToPixels(0);
            move(-static_cast<int>(view_->rows().messages.size()));
            return true;
        case Qt::Key_End:
            view_->scrollToBottom();
            move(static_cast<int>(view_->rows().messages.size()));
            return true;
        default: return false;
        }
    }

    void move(int step)
    {
        const QList<Message>& messages = view_->rows().messages;
        if (messages.isEmpty()) return;
        const bool had = view_->indexOfKey(key_) >= 0;
        qsizetype at = view_->indexOfKey(current());
        if (at < 0) return;
        if (had) at = std::clamp<qsizetype>(at + step, 0, messages.size() - 1);
        key_ = msgRowKeyId(messages.at(at));
        framed_ = true;
        // announce() finds a child only for a realised row, so the row has to be scrolled in
        // first.
        reveal();
        announce();
    }

    // Scrolls the focused row wholly into view (its top first when taller than the view).
    void reveal()
    {
        // Each try either scrolls half a viewport towards an unmeasured row or places a measured
        // one and ends. With a viewport 600 high the search covers at most 8 x 300 = 2400 pixels;
        // the bound also ends the loop when scrolling never realises the row.
        for (int tries = 0; tries < 8; ++tries) {
            const QRect r = view_->realisedRowGeometry().value(key_);
            const int h = view_->viewport()->height();
            if (r.isNull()) {
                // Not measured yet: it lies beyond the realised rows, on the side it is moving to.
                const auto rows = view_->realisedRowsByIndex();
                const qsizetype at = view_->indexOfKey(key_);
                // If the first realised row comes after the wanted one, the wanted one lies above;
                // with no realised rows the search goes down.
                const bool above = !rows.isEmpty() && rows.front().first > at;
                view_->scrollByPixels(above ? -h / 2 : h / 2);
                continue;
            }
            // QRect::bottom() is the last pixel inside, hence the + 1 below. In a viewport 600
            // high, a row with top 560 and height 100 has bottom 659 and scrolls by 659 - 600 + 1
            // = 60, so that it ends on pixel 599.
            if (r.top() < 0 || r.height() > h) view_->scrollByPixels(r.top());
            else if (r.bottom() >= h) view_->scrollByPixels(r.bottom() - h + 1);
            return;
        }
    }

    // Finds the last row whose top edge is in view, so a row cut off at the top is passed over. If
    // there is none, as when one tall row fills the viewport, the last realised row stands in; the
    // result is empty only with no realised rows.
    QString lastVisibleRow() const
    {
        const auto rows = view_->realisedRowsByIndex();
        const QRect port = view_->viewport()->rect();
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            if (port.intersects(it->second) && it->second.top() >= 0) return msgRowKeyId(view_->rows().messages.at(it->first));
        return rows.isEmpty() ? QString() : msgRowKeyId(view_->rows().messages.at(rows.back().first));
    }

    void announce()
    {
        key_ = current();
        place();
        if (key_.isEmpty()) return;
        auto* list = dynamic_cast<TranscriptListAccessible*>(QAccessible::queryAccessibleInterface(view_->viewport()));
        if (!list) return;
        // Marks take up child positions too, so the index comes from entries() and not from the
        // message list.
        const qsizetype at = list->entries().indexOf(key_);
        if (QAccessibleInterface* row = at < 0 ? nullptr : list->child(static_cast<int>(at))) {
            QAccessibleEvent focus(row, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }

    void place()
    {
        // Called on every scroll step: the rows are looked at only while the frame is shown.
        const QRect r = framed_ && view_->hasFocus() ? view_->realisedRowGeometry().value(current()) : QRect();
        // Null covers a frame not wanted, a view without focus and a row outside the realised
        // range. In the last case a later scroll step that realises the row brings the frame back.
        if (r.isNull()) {
            hide();
            return;
        }
        setGeometry(r.adjusted(4, 0, -4, 0));
        // Siblings created in the viewport later would otherwise cover the frame.
        raise();
        show();
        update();
    }

    QPointer<TranscriptView> view_;
    // Held as a key because indexes shift when rows are inserted or removed.
    QString key_;
    bool framed_ = false;
};

// A child of the transcript's list, standing by its key for a realised row or a line before it;
// valid while the row is realised.
class TranscriptEntryAccessible : public QAccessibleInterface {
public:
    TranscriptEntryAccessible(TranscriptView* view, QString key) : view_(view), key_(std::move(key)) {}
    bool isValid() const override { return view_ && view_->realisedRowGeometry().contains(key_); }
    // A painted row has no QObject of its own.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_->viewport()) : nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // The row in viewport coordinates; null while it is not realised.
    QRect rowRect() const { return view_ ? view_->realisedRowGeometry().value(key_) : QRect(); }
    // Read-only, and offscreen unless the row meets the viewport.
    QAccessible::State readOnlyState() const
    {
        QAccessible::State s;
        s.readOnly = true;
        if (!view_ || !view_->viewport()->rect().intersects(rowRect())) s.offscreen = true;
        return s;
    }

    // Qt clears this pointer when the view is destroyed; assistive technology may still ask this
    // object then, so the methods test it first.
    QPointer<TranscriptView> view_;
    QString key_;
};

// A read-only line standing before its row: the date pill or the "Unread messages" divider.
class TranscriptMarkAccessible : public TranscriptEntryAccessible {
public:
    TranscriptMarkAccessible(TranscriptView* view, QString key, bool divider) : TranscriptEntryAccessible(view, std::move(key)), divider_(divider) {}
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return divider_ ? QAccessible::Separator : QAccessible::StaticText; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !view_) return QString();
        if (divider_) return appL10n().chatUnreadEntryDivider();
        const qsizetype at = view_->indexOfKey(key_);
        return at < 0 ? QString() : formatMessageTimestamp(view_->rows().messages.at(at).emittedAt);
    }
    QRect rect() const override
    {
        // The mark reports the top strip of its row's rectangle, at most 36 pixels high: a row 120
        // high gives 36, one 20 high gives 20. A divider and a date pill of the same row report
        // the same strip.
        const QRect r = rowRect();
        return r.isNull() ? QRect() : QRect(view_->viewport()->mapToGlobal(r.topLeft()), QSize(r.width(), std::min(r.height(), 36)));
    }
    QAccessible::State state() const override { return readOnlyState(); }

private:
    bool divider_;
};

// A painted button inside a row: a code block's copy button or a reaction chip.
class TranscriptRowPartAccessible : public AccessiblePressablePart {
public:
    enum class Kind { codeCopy, reaction };
    TranscriptRowPartAccessible(TranscriptView* view, QString key, Kind kind, int index, QAccessible::Id parent)
        : view_(view), key_(std::move(key)), kind_(kind), index_(index), parent_(parent)
    {
    }

    // Looks the row up on each call and returns null once it is not realised or has too few blocks
    // or chips for index_. With 2 reactions left, index 2 fails 2 < 2, so the object of a chip
    // that went away turns invalid. text(), rect() and state() go through here before using
    // index_, and the pointer must not be kept between calls.
    const TranscriptRowLayout* layout() const
    {
        const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
        if (!l) return nullptr;
        const int count = kind_ == Kind::codeCopy ? l->codeBlockCount() : l->reactionCount();
        return index_ < count ? l : nullptr;
    }
    bool isValid() const override { return layout() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Found by id, so a parent that was deleted gives null and not a dangling pointer.
    QAccessibleInterface* parent() const override { return QAccessible::accessibleInterface(parent_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Button; }

    QString text(QAccessible::Text t) const override
    {
        const TranscriptRowLayout* l = layout();
        if (!l) return QString();
        if (kind_ == Kind::codeCopy) return t == QAccessible::Name ? appL10n().chatCopyCode() : QString();
        if (t == QAccessible::Name) return l->reactionText(index_);
        // Who reacted, as the chip's tooltip names them.
        if (t == QAccessible::Description) return l->reactionTooltip(index_);
        return QString();
    }

    QRect rect() const override
    {
        const TranscriptRowLayout* l = layout();
        if (!l) return QRect();
        // The layout measures in row coordinates, so the row's top left is added to reach the
        // viewport, and that point is then mapped to the screen.
        const QRect row = view_->realisedRowGeometry().value(key_);
        const QRect r = (kind_ == Kind::codeCopy ? l->codeCopyRowRect(index_) : l->reactionRowRect(index_)).translated(row.topLeft());
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const TranscriptRowLayout* l = layout();
        if (!l) {
            s.invalid = true;
            return s;
        }
        // Only rows take the keyboard focus; the buttons are reached as their children.
        s.focusable = false;
        if (kind_ == Kind::reaction) {
            // The own reaction is on; pressing takes it back.
            s.checkable = true;
            s.checked = l->reactionIsMine(index_);
        }
        const QRect row = view_->realisedRowGeometry().value(key_);
        const QRect r = (kind_ == Kind::codeCopy ? l->codeCopyRowRect(index_) : l->reactionRowRect(index_)).translated(row.topLeft());
        // The part's own rectangle is tested, since a tall row can be in view while its button is
        // not.
        if (!view_->viewport()->rect().intersects(r)) s.offscreen = true;
        return s;
    }

protected:
    void press() override
    {
        if (kind_ == Kind::codeCopy) view_->pressCodeCopy(key_, index_);
        else view_->pressReaction(key_, index_);
    }

private:
    QPointer<TranscriptView> view_;
    QString key_;
    Kind kind_;
    int index_;
    QAccessible::Id parent_;
};

// One row as a list item, with its painted buttons as children made on demand. Their ids stay in
// parts_, so assistive technology gets the same object for the same button across queries.
class TranscriptRowAccessible : public TranscriptEntryAccessible {
public:
    using TranscriptEntryAccessible::TranscriptEntryAccessible;
    ~TranscriptRowAccessible() override
    {
        // QAccessible owns registered interfaces, so the parts are deleted through it; the lookup
        // skips those it has already removed.
        for (QAccessible::Id id : std::as_const(parts_))
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point is in screen coordinates, as are the rectangles the parts return.
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    // The code blocks' copy buttons first, then the reaction chips.
    int childCount() const override
    {
        const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
        return l ? l->codeBlockCount() + l->reactionCount() : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
        if (!l || index < 0 || index >= childCount()) return nullptr;
        const bool code = index < l->codeBlockCount();
        const TranscriptRowPartAccessible::Kind kind = code ? TranscriptRowPartAccessible::Kind::codeCopy : TranscriptRowPartAccessible::Kind::reaction;
        const int at = code ? index : index - l->codeBlockCount();
        // The lowest bit tells the kind and the rest is the index within it, so a chip keeps its
        // object when its row gains a code block. With 2 code blocks, child 3 is reaction 1 and
        // its slot is 1 | (1 << 1) = 3; after a third block it is child 4, still in slot 3.
        const int slot = (code ? 0 : 1) | (at << 1);
        if (const auto it = parts_.constFind(slot); it != parts_.constEnd())
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) return known;
        auto* part = new TranscriptRowPartAccessible(view_, key_, kind, at, QAccessible::uniqueId(const_cast<TranscriptRowAccessible*>(this)));
        parts_.insert(slot, QAccessible::registerAccessibleInterface(part));
        return part;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only parts already handed out by child() can be found. The position is rebuilt from the
        // slot: 3 has the low bit set and 3 >> 1 = 1, so with 2 code blocks the answer is 2 + 1 =
        // 3.
        for (auto it = parts_.cbegin(); it != parts_.cend(); ++it) {
            if (QAccessible::accessibleInterface(*it) != child) continue;
            const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
            if (!l) return -1;
            const int at = it.key() >> 1;
            return (it.key() & 1) ? l->codeBlockCount() + at : at;
        }
        return -1;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    // "Sender: text, time, delivery state"; own messages are "You"'s and carry their state.
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !view_) return QString();
        const TranscriptRowLayout* layout = view_->realisedLayout(key_);
        const qsizetype at = view_->indexOfKey(key_);
        if (!layout || at < 0) return QString();
        if (layout->kind() != RowKind::message) return layout->plainText();
        const Message& m = view_->rows().messages.at(at);
        // Without the test of ownUserId, a message with an empty sender would count as own while
        // the user's id is empty.
        const bool mine = !view_->rows().ownUserId.isEmpty() && m.senderId == view_->rows().ownUserId;
        const QString sender = mine ? appL10n().chatOwnSenderSemantic() : m.senderDisplayName.value_or(QString()).trimmed();
        // A blank name drops the colon as well. Another user's message reads like "Name: Hello,
        // 09:05", and an own one ends with the delivery word.
        QStringList parts{sender.isEmpty() ? layout->plainText() : sender + QStringLiteral(": ") + layout->plainText()};
        if (m.emittedAt != 0) parts << QDateTime::fromMSecsSinceEpoch(m.emittedAt).time().toString(QStringLiteral("HH:mm"));
        if (mine) parts << deliveryWord(m.localStatus);
        return parts.join(QStringLiteral(", "));
    }

    QRect rect() const override
    {
        const QRect r = rowRect();
        return r.isNull() ? QRect() : QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = readOnlyState();
        s.selectable = true;
        s.focusable = true;
        // Worked out at each query from the keyboard's row; while the view lacks the focus, no row
        // reports it.
        if (view_ && view_->hasFocus() && transcriptFocusedRow(view_) == key_) s.focused = true;
        return s;
    }

private:
    // Maps a slot to the id of its part; mutable because the const child() fills it.
    mutable QHash<int, QAccessible::Id> parts_;
};

// The transcript itself: a group named for what it holds; while a row has the keyboard focus,
// the row reports it, not the group.
class TranscriptPaneAccessible final : public QAccessibleWidget {
public:
    explicit TranscriptPaneAccessible(TranscriptView* view) : QAccessibleWidget(view, QAccessible::Grouping) {}
    QString text(QAccessible::Text t) const override
    {
        // A name set on the widget itself wins over the default one.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return appL10n().chatTranscriptSemantic();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // With two focused objects at once, a screen reader could read the group in place of the
        // row.
        if (s.focused && !transcriptFocusedRow(static_cast<TranscriptView*>(widget())).isEmpty()) s.focused = false;
        return s;
    }
    QAccessibleInterface* focusChild() const override
    {
        auto* view = static_cast<TranscriptView*>(widget());
        if (!view->hasFocus()) return QAccessibleWidget::focusChild();
        // The rows belong to the viewport's list, so the question is passed on one level down.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->viewport());
        return list ? list->focusChild() : nullptr;
    }
};

// Qt asks installed factories about objects of many kinds, so the answer is null for anything but
// a TranscriptView or its viewport. Another widget placed directly in the view fails the
// comparison with viewport().
QAccessibleInterface* transcriptAccessibleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (auto* transcript = qobject_cast<TranscriptView*>(widget)) return new TranscriptPaneAccessible(transcript);
    auto* view = qobject_cast<TranscriptView*>(widget->parentWidget());
    return view && view->viewport() == widget ? new TranscriptListAccessible(widget) : nullptr;
}

} // namespace

TranscriptListAccessible::TranscriptListAccessible(QWidget* viewport) : QAccessibleWidget(viewport, QAccessible::List) {}

// Deleting a row's interface runs its destructor, which removes the row's buttons in turn.
TranscriptListAccessible::~TranscriptListAccessible()
{
    for (QAccessible::Id id : std::as_const(children_))
        if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
}

// The factory makes this object only for a widget whose parent is the TranscriptView.
TranscriptView* TranscriptListAccessible::view() const { return qobject_cast<TranscriptView*>(widget()->parentWidget()); }

// Builds the list anew on each call, so an index holds only until rows are scrolled or changed. A
// row with key k that has both marks gives "d:k", "t:k", "k", in reading order.
QStringList TranscriptListAccessible::entries() const
{
    QStringList keys;
    TranscriptView* v = view();
    if (!v) return keys;
    for (const auto& [index, rect] : v->realisedRowsByIndex()) {
        const QString key = msgRowKeyId(v->rows().messages.at(index));
        const TranscriptRowLayout* layout = v->realisedLayout(key);
        // Rows without anything to read (an empty injected line) are left out.
        if (rect.height() <= 0 || !layout || layout->plainText().isEmpty()) continue;
        if (v->unreadDividerRow() == key) keys << QStringLiteral("d:") + key;
        if (layout->kind() == RowKind::message && rowCommon(v->rows().messages, index, v->rows().ownUserId).showTime) keys << QStringLiteral("t:") + key;
        keys << key;
    }
    return keys;
}

int TranscriptListAccessible::childCount() const { return static_cast<int>(entries().size()); }

QAccessibleInterface* TranscriptListAccessible::child(int index) const
{
    const QStringList keys = entries();
    return index < 0 || index >= keys.size() ? nullptr : childFor(keys.at(index));
}

// Interfaces are cached by entry and not by index, so a row keeps its object while the list
// scrolls. An entry stays in children_ when its row leaves the realised range; its object is then
// invalid, and valid again if the row returns.
QAccessibleInterface* TranscriptListAccessible::childFor(const QString& entry) const
{
    if (const auto it = children_.constFind(entry); it != children_.constEnd())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) return known;
    QAccessibleInterface* made = nullptr;
    // The prefix alone tells a mark from a row, and mid(2) takes it off to give the key of the row
    // the mark stands before.
    if (entry.startsWith(QStringLiteral("d:")) || entry.startsWith(QStringLiteral("t:")))
        made = new TranscriptMarkAccessible(view(), entry.mid(2), entry.startsWith(QLatin1Char('d')));
    else
        made = new TranscriptRowAccessible(view(), entry);
    children_.insert(entry, QAccessible::registerAccessibleInterface(made));
    return made;
}

int TranscriptListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // Searches the objects already made, then takes the position from the current entries, which
    // is -1 for a row no longer realised.
    for (auto it = children_.cbegin(); it != children_.cend(); ++it)
        if (QAccessible::accessibleInterface(*it) == child) return static_cast<int>(entries().indexOf(it.key()));
    return -1;
}

QAccessibleInterface* TranscriptListAccessible::childAt(int x, int y) const
{
    // Marks are passed over because their strip lies within their row's rectangle; a point there
    // is answered with the row.
    for (const QString& entry : entries())
        if (QAccessibleInterface* c = childFor(entry); c->role() == QAccessible::ListItem && c->rect().contains(x, y)) return c;
    return nullptr;
}

QAccessibleInterface* TranscriptListAccessible::focusChild() const
{
    TranscriptView* v = view();
    // Asking before v is tested works because a null view gives an empty key.
    const QString key = transcriptFocusedRow(v);
    if (!v || !v->hasFocus() || key.isEmpty()) return nullptr;
    // The focused row may have been scrolled out of the realised range and then has no child to
    // return.
    return entries().contains(key) ? childFor(key) : nullptr;
}

// The static initialiser runs once per process, while the keyboard object is per view. The check
// with of() keeps a repeated call from adding a second one that would handle each key again; the
// viewport owns the new object.
void installTranscriptAccessibility(TranscriptView* view)
{
    static const bool installed = [] {
        QAccessible::installFactory(transcriptAccessibleFactory);
        return true;
    }();
    (void)installed;
    if (view && !TranscriptKeyboard::of(view)) new TranscriptKeyboard(view);
}

// Tells which row, not whether the view has the focus, so callers test hasFocus() themselves. The
// result is also empty for a null view or one without a keyboard object.
QString transcriptFocusedRow(const TranscriptView* view)
{
    const TranscriptKeyboard* keyboard = TranscriptKeyboard::of(view);
    return keyboard ? keyboard->current() : QString();
}
