/*
 * Draws a moment's comments as clickable lines and runs the composer beneath them, from opening it
 * to posting. A new moment, a change of session or a loaded author name leads to rebuildRows,
 * which refills existing rows before creating or dropping any and then renews its name watches.
 * Composer actions change a few state fields and then call syncComposer, which carries that state
 * to the widgets, so a change to those fields without that call leaves the screen stale. Posting,
 * deleting and picking an emoji run as coroutines that can outlive the section, so they hold it
 * through a QPointer and test it before use.
 */
#include "app/features/moments/presentation/comments_section_desktop.h"

#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/desktop_refresh.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/emoji_picker.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/ime_enter_guard.h"
#include "app/core/widgets/shared/input_focus_fill.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTimer>

namespace {

// A round or square named control painted from a text glyph; a click never takes the focus, so
// pressing it leaves the input focused, while Tab reaches it and Space presses it.
class GlyphButton : public QAbstractButton {
public:
    GlyphButton(QString glyph, int side, bool round, const QString& name, QWidget* parent)
        : QAbstractButton(parent), glyph_(std::move(glyph)), round_(round)
    {
        setFixedSize(side, side);
        setAccessibleName(name);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    void setGlyph(QString glyph)
    {
        glyph_ = std::move(glyph);
        update();
    }
    // Both colours are asked for at paint time, so a theme change or new composer state shows at
    // the next repaint. Without fill only the glyph is drawn, and without ink it takes the
    // palette's WindowText.
    std::function<QColor()> fill;
    std::function<QColor()> ink;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (fill) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill());
            if (round_) p.drawEllipse(rect());
            else p.drawRoundedRect(rect(), 8, 8);
        }
        if (hasFocus()) {
            p.setPen(QPen(AppPaletteContext::palette(this).accent(), 1.5));
            p.setBrush(Qt::NoBrush);
            // The ring is inset by one pixel because a 1.5 pen reaches 0.75 to either side of its
            // path. On the widget's edge its outer half would be clipped.
            const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
            if (round_) p.drawEllipse(ring);
            else p.drawRoundedRect(ring, 8, 8);
        }
        QFont f = font();
        // The glyph scales with the button: a side of 32 gives 16 pixels, a side of 16 gives 8.
        f.setPixelSize(height() / 2);
        p.setFont(f);
        p.setPen(ink ? ink() : palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, glyph_);
    }

private:
    QString glyph_;
    bool round_;
};

