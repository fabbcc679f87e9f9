/*
 * Builds the popup lists from which a composer picks a member to mention or a slash command. Both
 * overlays listen to their providers and, on a change or a new query, build fresh rows and hand
 * them to the shared list's setRows. Beside the rows each keeps its entries in the same order, so
 * that pickHighlighted can turn the list's highlight index into a pick; a click goes through the
 * row's own onTap, and both routes end in onPick. The highlight outlives a rebuild only while the
 * signature, joined from the row ids or names, stays the same.
 */
#include "app/features/chat/presentation/writing_aids/composer_pickers.h"

#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/logic/writing_aids/mention_pins.h"
#include "app/features/chat/logic/writing_aids/picker_rules.h"
#include "app/l10n/app_localizations.h"

#include <QEasingCurve>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVBoxLayout>

ComposerPickerRow::ComposerPickerRow(QWidget* leading, QString title, QString subtitle, bool pinned, int height, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), pinned_(pinned)
{
    setObjectName(QStringLiteral("picker-row"));
    setFixedHeight(height);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    // Without a leading widget the texts start at the left margin. Otherwise the layout makes it a
    // child of the row, which then deletes it.
    if (leading) row->addWidget(leading);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    const AppPalette& palette = AppPaletteContext::palette(this);
    // QLabel does not shorten its text, so it is cut to 200 px here, once; a later resize does not
    // cut it anew.
    auto* name = new QLabel(fontMetrics().elidedText(title_, Qt::ElideRight, 200), this);
    name->setFont(AppTextStyles::bodyMedium().font());
    name->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textPrimary().name()));
    texts->addWidget(name);
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(fontMetrics().elidedText(subtitle, Qt::ElideRight, 200), this);
        sub->setFont(AppTextStyles::labelSmall().font());
        sub->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
        texts->addWidget(sub);
    }
    // The stretch gives the texts the spare width and so pushes the pin to the right edge.
    row->addLayout(texts, 1);
    if (pinned_) {
        auto* pin = new QLabel(QString::fromUtf8("📌"), this);
        pin->setObjectName(QStringLiteral("picker-row-pin"));
        row->addWidget(pin);
    }
}

void ComposerPickerRow::setHighlighted(bool on)
{
    // The list sets this on its rows after every move, so unchanged rows leave early and skip a
    // repaint.
    if (highlighted_ == on) return;
    highlighted_ = on;
    update();
}

void ComposerPickerRow::paintEvent(QPaintEvent*)
{
    if (!highlighted_ && !hovered_) return;
    QPainter p(this);
    const AppPalette& palette = AppPaletteContext::palette(this);
    // The highlight wins over hovering when a row has both.
    p.fillRect(rect(), highlighted_ ? palette.selectedControl() : palette.tintSubtle());
}

void ComposerPickerRow::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void ComposerPickerRow::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

void ComposerPickerRow::mouseReleaseEvent(QMouseEvent* e)
{
    // Acts on release. A right click without a menu handler does nothing, as the second branch
    // asks for the left button.
    if (e->button() == Qt::RightButton && onRowMenu) onRowMenu(e->globalPosition().toPoint());
    else if (e->button() == Qt::LeftButton && onTap) onTap();
}

// pitch is the distance from one row's top to the next, divider included; the list height and the
// scroll target are both reckoned from it.
ComposerPickerList::ComposerPickerList(int pitch, QWidget* parent) : QScrollArea(parent), pitch_(pitch)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Leaves the keyboard focus in the field being typed in while the list is clicked or scrolled.
    setFocusPolicy(Qt::NoFocus);
    body_ = new QWidget(this);
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    setWidget(body_);
    // Drives the scroll bar's value property; one animation object is reused for every scroll.
    scroll_ = new QPropertyAnimation(verticalScrollBar(), "value", this);
    scroll_->setDuration(kPickerScrollMs);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);
    setMaximumHeight(kPickerCardMaxHeight);
}