// One comment: the author (accent), " replied to " and the answered author, ": " and the text,
// wrapped at word boundaries. Painted from one text layout: a rich-text label parsed its markup
// and laid its text out several times over for every card that scrolled into view.
class CommentRow : public QWidget {
public:
    // A run of the line drawn in the accent colour.
    struct Accent {
        // Positions count QString units (UTF-16), the same units QTextLayout uses for its format
        // ranges.
        int start;
        int length;
        bool operator==(const Accent&) const = default;
    };
    CommentRow(QString text, QList<Accent> accents, std::function<void()> onTap, std::function<void(QPoint)> onSecondary, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), accents_(std::move(accents)), onTap_(std::move(onTap)), onSecondary_(std::move(onSecondary))
    {
        setObjectName(QStringLiteral("moment-comment-row"));
        // Read as the line of text it is; a tap on it answers the comment.
        // Tab reaches it and Space or Enter answers it, as a tap does.
        makeAccessibleControl(this, {.role = QAccessible::StaticText, .name = text_, .press = [this] { if (onTap_) onTap_(); }});
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFont(AppTextStyles::bodyMedium().font());
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Without this flag a layout would not ask heightForWidth, and a wrapped comment would get
        // the height of a single line.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Another line in the same row: rows are kept from one rebuild to the next.
    void reset(QString text, QList<Accent> accents, std::function<void()> onTap, std::function<void(QPoint)> onSecondary)
    {
        // The callbacks are replaced even when the line looks the same, since the row may now
        // stand for another comment with equal text.
        onTap_ = std::move(onTap);
        onSecondary_ = std::move(onSecondary);
        if (text == text_ && accents == accents_) return update();
        accents_ = std::move(accents);
        laidOutWidth_ = -1;
        // With equal text only the accent ranges differ, so the layout is redone but the measured
        // natural width and the geometry still hold.
        if (text == text_) return update();
        text_ = std::move(text);
        setAccessibleName(text_);
        laidOutWidth_ = -1;
        naturalWidth_ = -1;
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    // layOut works on the inner width: a row 300 wide lays its text out at 284, and two lines of
    // 20 without leading give 40 + 8 = 48.
    int heightForWidth(int width) const override { return layOut(width - 2 * kPadH) + 2 * kPadV; }
    QSize sizeHint() const override
    {
        // Asked for at every layout pass; measuring the line is shaping it. At its own width the
        // line is one line tall: laying it out there too would shape it once more for a height
        // no layout uses (they place the row by heightForWidth).
        if (naturalWidth_ < 0) naturalWidth_ = QFontMetrics(font()).horizontalAdvance(text_) + 2 * kPadH + 1;
        return {naturalWidth_, QFontMetrics(font()).lineSpacing() + 2 * kPadV};
    }
    // The minimum width is the padding alone, so a narrow card can shrink the row below its text
    // and make it wrap.
    QSize minimumSizeHint() const override { return {2 * kPadH, QFontMetrics(font()).lineSpacing() + 2 * kPadV}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            p.setPen(hasFocus() ? QPen(palette.accent(), 1.5) : QPen(Qt::NoPen));
            p.setBrush(underMouse() ? palette.tintSubtle() : QColor(Qt::transparent));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        // Usually answered from the cache that heightForWidth filled. It lays out again if the row
        // got another width than the one last measured or the accent colour changed.
        layOut(width() - 2 * kPadH);
        p.setPen(this->palette().color(QPalette::WindowText));
        layout_.draw(&p, QPointF(kPadH, kPadV));
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            laidOutWidth_ = -1;
            update();
        }
        if (event->type() == QEvent::FontChange) {
            // A new font changes both the wrapping and the natural width, so both caches go and
            // the parent layout is told. A palette change leaves the sizes alone.
            laidOutWidth_ = -1;
            naturalWidth_ = -1;
            updateGeometry();
        }
        QWidget::changeEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // The secondary press acts at once, on press. Without a handler, which means the user may
        // not delete this comment, the event is ignored so that it travels on to the parent.
        if (event->button() == Qt::RightButton && onSecondary_) {
            onSecondary_(event->globalPosition().toPoint());
            event->accept();
            return;
        }
        if (event->button() == Qt::RightButton) {
            event->ignore(); // the card's menu
            return;
        }
        // Accepting the press makes this row receive the matching release. QWidget's default would
        // ignore it and pass the press to the parent.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release inside the row, so pressing and dragging off it cancels.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    }
    bool event(QEvent* e) override
    {
        // paintEvent reads underMouse and hasFocus for the tint and the ring, so these four events
        // have to cause a repaint.
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave || e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        return QWidget::event(e);
    }

private:
    static constexpr int kPadH = 8;
    static constexpr int kPadV = 4;
    // Lays the text out at that width (once per width and accent colour) and gives its height.
    // The accents are formats of the layout, so a paint draws the line once: drawn as ranges
    // over it, each line was drawn again under a clip and shaped again.
    int layOut(int width) const
    {
        // The clamp to at least 1 also keeps -1 free as the mark for "not laid out": no requested
        // width can equal it.
        width = std::max(1, width);
        const QColor accent = AppPaletteContext::palette(this).accent();
        // The key holds only width and accent. Whatever else shapes the result (text, accent
        // ranges, font) must set laidOutWidth_ to -1 when it changes, or the old layout is drawn.
        if (width == laidOutWidth_ && accent == laidOutAccent_) return laidOutHeight_;
        layout_.setText(text_);
        layout_.setFont(font());
        QList<QTextLayout::FormatRange> ranges;
        for (const Accent& a : accents_) {
            QTextLayout::FormatRange range{a.start, a.length, {}};
            range.format.setForeground(accent);
            ranges << range;
        }
        layout_.setFormats(ranges);
        laidOutAccent_ = accent;
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout_.setTextOption(option);
        // QTextLayout leaves stacking to its caller: each line is placed at the sum of the heights
        // and leadings before it.
        const qreal leading = QFontMetricsF(font()).leading();
        qreal y = 0;
        layout_.beginLayout();
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height() + leading;
        }
        layout_.endLayout();
        laidOutWidth_ = width;
        // Rounded up, so a fractional last line is not cut off: 40.3 becomes 41.
        laidOutHeight_ = static_cast<int>(std::ceil(y));
        return laidOutHeight_;
    }

    QString text_;
    QList<Accent> accents_;
    std::function<void()> onTap_;
    std::function<void(QPoint)> onSecondary_;
    // The layout and its measurements are a cache filled from const methods such as
    // heightForWidth, hence mutable. They follow from the text, accents, font, width and palette
    // and can be dropped at any time.
    mutable QTextLayout layout_;
    mutable int laidOutWidth_ = -1;
    mutable int laidOutHeight_ = 0;
    mutable QColor laidOutAccent_;
    mutable int naturalWidth_ = -1;
};

class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppPaletteContext::palette(this).divider()); }
};