// Takes over the rows and emptyView: both become children of the body or, for an emptyView that is
// not needed, are deleted. Callers must not keep pointers to earlier rows.
void ComposerPickerList::setRows(std::vector<ComposerPickerRow*> rows, const QString& signature, QWidget* emptyView)
{
    while (QLayoutItem* item = column_->takeAt(0)) {
        // Deferred because a row's own click handler may be what led to this rebuild, and the row
        // must outlive that call. The layout item is not a QObject and is deleted directly.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    rows_ = std::move(rows);
    // With other rows, or the same ones in another order, the old index would point at something
    // else, so it is dropped. When only a name or picture has changed the signature is equal and
    // the highlight stays.
    if (signature != signature_) {
        signature_ = signature;
        highlight_ = -1;
    }
    const AppPalette& palette = AppPaletteContext::palette(this);
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->setParent(body_);
        column_->addWidget(rows_[i]);
        // The divider fills the gap between row height and pitch: a 40 px row at a pitch of 41
        // would get 1 px. Command rows are as high as their pitch and get none, and neither does
        // the last row.
        if (i + 1 < rows_.size() && pitch_ > rows_[i]->height()) {
            auto* divider = new QFrame(body_);
            divider->setFixedHeight(pitch_ - rows_[i]->height());
            divider->setStyleSheet(QStringLiteral("background: %1; margin-left: %2px;")
                                       .arg(palette.divider().name())
                                       .arg(ComposerPickerRow::leadingInset(pitch_ == kMemberRowPitch)));
            column_->addWidget(divider);
        }
    }
    if (rows_.empty() && emptyView) {
        emptyView->setParent(body_);
        column_->addWidget(emptyView);
    } else {
        delete emptyView; // made for an empty list; unused otherwise
    }
    // emptyView is read only when there are no rows, the one case in which it was not deleted
    // above. Without rows and without a view the list shrinks to 0.
    int height = rows_.empty() ? (emptyView ? emptyView->sizeHint().height() : 0) : int(rows_.size()) * pitch_;
    setFixedHeight(std::min(height, kPickerCardMaxHeight));
    // New rows start out plain, so a highlight that was kept has to be applied to them again.
    refreshHighlight();
    // Called last, so the handler already sees the new height and rows.
    if (onRowsChanged) onRowsChanged();
}

void ComposerPickerList::moveHighlight(int delta)
{
    highlight_ = movePickerHighlight(highlight_, delta, rowCount());
    refreshHighlight();
    ensureHighlightVisible();
}

void ComposerPickerList::refreshHighlight()
{
    // An index of -1 equals no row, so it clears them all.
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setHighlighted(int(i) == highlight_);
}

void ComposerPickerList::ensureHighlightVisible()
{
    QScrollBar* bar = verticalScrollBar();
    // Rows are located by index times pitch, so they must be spaced evenly. No target means there
    // is nothing to scroll.
    const auto target = pickerScrollTarget(highlight_, pitch_, bar->value(), viewport()->height(), bar->maximum());
    if (!target) return;
    scrollTarget_ = int(*target);
    scroll_->stop();
    // Starting from the bar's present value lets a step taken during a running scroll continue
    // from there without a jump.
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(scrollTarget_);
    scroll_->start();
}

namespace {

// Made without a parent: setRows either adopts the label or deletes it.
QLabel* pickerMessage(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("picker-message"));
    label->setContentsMargins(12, 10, 12, 10);
    label->setFont(AppTextStyles::bodyMedium().font());
    return label;
}

// The round group icon of the everyone row.
class PickerEveryoneAvatar : public QWidget {
public:
    explicit PickerEveryoneAvatar(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& palette = AppPaletteContext::palette(this);
        p.setPen(Qt::NoPen);
        p.setBrush(palette.accent());
        p.drawEllipse(rect());
        p.setBrush(palette.onAccent());
        p.drawEllipse(QRectF(9, 5, 6, 6));
        // Qt counts angles in sixteenths of a degree, so this is the upper half of the ellipse,
        // the shoulders below the head.
        p.drawPie(QRectF(6, 12, 12, 10), 0, 180 * 16);
    }
};

// Grey placeholder, used in place of the avatar while a member's data is loading.
class PickerSkeleton : public QWidget {
public:
    PickerSkeleton(QSize size, bool round, QWidget* parent = nullptr) : QWidget(parent), round_(round) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppPaletteContext::palette(this).skeleton());
        if (round_) p.drawEllipse(rect());
        else p.drawRoundedRect(rect(), 4, 4);
    }

private:
    bool round_;
};

} // namespace

MentionMemberOverlay::MentionMemberOverlay(ProviderContainer& scope, QString chatId, QString selfId, QWidget* parent)
    : ComposerPickerList(kMemberRowPitch, parent), scope_(scope), chatId_(std::move(chatId)), selfId_(std::move(selfId))
{
    setObjectName(QStringLiteral("mention-member-overlay"));
    // Requested before the first rebuild; the pin listener below rebuilds when the pins change.
    scope_.read(mentionPinsProvider.notifier)->ensureLoaded();
    subs_.push_back(scope_.listen(conversationDetailsProvider(chatId_), [this](const AsyncValue<ConversationDetails>&) { rebuild(); }));
    subs_.push_back(scope_.listen(mentionPinsProvider, [this](const MentionPins&) { rebuild(); }));
    // Fills the list at once instead of waiting for a listener to report a change.
    rebuild();
}