// Runs of white space (new lines too) read as one space, as the row always showed them.
QString collapsed(const QString& text)
{
    // The expression is built once and shared by all calls. "a\n\n b" becomes "a b"; white space
    // at either end shrinks to one space but is not removed.
    static const QRegularExpression runs(QStringLiteral("\\s+"));
    return QString(text).replace(runs, QStringLiteral(" "));
}

// The outer height for that many lines: with a line spacing of 20 and a document margin of 4, one
// line gives 20 + 8 + 8 = 36 and four give 96.
int inputHeight(const QPlainTextEdit* input, int lines)
{
    const int margin = static_cast<int>(input->document()->documentMargin());
    return lines * input->fontMetrics().lineSpacing() + 2 * margin + 8;
}

} // namespace

CommentsSectionDesktop::CommentsSectionDesktop(ProviderContainer& scope, MomentItem moment, QWidget* parent)
    : QWidget(parent), scope_(scope), moment_(std::move(moment))
{
    setObjectName(QStringLiteral("moment-comments"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 12, 0, 0);
    column_->setSpacing(0);
    divider_ = new Hairline(this);
    column_->addWidget(divider_);
    column_->addSpacing(12);
    rowsBox_ = new QVBoxLayout();
    rowsBox_->setSpacing(0);
    column_->addLayout(rowsBox_);

    // This subscription has to be the first in subs_: rebuildRows cuts the list back to one entry
    // when the authors change and counts on that one being the session's. A change of user
    // rebuilds the rows because it decides who gets the delete menu.
    subs_.push_back(scope_.listen(momentsSessionUserIdProvider, [this](const std::optional<QString>&) { rebuildRows(); }));
    rebuildRows();
    syncComposer();
}

// Most cards never open their composer: it is built on first use.
void CommentsSectionDesktop::ensureComposer()
{
    // Callers may call this freely; later calls do nothing. Code that uses the composer's widgets
    // must either call it first or test for null, as syncComposer and closeComposer do.
    if (composer_) return;
    const AppLocalizations& l = appL10n();
    composer_ = new QWidget(this);
    auto* composerColumn = new QVBoxLayout(composer_);
    composerColumn->setContentsMargins(0, 0, 0, 0);
    composerColumn->setSpacing(8);
    chip_ = new QWidget(composer_);
    chip_->setObjectName(QStringLiteral("moment-reply-chip"));
    chip_->setAttribute(Qt::WA_StyledBackground);
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        chip_->setStyleSheet(QStringLiteral("#moment-reply-chip { background: %1; border: 1px solid %2; border-radius: 11px; }")
                                 .arg(p.surface().name(QColor::HexArgb), p.border().name(QColor::HexArgb)));
    }
    auto* chipRow = new QHBoxLayout(chip_);
    chipRow->setContentsMargins(10, 2, 6, 2);
    chipRow->setSpacing(4);
    chipText_ = new QLabel(chip_);
    chipText_->setFont(AppTextStyles::bodySmall().font());
    chipRow->addWidget(chipText_);
    auto* chipClose = new GlyphButton(QStringLiteral("✕"), 16, true, l.momentsReplyCancel(), chip_);
    chipClose->setObjectName(QStringLiteral("moment-reply-chip-close"));
    chipClose->ink = [chipClose] { return AppPaletteContext::palette(chipClose).textTertiary(); };
    connect(chipClose, &QAbstractButton::clicked, this, [this] { clearReplyTarget(); });
    chipClose_ = chipClose;
    chipRow->addWidget(chipClose);
    auto* chipLine = new QHBoxLayout();
    chipLine->addWidget(chip_);
    chipLine->addStretch(1);
    composerColumn->addLayout(chipLine);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    auto* emoji = new GlyphButton(QStringLiteral("☺"), 32, false, l.momentsCommentEmoji(), composer_);
    emoji->setObjectName(QStringLiteral("moment-comment-emoji"));
    emoji->setToolTip(l.momentsCommentEmoji());
    // Evaluated at each paint: accent while the picker is open, otherwise brighter under the
    // mouse. syncComposer requests the repaint when emojiOpen_ changes.
    emoji->ink = [this, emoji] {
        const AppPalette& p = AppPaletteContext::palette(emoji);
        return emojiOpen_ ? p.accent() : emoji->underMouse() ? p.textPrimary() : p.textSecondary();
    };
    connect(emoji, &QAbstractButton::clicked, this, [this, emoji] { openEmojiPicker(emoji->mapToGlobal(emoji->rect().bottomLeft())); });
    emojiButton_ = emoji;
    // Bottom alignment keeps the buttons beside the last line as the input grows from one line to
    // four.
    row->addWidget(emoji, 0, Qt::AlignBottom);
    row->addSpacing(4);
    input_ = new QPlainTextEdit(composer_);
    input_->setObjectName(QStringLiteral("moment-comment-input"));
    input_->setFrameShape(QFrame::NoFrame);
    input_->setPlaceholderText(l.momentsCommentHintDesktop(QStringLiteral("Ctrl")));
    input_->setAccessibleName(input_->placeholderText());
    input_->setFont(AppTextStyles::bodyMedium().font());
    // Tab moves on to the send button instead of typing a tab character into the comment.
    input_->setTabChangesFocus(true);
    input_->viewport()->setAutoFillBackground(false);
    input_->setAttribute(Qt::WA_TranslucentBackground);
    // The fill around it draws the field; the app-wide field padding and border would push the
    // text below the fixed height.
    input_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
    // Escape, Ctrl+Enter, the input method's state and the loss of focus are all handled in
    // eventFilter, which sees the input's events before the input does.
    input_->installEventFilter(this);
    // QPlainTextEdit's document reports its height in lines rather than pixels, wrapped lines
    // included, so it can be clamped directly: 7 lines are held at 4. The sync afterwards repaints
    // the send button, whose fill depends on whether there is text.
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        // 1 to 4 lines, then it scrolls.
        const int lines = std::clamp(static_cast<int>(input_->document()->size().height()), 1, 4);
        input_->setFixedHeight(inputHeight(input_, lines));
        syncComposer();
    });
    input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input_->setFixedHeight(inputHeight(input_, 1));
    row->addWidget(new InputFocusFill(input_, {.borderRadius = 12, .padding = {12, 4, 12, 4}}, composer_), 1);
    row->addSpacing(8);
    auto* sendButton = new GlyphButton(QStringLiteral("↑"), 32, true, l.chatSend(), composer_);
    sendButton->setObjectName(QStringLiteral("moment-comment-send"));
    // Faded to 30 percent while a comment is on its way or the input holds nothing but white
    // space, the same two cases in which send returns without acting.
    sendButton->fill = [this, sendButton] {
        QColor c = AppPaletteContext::palette(sendButton).accent();
        if (sending_ || input_->toPlainText().trimmed().isEmpty()) c.setAlphaF(0.3);
        return c;
    };
    sendButton->ink = [sendButton] { return AppPaletteContext::palette(sendButton).onAccent(); };
    connect(sendButton, &QAbstractButton::clicked, this, [this] { send(); });
    sendButton_ = sendButton;
    row->addWidget(sendButton, 0, Qt::AlignBottom);
    composerColumn->addLayout(row);
    // Hidden explicitly, so that building the composer through an accessor such as input() does
    // not show it. syncComposer reveals it once open_ is set.
    composer_->hide();
    column_->addWidget(composer_);
}

QPlainTextEdit* CommentsSectionDesktop::input()
{
    ensureComposer();
    return input_;
}

QWidget* CommentsSectionDesktop::sendButton()
{
    ensureComposer();
    return sendButton_;
}

QWidget* CommentsSectionDesktop::emojiButton()
{
    ensureComposer();
    return emojiButton_;
}

CommentsSectionDesktop::~CommentsSectionDesktop()
{
    *alive_ = false;
}

void CommentsSectionDesktop::rebind(MomentItem moment)
{
    if (moment.id == moment_.id) return setMoment(std::move(moment));
    // Only an idle section is bound anew; what it had begun belongs to the moment it showed.
    closeComposer();
    // closeComposer has cleared the draft and the reply target. These two flags are not part of
    // closing and are reset here, so that the new moment does not inherit an open picker or a
    // half-typed input method text.
    emojiOpen_ = false;
    composing_ = false;
    moment_ = std::move(moment);
    rebuildRows();
    syncComposer();
}

void CommentsSectionDesktop::setMoment(MomentItem moment)
{
    // An equal moment costs no rebuild. A changed one leaves the composer's draft and reply target
    // as they were, so comments may arrive while the user types.
    if (moment == moment_) return;
    moment_ = std::move(moment);
    rebuildRows();
    syncComposer();
}