void MentionMemberOverlay::setQuery(const QString& query)
{
    // An unchanged query would only build the same rows again.
    if (query == query_) return;
    query_ = query;
    rebuild();
}

void MentionMemberOverlay::watchPeer(const QString& userId)
{
    // rebuild calls this for the listed members every time, so the set holds it to one
    // subscription per user. The id goes in before listening, so a rebuild set off by listen
    // itself cannot subscribe twice.
    if (watched_.contains(userId)) return;
    watched_.insert(userId);
    subs_.push_back(scope_.listen(userPeerProvider(userId), [this](const AsyncValue<SessionPeer>&) { rebuild(); }));
}

void MentionMemberOverlay::rebuild()
{
    const AppLocalizations& l10n = appL10n();
    const AsyncValue<ConversationDetails> details = scope_.read(conversationDetailsProvider(chatId_));
    if (!details.hasValue()) {
        // Cleared with the rows, so pickHighlighted cannot return a member of the earlier list.
        // The message then tells a failed load from one still running.
        entries_.clear();
        setRows({}, QString(), pickerMessage(details.hasError() ? l10n.commonLoadFailed() : QStringLiteral("…")));
        return;
    }
    QList<ConversationParticipant> participants;
    // An empty selfId_ leaves nobody out.
    for (const ConversationParticipant& p : details.value()->participants)
        if (selfId_.isEmpty() || p.userId != selfId_) participants.push_back(p);
    const auto nameOf = [this](const QString& userId) {
        const AsyncValue<SessionPeer> peer = scope_.read(userPeerProvider(userId));
        return peer.hasValue() ? peer.value()->name : QString();
    };
    // Has to come before the filter: a member whose name is still loading matches no query, and
    // this subscription is what brings the row back once the name is in.
    for (const ConversationParticipant& p : participants) watchPeer(p.userId);
    const QString q = query_.trimmed();
    // Matches any part of the name regardless of case, so "an" finds "Hannah". A query of blanks
    // counts as none.
    if (!q.isEmpty()) {
        QList<ConversationParticipant> kept;
        for (const ConversationParticipant& p : participants)
            if (nameOf(p.userId).toLower().contains(q.toLower())) kept.push_back(p);
        participants = kept;
    }
    const QList<QString> pins = scope_.read(mentionPinsProvider.notifier)->pinsFor(chatId_);
    participants = orderPinnedFirst(pins, participants, [](const ConversationParticipant& p) { return p.userId; });

    // entries_, rows and ids grow in step from here on; pickHighlighted depends on entry i
    // belonging to row i.
    entries_.clear();
    std::vector<ComposerPickerRow*> rows;
    QStringList ids;
    const QString everyone = l10n.chatMentionEveryone();
    // This row comes first, ahead of pinned members, and carries "all" in place of a user id. The
    // "@" is for display only and is not passed to onPick. It gets no row menu.
    if (mentionMatchesEveryone(q, everyone)) {
        entries_.push_back({everyone, QStringLiteral("all")});
        auto* row = new ComposerPickerRow(new PickerEveryoneAvatar, QLatin1Char('@') + everyone, QString(), false, 40);
        row->onTap = [this, everyone] { if (onPick) onPick(QStringLiteral("all"), everyone); };
        rows.push_back(row);
        ids << QStringLiteral("all");
    }
    for (const ConversationParticipant& p : participants) {
        const AsyncValue<SessionPeer> peer = scope_.read(userPeerProvider(p.userId));
        // Without a loaded peer the name is stored empty, which makes pickHighlighted refuse the
        // row.
        entries_.push_back({peer.hasValue() ? peer.value()->name : QString(), p.userId});
        ids << p.userId;
        const bool pinned = pins.contains(p.userId);
        ComposerPickerRow* row;
        QString shown;
        // Only a loaded member gets an onTap. A failed one shows the fallback name and a loading
        // one a placeholder, and clicking either picks nothing.
        if (peer.hasValue()) {
            shown = effectiveGroupName(p.groupNickname, peer.value()->name);
            if (shown.isEmpty()) shown = l10n.chatMentionUserFallback();
            UnifiedAvatarOptions options{.name = shown, .agent = peer.value()->type == QLatin1String("agent"), .size = 24,
                                   .avatarUrl = peer.value()->avatarUrl, .toneKey = p.userId};
            row = new ComposerPickerRow(new UnifiedAvatar(scope_, options), shown, QString(), pinned, 40);
            row->onTap = [this, id = p.userId, shown] { if (onPick) onPick(id, shown); };
        } else if (peer.hasError()) {
            shown = l10n.chatMentionUserFallback();
            UnifiedAvatarOptions options{.name = QStringLiteral("?"), .size = 24, .toneKey = p.userId};
            row = new ComposerPickerRow(new UnifiedAvatar(scope_, options), shown, QString(), pinned, 40);
        } else {
            row = new ComposerPickerRow(new PickerSkeleton({24, 24}, true), QString(), QString(), pinned, 40);
        }
        // Set in all three states, so a member can be pinned or unpinned from here before the name
        // is known; shown is then empty.
        row->onRowMenu = [this, id = p.userId, shown, pinned](QPoint at) { if (onRowMenu) onRowMenu(at, id, shown, pinned); };
        rows.push_back(row);
    }
    // The signature holds ids but no names, so names arriving one by one do not disturb the
    // highlight, while a filter or pin that changes the rows or their order resets it.
    setRows(std::move(rows), ids.join(QLatin1Char('|')), pickerMessage(l10n.chatMentionNoMatch()));
}