QString CommentsSectionDesktop::nameOf(const QString& userId) const
{
    // A single read that may give an empty name while the profile is unknown. Following later
    // changes is the work of the watches set up in rebuildRows.
    return scope_.read(profileDisplayProvider(userId)).name;
}

bool CommentsSectionDesktop::mayDelete(const CommentItem& comment) const
{
    const std::optional<QString> me = scope_.read(momentsSessionUserIdProvider);
    // The comment's own author may delete it, and the moment's author may delete any comment under
    // it. Without a session, or with an empty user id, nobody may; the empty test also stops such
    // an id from matching an empty author id.
    return me && !me->isEmpty() && (*me == comment.authorId || *me == moment_.authorId);
}

void CommentsSectionDesktop::rebuildRows()
{
    // The rows there are take the new lines; only a surplus goes, or a lack is made up.
    const QList<QWidget*> kept = rows_;
    rows_.clear();
    const AppLocalizations& l = appL10n();
    QSet<QString> watched;
    for (const CommentItem& comment : moment_.comments) {
        const QString name = nameOf(comment.authorId);
        // Until the name is known the id stands in for it, so the row is never without an author.
        const QString shown = name.isEmpty() ? comment.authorId : name;
        QString line = collapsed(shown);
        QList<CommentRow::Accent> accents{{0, static_cast<int>(line.size())}};
        if (comment.replyToAuthorId && !comment.replyToAuthorId->isEmpty()) {
            const QString answered = collapsed(nameOf(*comment.replyToAuthorId));
            // An answered author without a name leaves out the whole "replied to" part, but the id
            // is still watched below, so the part appears when the name loads.
            if (!answered.isEmpty()) {
                line += l.momentsReplyConnector();
                // The start is taken after the connector was added. With "Ann", the 12 characters
                // of " replied to " and "Bob", the accents are {0, 3} and {15, 3}.
                accents.append({static_cast<int>(line.size()), static_cast<int>(answered.size())});
                line += answered;
            }
            watched.insert(*comment.replyToAuthorId);
        }
        // Colon and text are joined before collapsing, so a comment that starts with a new line
        // after ": " still shows one space.
        line += collapsed(l.momentsCommentColon() + comment.text);
        watched.insert(comment.authorId);
        std::function<void(QPoint)> onSecondary;
        if (mayDelete(comment)) onSecondary = [this, comment](QPoint at) { showDeleteMenu(comment, at); };
        // Id and name are captured by value, as the loop's comment belongs to moment_, which the
        // next setMoment replaces.
        std::function<void()> onTap = [this, id = comment.id, shown] { openComposer(id, shown); };
        if (rows_.size() < kept.size()) {
            // The cast holds because rows_ is filled only here and only with CommentRow. The
            // header keeps them as QWidget since the class is private to this code.
            auto* row = static_cast<CommentRow*>(kept.at(rows_.size()));
            row->reset(line, accents, std::move(onTap), std::move(onSecondary));
            rows_.append(row);
            continue;
        }
        auto* row = new CommentRow(line, accents, std::move(onTap), std::move(onSecondary), this);
        rowsBox_->addWidget(row);
        rows_.append(row);
    }
    // Out of the layout at once, so the section measures without them; deleted later, as a
    // row's own press may have led here.
    for (qsizetype i = rows_.size(); i < kept.size(); ++i) {
        QWidget* row = kept.at(i);
        rowsBox_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    // Names that load later rebuild the rows once; the same authors keep their watch.
    if (watched == watched_) return;
    watched_ = watched;
    // Drops the watches of the former authors and keeps the session's at index 0.
    subs_.resize(1);
    for (const QString& id : watched)
        subs_.push_back(scope_.listen(profileDisplayProvider(id), [this](const ProfileDisplay&) {
            // Deferred to the event loop because a rebuild can cut subs_ back, which would destroy
            // the very subscription whose callback is running. With this as context, the timer
            // does nothing once the section is gone.
            QTimer::singleShot(0, this, [this] { rebuildRows(); });
        }));
}

void CommentsSectionDesktop::syncComposer()
{
    const bool any = !moment_.comments.isEmpty();
    // Only a change: showing a section that is not hidden lays its rows out at once, and while
    // the card is still being built that is at a width the card never has.
    const bool hidden = testAttribute(Qt::WA_WState_ExplicitShowHide) && testAttribute(Qt::WA_WState_Hidden);
    // The section should show if it has comments or an open composer. A call is made when that
    // wish equals hidden: wanted but hidden shows it, unwanted and not hidden hides it. A fresh
    // child widget counts as not hidden here, since nobody hid it explicitly.
    if ((any || open_) == hidden) setVisible(any || open_);
    if (!composer_) return;
    composer_->setVisible(open_);
    chip_->setVisible(open_ && replyToName_.has_value());
    chipText_->setText(replyToName_ ? appL10n().momentsReplyTo(*replyToName_) : QString());
    sendButton_->setEnabled(!sending_);
    static_cast<GlyphButton*>(sendButton_)->setGlyph(sending_ ? QStringLiteral("…") : QStringLiteral("↑"));
    sendButton_->update();
    emojiButton_->update();
}

QList<QWidget*> CommentsSectionDesktop::tabStops() const
{
    QList<QWidget*> stops = rows_;
    // Before the composer is built its pointers are null, so the list then holds the rows alone.
    if (composer_) stops << chipClose_ << emojiButton_ << input_ << sendButton_;
    return stops;
}

QString CommentsSectionDesktop::replyChipText() const
{
    return replyToName_ && chipText_ ? chipText_->text() : QString();
}

void CommentsSectionDesktop::openComposer(std::optional<QString> replyToId, std::optional<QString> replyToName)
{
    ensureComposer();
    open_ = true;
    replyToId_ = std::move(replyToId);
    replyToName_ = std::move(replyToName);
    // The composer is made visible before it is given the focus, as a hidden input cannot take it.
    // Text already typed stays, so tapping another comment only changes whom the draft answers.
    syncComposer();
    input_->setFocus(Qt::OtherFocusReason);
}

void CommentsSectionDesktop::closeComposer()
{
    // Cleared first, so that the focus loss caused by hiding the input finds the composer closed
    // and does nothing more in onFocusLost.
    open_ = false;
    replyToId_.reset();
    replyToName_.reset();
    syncComposer();
    // The composer may never have been built, as when rebind closes a section nobody commented in.
    if (!input_) return;
    input_->clear();
    input_->clearFocus();
}

void CommentsSectionDesktop::clearReplyTarget()
{
    replyToId_.reset();
    replyToName_.reset();
    syncComposer();
    input_->setFocus(Qt::OtherFocusReason);
}

void CommentsSectionDesktop::send()
{
    if (!input_) return;
    const QString text = input_->toPlainText().trimmed();
    if (text.isEmpty() || sending_) return;
    // Set before the coroutine starts, so a second click or Ctrl+Enter during the request returns
    // at the check above.
    sending_ = true;
    syncComposer();
    // Everything the coroutine needs comes in as parameters, which are copied into its frame.
    // Captures would live in the lambda object, which is gone when send returns, while the
    // coroutine may still be waiting.
    auto run = [](QPointer<CommentsSectionDesktop> self, std::shared_ptr<MomentFeedNotifier> feed, QString momentId, QString text,
                  std::optional<QString> replyTo) -> Task<void> {
        const MomentCommentResult result = co_await feed->addComment(momentId, text, replyTo);
        if (!self) co_return;
        self->sending_ = false;
        self->syncComposer();
        // On failure the composer stays open with text and reply target intact for another try;
        // only a stored comment closes and empties it.
        if (!result.comment) {
            showAppSnack(self, result.msg.value_or(appL10n().momentsCommentFailed()), AppSnackType::error);
            co_return;
        }
        self->closeComposer();
    };
    fireAndForget("moments.comment", run(this, scope_.read(momentFeedProvider.notifier), moment_.id, text, replyToId_));
}

void CommentsSectionDesktop::showDeleteMenu(const CommentItem& comment, QPoint at)
{
    QPointer<CommentsSectionDesktop> self(this);
    auto feed = scope_.read(momentFeedProvider.notifier);
    // The ids are copied before the menu opens. The comment passed in lives in the row's own
    // callback, which a rebuild may replace while the menu is still up.
    const QString momentId = moment_.id;
    const QString commentId = comment.id;
    ContextMenuItem remove{.label = appL10n().momentsDeleteComment(), .destructive = true};
    remove.onTap = [self, feed, momentId, commentId] {
        auto run = [](QPointer<CommentsSectionDesktop> self, std::shared_ptr<MomentFeedNotifier> feed, QString momentId,
                      QString commentId) -> Task<void> {
            const MomentDeleteResult result = co_await feed->deleteComment(momentId, commentId);
            // The deletion goes on even if the section is destroyed meanwhile; only the error
            // message needs it. On success nothing is removed here: the row goes when setMoment
            // brings a list without the comment.
            if (self && !result.ok) showAppSnack(self, result.msg.value_or(appL10n().commonDeleteFailed()), AppSnackType::error);
        };
        fireAndForget("moments.comment.delete", run(self, feed, momentId, commentId));
    };
    fireAndForget("moments.comment.menu", showDesktopContextMenu(this, at, {remove}));
}

void CommentsSectionDesktop::openEmojiPicker(QPoint at)
{
    // Raised before the picker can take the focus, so the deferred check in onFocusLost does not
    // close an empty composer under it. It is lowered once the awaited picker has finished.
    emojiOpen_ = true;
    syncComposer();
    auto run = [](QPointer<CommentsSectionDesktop> self, QPoint at) -> Task<void> {
        auto insert = [self](QString glyph) {
            if (!self) return;
            insertGlyphAtCursor(self->input_, glyph);
        };
        co_await showDesktopEmojiPicker(self, at, insert);
        if (!self) co_return;
        self->input_->setFocus(Qt::OtherFocusReason);
        self->emojiOpen_ = false;
        self->syncComposer();
    };
    fireAndForget("moments.emoji", run(this, at));
}

void CommentsSectionDesktop::onFocusLost()
{
    // Decided once the focus has settled: a click on the send button or the picker keeps it open.
    QTimer::singleShot(0, this, [this] {
        // A composer with a draft stays open without the focus; one holding nothing or only white
        // space closes.
        if (input_->hasFocus() || emojiOpen_ || !open_) return;
        if (input_->toPlainText().trimmed().isEmpty()) closeComposer();
    });
}

bool CommentsSectionDesktop::eventFilter(QObject* watched, QEvent* event)
{
    if (input_ && watched == input_) {
        switch (event->type()) {
        case QEvent::InputMethod: {
            auto* ime = static_cast<QInputMethodEvent*>(event);
            // A non-empty preedit string means the input method is still composing. The Enter
            // check below uses this to tell an Enter that commits a candidate from one meant to
            // send.
            composing_ = !ime->preeditString().isEmpty();
            break;
        }
        case QEvent::FocusOut:
            onFocusLost();
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                closeComposer();
                return true;
            }
            if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) break;
            if (isImeCommitEnter(*key, composing_)) break;
            // Plain Enter goes through to the input and starts a new line. Qt reports the Command
            // key on macOS as ControlModifier and Control as MetaModifier, so either sends there.
            if (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) break;
            send();
            // Returning true keeps the key from the input, which would otherwise handle it as
            // well.
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