bool MentionMemberOverlay::pickHighlighted()
{
    // No highlight is -1 and picks nothing. A false result tells the caller that no pick took
    // place.
    if (highlight() < 0 || highlight() >= int(entries_.size())) return false;
    const MentionEntry& entry = entries_[size_t(highlight())];
    if (entry.displayName.isEmpty()) return false;
    if (onPick) onPick(entry.userId, entry.displayName);
    return true;
}

SlashCommandOverlay::SlashCommandOverlay(ProviderContainer& scope, QWidget* parent)
    : ComposerPickerList(kCommandRowPitch, parent), scope_(scope)
{
    setObjectName(QStringLiteral("slash-command-overlay"));
    subs_.push_back(scope_.listen(quickCommandsProvider, [this](const QList<QuickCommand>&) { rebuild(); }));
    subs_.push_back(scope_.listen(slashRecentsProvider, [this](const QList<SlashRecent>&) { rebuild(); }));
    subs_.push_back(scope_.listen(slashPinsProvider, [this](const QStringList&) { rebuild(); }));
    rebuild();
}

void SlashCommandOverlay::setQuery(const QString& query)
{
    if (query == query_) return;
    query_ = query;
    rebuild();
}

void SlashCommandOverlay::rebuild()
{
    // Kept as a member because pickHighlighted reads it by row index after this call.
    candidates_ = orderSlashCandidates(scope_.read(quickCommandsProvider), scope_.read(slashPinsProvider), query_,
                                       scope_.read(slashRecentsProvider));
    std::vector<ComposerPickerRow*> rows;
    QStringList names;
    for (const SlashCandidate& c : candidates_) {
        names << c.name;
        const QString content = c.content.value_or(QString());
        auto* row = new ComposerPickerRow(nullptr, c.name, content, c.pinned, kCommandRowPitch);
        const QString picked = content.isEmpty() ? c.name : content;
        row->onTap = [this, picked] { if (onPick) onPick(picked); };
        row->onRowMenu = [this, name = c.name, pinned = c.pinned](QPoint at) { if (onRowMenu) onRowMenu(at, name, pinned); };
        rows.push_back(row);
    }
    // No empty view is passed, so a query without matches shrinks the list to nothing.
    setRows(std::move(rows), names.join(QLatin1Char('|')));
}

bool SlashCommandOverlay::pickHighlighted()
{
    if (highlight() < 0 || highlight() >= candidates_.size()) return false;
    const SlashCandidate& c = candidates_[highlight()];
    if (onPick) onPick(c.content && !c.content->isEmpty() ? *c.content : c.name);
    return true;
}

ComposerPickerCard::ComposerPickerCard(QWidget* content, QWidget* parent) : QFrame(parent), content_(content)
{
    setObjectName(QStringLiteral("composer-picker-card"));
    setFixedWidth(kPickerCardWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    // Adding it to the layout makes the content a child of the card, which deletes it.
    layout->addWidget(content_);
}

// Works on any widget, so other popups can share the look. It opens a painter on the widget, which
// Qt allows only during that widget's paint event.
void paintComposerPopupCard(QWidget& card)
{
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = AppPaletteContext::palette(&card);
    p.setPen(QPen(palette.border(), 0.5));
    p.setBrush(palette.surface());
    p.drawRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void ComposerPickerCard::paintEvent(QPaintEvent*) { paintComposerPopupCard(*this); }
