/*
 * Draws one feed entry as a card, with its header, body, two pills and comments section, and runs
 * the menus that hide an author or delete, forward or download. The constructor builds the fixed
 * widgets once; after that, rebuildHeader, rebuildBody and syncPills copy moment_ and the author's
 * profile into them. New data enters through setMoment for the same id and through rebind for
 * another id, and both replace moment_ before any of the fill steps read it. Clicks go out to the
 * providers in scope_, and changes of the session or the author's profile come back through the
 * subscriptions in subs_. Work that waits, such as a menu, dialog or download, holds the card by
 * QPointer and checks it again after the wait.
 */
#include "app/features/moments/presentation/moment_card_desktop.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/files/viewer_ports.h"
#include "app/core/shell/profile_doors.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/blocking_loader.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/moments/logic/moment_author_prefs_notifier.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/features/moments/logic/moment_media_ports.h"
#include "app/features/moments/logic/moment_time.h"
#include "app/features/moments/presentation/comments_section_desktop.h"
#include "app/features/moments/presentation/moment_text_view.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A heart or comment pill: a 16 px mark and, from 1 on, the count. Tab reaches it (a click
// leaves the focus where it was) and Space presses it; its name says what the mark and the
// count show.
class MomentPill : public QAbstractButton {
public:
    // A picture mark (a colour emoji) is drawn once and kept; a text mark is drawn each time.
    enum class Mark { text, picture };
    // The objectName only names the widget; the mark passed here decides for the pill's whole life
    // whether paintEvent draws text or a cached picture.
    MomentPill(QString objectName, Mark mark, QWidget* parent) : QAbstractButton(parent), mark_(mark)
    {
        setObjectName(objectName);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
    }
    // The base button's own text holds the count, so an empty string means no count and no room
    // for one. The size is worked out again only when the count changes: if "12" measures 14 px,
    // the width is 8 + 16 + (4 + 14) + 8 = 50 and the height 28.
    void set(QString glyph, QString count, bool accent, const QString& name)
    {
        if (name != accessibleName()) setAccessibleName(name);
        glyph_ = std::move(glyph);
        // Compared before setText, because text() still holds the previous count here and count is
        // moved away on the next line.
        const bool countChanged = count != text();
        setText(std::move(count));
        accent_ = accent;
        if (countChanged) {
            // Measured in the same font that paintEvent sets for the count; a different font there
            // would clip the digits or leave a gap.
            const int countWidth = text().isEmpty() ? 0 : 4 + QFontMetrics(AppTextStyles::bodySmall().font()).horizontalAdvance(text());
            size_ = {8 + 16 + countWidth + 8, 4 + 20 + 4};
            updateGeometry();
        }
        update();
    }
    bool accent() const { return accent_; }
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The accent wins over hover, so a pill that is switched on keeps its colour under the
        // pointer.
        const QColor mark = accent_ ? palette.accent() : underMouse() ? palette.textPrimary() : palette.textTertiary();
        if (hasFocus()) {
            p.setPen(QPen(palette.accent(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
        if (mark_ == Mark::picture) {
            // Placed at y = 0 because the pixmap is as tall as the pill and the glyph is already
            // centred inside it.
            p.drawPixmap(8, 0, glyphPixmap(mark));
        } else {
            p.setFont(glyphFont());
            p.setPen(mark);
            p.drawText(QRect(8, 0, 16, height()), Qt::AlignCenter, glyph_);
        }
        if (text().isEmpty()) return;
        p.setFont(AppTextStyles::bodySmall().font());
        p.setPen(palette.textSecondary());
        // The 28 taken off the width is the same 8 + 16 + 4 the text starts at, so the rectangle
        // ends at the pill's right edge and the 8 px of right padding serve as slack.
        p.drawText(QRect(8 + 16 + 4, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    bool event(QEvent* e) override
    {
        // Hover and focus both change what paintEvent draws, so each of these four events asks for
        // a repaint before the base class handles it.
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave || e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        return QAbstractButton::event(e);
    }

private:
    QFont glyphFont() const
    {
        QFont f = font();
        f.setPixelSize(16);
        return f;
    }
    // The mark drawn once per glyph, colour and size: a colour emoji is decoded anew at every
    // drawing, and every card that scrolls into view draws one.
    QPixmap glyphPixmap(const QColor& colour) const
    {
        const double dpr = devicePixelRatioF();
        const QFont glyphFont = this->glyphFont();
        // Everything that changes the drawn pixels belongs in the key, since the cache is shared
        // by the whole application. Without the height or the pixel ratio, a pill could be handed
        // a pixmap of the wrong size.
        const QString key =
            QStringLiteral("moment-pill:%1:%2:%3:%4:%5").arg(glyph_).arg(colour.rgba()).arg(height()).arg(dpr).arg(glyphFont.key());
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap)) return pixmap;
        // Allocated in device pixels and then marked with the ratio, so the drawing below can keep
        // to logical units. A 28 px high pill at a ratio of 1.5 gets a 24 by 42 pixmap.
        pixmap = QPixmap(QSize(16, height()) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(glyphFont);
        p.setPen(colour);
        p.drawText(QRect(0, 0, 16, height()), Qt::AlignCenter, glyph_);
        // The painter must be finished before the pixmap is copied into the cache and returned.
        p.end();
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }

    Mark mark_;
    QString glyph_;
    bool accent_ = false;
    // Equals what set() computes for an empty count, 32 by 28. A first set() with no count sees no
    // change and keeps this value, so the two must stay in step.
    QSize size_{8 + 16 + 8, 4 + 20 + 4};
};

// The owner's 28 px more button; it opens on the press (a pointer's, or Space at its centre).
class MoreButton : public QWidget {
public:
    // onPress receives a global position, the form the menus take, and is called without a check,
    // so it must not be empty.
    MoreButton(std::function<void(QPoint)> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress))
    {
        setObjectName(QStringLiteral("moment-more"));
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setToolTip(appL10n().plusMenuMore());
        // A press from the keyboard has no pointer position, so the centre of the button stands in
        // for it.
        makeAccessibleControl(this, {.name = appL10n().plusMenuMore(), .press = [this] { onPress_(mapToGlobal(rect().center())); }});
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        if (hasFocus()) {
            p.setPen(QPen(palette.accent(), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
            p.setPen(Qt::NoPen);
        }
        p.setBrush(underMouse() ? palette.textPrimary() : palette.textTertiary());
        // Three dots around the centre: at 28 px wide they sit at x = 8.5, 14 and 19.5, all at y =
        // 14.
        for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(width() / 2.0 + i * 5.5, height() / 2.0), 1.8, 1.8);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) onPress_(event->globalPosition().toPoint());
        // Accepted for every mouse button, so a press here does not travel on to the parent
        // widget.
        event->accept();
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave || e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        return QWidget::event(e);
    }

private:
    std::function<void(QPoint)> onPress_;
};

// Only a change: showing a part that is not hidden lays it out at once, and while the card is
// still being built that is at a width the card never has.
void showIfHidden(QWidget* part, bool shown)
{
    // Counts as hidden only after an explicit hide. A child that was never shown also carries the
    // Hidden flag, but it will appear along with its parent and must not be shown by hand.
    const bool hidden = part->testAttribute(Qt::WA_WState_ExplicitShowHide) && part->testAttribute(Qt::WA_WState_Hidden);
    // The two flags are opposites in meaning, so equal values mean a change is due: shown and
    // hidden both true calls for a show, both false for a hide.
    if (shown == hidden) part->setVisible(shown);
}

// Changes the text colour in the label's own palette and leaves the other roles as they were.
void setMuted(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

} // namespace

// The strings and the point are taken by value because the coroutine outlives the call that starts
// it; context and scope must stay valid while it runs.
Task<void> showMomentHideMenu(QWidget* context, ProviderContainer& scope, QString authorId, QPoint at)
{
    const bool hidden = scope.read(momentAuthorPrefsProvider).isIgnored(authorId);
    const AppLocalizations& l = appL10n();
    std::shared_ptr<MomentAuthorPrefsNotifier> prefs = scope.read(momentAuthorPrefsProvider.notifier);
    ContextMenuItem item{.label = hidden ? l.momentsUnhideAuthor() : l.momentsHideAuthor()};
    // The tap applies the opposite of the state read when the menu opened, so it does what the
    // label promised even if the set changed meanwhile. The captured shared pointer keeps the
    // notifier alive until then.
    item.onTap = [prefs, authorId, hidden] { fireAndForget("moments.hide", prefs->setIgnored(authorId, !hidden)); };
    // A named list: GCC 12 cannot keep a braced list's array across a co_await.
    QList<ContextMenuItem> items{item};
    co_await showDesktopContextMenu(context, at, std::move(items));
}

MomentHideSwitchRow::MomentHideSwitchRow(ProviderContainer& scope, QString authorId, QWidget* parent)
    : QWidget(parent), scope_(scope), authorId_(std::move(authorId))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* text = new QLabel(appL10n().momentsHideAuthor(), this);
    text->setFont(AppTextStyles::bodyMedium().font());
    row->addWidget(text, 1);
    // The switch writes to the author preferences, and the subscription below brings the resulting
    // set back to it, so the stored set has the last word on its position.
    auto change = [this](bool value) { fireAndForget("moments.hide", scope_.read(momentAuthorPrefsProvider.notifier)->setIgnored(authorId_, value)); };
    switch_ = new AppSwitch(scope_.read(momentIgnoredIdsProvider).contains(authorId_), change, false, this);
    row->addWidget(switch_);
    // The same switch follows the set, so a switch just pressed keeps the keyboard focus.
    sub_ = scope_.listen(momentIgnoredIdsProvider, [this](const QSet<QString>& ids) { switch_->setValue(ids.contains(authorId_)); });
}

MomentCardDesktop::MomentCardDesktop(ProviderContainer& scope, MomentItem moment, std::shared_ptr<MomentTextLayouts> textLayouts,
                                     QWidget* parent)
    : QWidget(parent), scope_(scope), moment_(std::move(moment)), textLayouts_(std::move(textLayouts))
{
    setObjectName(QStringLiteral("moment-card-") + moment_.id);
    // Read as one entry of the feed: who, when and what.
    makeAccessibleControl(this, {.role = QAccessible::ListItem, .keys = false});
    // A Tab stop of its own, so a screen reader reads the card before its controls.
    setFocusPolicy(Qt::TabFocus);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 20, 20, 16);
    column_->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    // Created with only its size; rebuildHeader supplies the name, picture and press action once
    // the other header widgets exist.
    avatar_ = new UnifiedAvatar(scope_, {.size = 44}, this);
    avatar_->setCursor(Qt::PointingHandCursor);
    // Clicks on the avatar are caught in eventFilter, which needs this registration.
    avatar_->installEventFilter(this);
    header->addWidget(avatar_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(8);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("moment-author"));
    name_->setFont(AppTextStyles::bodyLarge().font());
    nameRow->addWidget(name_);
    badge_ = new AgentBadge(appL10n().agentKindGeneric(), this);
    nameRow->addWidget(badge_);
    nameRow->addStretch(1);
    titles->addLayout(nameRow);
    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("moment-time"));
    time_->setFont(AppTextStyles::labelSmall().font());
    setMuted(time_, AppPaletteContext::palette(this).textTertiary());
    titles->addWidget(time_);
    header->addLayout(titles, 1);
    // Built for every card, also for other authors' moments, because a later rebind may make the
    // card the user's own; rebuildHeader decides whether it shows.
    more_ = new MoreButton([this](QPoint at) { openOwnerMenu(at); }, this);
    header->addWidget(more_, 0, Qt::AlignTop);
    column_->addLayout(header);

    // Text, pictures and files sit in a widget of their own, so rebuildBody can change them or
    // hide them all without touching the rest of the column.
    body_ = new QWidget(this);
    column_->addWidget(body_);

    column_->addSpacing(12);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    auto* like = new MomentPill(QStringLiteral("moment-like"), MomentPill::Mark::text, this);
    // The id is read at the click and not captured, so after a rebind the heart acts on the moment
    // then shown.
    connect(like, &QAbstractButton::clicked, this, [this] { scope_.read(momentFeedProvider.notifier)->react(moment_.id); });
    auto* comment = new MomentPill(QStringLiteral("moment-comment"), MomentPill::Mark::picture, this);
    connect(comment, &QAbstractButton::clicked, this, [this] { comments_->openComposer(); });
    likePill_ = like;
    commentPill_ = comment;
    actions->addWidget(like);
    actions->addWidget(comment);
    actions->addStretch(1);
    column_->addLayout(actions);

    comments_ = new CommentsSectionDesktop(scope_, moment_, this);
    column_->addWidget(comments_);

    // The order matters: slot 0 follows the session and slot 1 the author's profile, and rebind
    // replaces slot 1 by its index. A new subscription has to go after these two.
    subs_.push_back(scope_.listen(momentsSessionUserIdProvider, [this](const std::optional<QString>&) { rebuildHeader(); }));
    subs_.push_back(scope_.listen(profileDisplayProvider(moment_.authorId), [this](const ProfileDisplay&) { rebuildHeader(); }));
    // The first fill comes last, since these three steps use widgets created throughout the
    // constructor.
    rebuildHeader();
    rebuildBody();
    syncPills();
}

// False without a session or with an empty session id, so an empty id never matches a moment whose
// author id is also empty.
bool MomentCardDesktop::own() const
{
    const std::optional<QString> me = scope_.read(momentsSessionUserIdProvider);
    return me && !me->isEmpty() && *me == moment_.authorId;
}

void MomentCardDesktop::rebind(MomentItem moment)
{
    // A newer version of the same moment takes the lighter path, where the comments section is
    // updated and not bound anew.
    if (moment.id == moment_.id) return setMoment(std::move(moment));
    // Both differences are taken before moment_ is overwritten; afterwards there would be nothing
    // left to compare with.
    const bool authorChanged = moment.authorId != moment_.authorId;
    const bool mediaChanged = moment.text != moment_.text || moment.images != moment_.images || moment.files != moment_.files;
    moment_ = std::move(moment);
    setObjectName(QStringLiteral("moment-card-") + moment_.id);
    if (authorChanged)
        subs_[1] = scope_.listen(profileDisplayProvider(moment_.authorId), [this](const ProfileDisplay&) { rebuildHeader(); });
    rebuildHeader();
    // A moment with equal text, images and files keeps its body as it is. That works because the
    // media callbacks are tied to the card and not to a moment.
    if (mediaChanged) rebuildBody();
    syncPills();
    // The comments shown again lay themselves out at once, even inside a hidden card, at the
    // size the section had for the last moment; the card's own show lays them out where it
    // places them. Only this section's layout is held: a disabled layout does not notice a child
    // deleted meanwhile, and the section takes its rows out of the layout before it lets them go
    // (the body deletes its media views outright).
    QLayout* section = comments_->layout();
    const bool hold = !isVisible() && section;
    if (hold) section->setEnabled(false);
    comments_->rebind(moment_);
    if (hold) section->setEnabled(true);
}

// For the same id only: the object name and the author's subscription are left alone, so another
// id has to go through rebind. An equal moment returns at once and costs no layout or repaint.
void MomentCardDesktop::setMoment(MomentItem moment)
{
    if (moment == moment_) return;
    const bool mediaChanged = moment.text != moment_.text || moment.images != moment_.images || moment.files != moment_.files;
    moment_ = std::move(moment);
    if (mediaChanged) rebuildBody();
    time_->setText(formatMomentTime(moment_.createdAt));
    // Has to follow the time label's update, because the accessible name is put together from the
    // labels' current texts.
    syncAccessibleName();
    syncPills();
    comments_->setMoment(moment_);
}

// Runs on each change of the session or the author's profile as well as from the constructor and
// rebind, so it reads everything afresh and may be repeated at will.
void MomentCardDesktop::rebuildHeader()
{
    const ProfileDisplay display = scope_.read(profileDisplayProvider(moment_.authorId));
    avatar_->setOptions({.name = display.name,
                         .agent = display.isAgent,
                         .size = 44,
                         .presenceUserId = display.isAgent ? moment_.authorId : QString(),
                         .avatarUrl = display.avatarUrl,
                         .toneKey = moment_.authorId});
    // A button that opens the author's card, from the keyboard at its centre.
    makeAccessibleControl(avatar_, {.name = appL10n().momentsAvatarSemantic(display.name), .press = [this] { openAuthorCard(avatar_->mapToGlobal(avatar_->rect().center())); }});
    avatar_->setAccessibleDescription(appL10n().momentsOpenProfile());
    name_->setText(display.name);
    badge_->setVisible(display.isAgent);
    time_->setText(formatMomentTime(moment_.createdAt));
    // The session decides this, which is why a change of user runs the whole header again.
    more_->setVisible(own());
    syncAccessibleName();
}

// Collects the candidates in reading order, then keeps those that take Tab, are enabled and are
// really visible. That drops the more button on other authors' cards and a grid kept hidden; a
// card not on screen yields an empty list.
QList<QWidget*> MomentCardDesktop::tabStops() const
{
    QList<QWidget*> all{const_cast<MomentCardDesktop*>(this), avatar_, more_};
    all << body_->findChildren<QWidget*>();
    all << likePill_ << commentPill_ << comments_->tabStops();
    QList<QWidget*> stops;
    for (QWidget* w : all)
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) stops << w;
    return stops;
}

void MomentCardDesktop::syncAccessibleName()
{
    QStringList parts{name_->text(), time_->text()};
    // simplified() folds line breaks and runs of spaces into single spaces, so a text of several
    // lines is read as one phrase.
    if (!moment_.text.isEmpty()) parts << moment_.text.simplified();
    // An empty name or time is dropped, so the joined string has no stray comma: an empty name
    // with "5 min" and "Hi" gives "5 min, Hi".
    parts.removeAll(QString());
    const QString name = parts.join(QStringLiteral(", "));
    if (name != accessibleName()) setAccessibleName(name);
}

void MomentCardDesktop::openAuthorCard(QPoint at)
{
    const ProfileDoors doors = scope_.read(profileDoorsProvider);
    // The door is optional; when none is set, a click on the avatar does nothing.
    if (doors.showAvatarCard) fireAndForget("moments.avatar_card", doors.showAvatarCard(this, at, moment_.authorId, AvatarCardDoor::sendMessage));
}

// The callbacks hold the card weakly and name no moment, so a grid kept across a rebind can go on
// using the ones it was built with. The ports are read at the click, not when the view is made.
MomentMediaActions MomentCardDesktop::mediaActions()
{
    QPointer<MomentCardDesktop> self(this);
    MomentMediaActions actions;
    actions.open = [self](const std::vector<ViewerContent>& collection, int index) {
        if (!self) return;
        const MomentMediaPorts ports = self->scope_.read(momentMediaPortsProvider);
        if (ports.open) ports.open(QPointer<QWidget>(self.data()), collection, index);
    };
    actions.secondary = [self](const ViewerContent& content, QPoint at) {
        if (self) self->mediaMenu(content, at);
    };
    return actions;
}

void MomentCardDesktop::rebuildBody()
{
    // The cast holds because body_ gets its layout only here, on the first run, and it is a
    // QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(body_->layout());
    if (!column) {
        // Hidden parts take no room and no gap, so one layout serves every mix of text and media.
        column = new QVBoxLayout(body_);
        column->setContentsMargins(0, 12, 0, 0);
        column->setSpacing(12);
    }
    // The text view stays from moment to moment; the media views belong to their moment.
    if (moment_.text.isEmpty()) {
        if (text_) text_->hide();
    } else if (text_) {
        text_->setText(moment_.text);
        showIfHidden(text_, true);
    } else {
        text_ = new MomentTextView(textLayouts_, moment_.text, body_);
        text_->setObjectName(QStringLiteral("moment-text"));
        // Inserted at the top and not appended, because a card that began without text may already
        // have a grid or file list in this column.
        column->insertWidget(0, text_);
    }
    // The pictures' views stay too while the next moment's pictures fit them; a grid of another
    // shape (one picture against several) is made anew.
    const bool gridKept = grid_ && !moment_.images.isEmpty() && grid_->setImages(moment_.images);
    if (!gridKept && grid_) {
        if (moment_.images.isEmpty()) {
            grid_->hide();
        } else {
            delete grid_;
            grid_ = nullptr;
        }
    }
    // Made anew on every run. It also has to go before the grid is added: with the file list gone,
    // appending the grid and then the files gives the order text, pictures, files.
    delete files_;
    files_ = nullptr;
    if (!moment_.images.isEmpty() && !grid_) {
        grid_ = new MomentImageGrid(scope_, moment_.images, mediaActions(), body_);
        column->addWidget(grid_);
    } else if (grid_) {
        showIfHidden(grid_, !moment_.images.isEmpty());
    }
    if (!moment_.files.isEmpty()) {
        files_ = new MomentFileList(moment_.files, mediaActions(), body_);
        column->addWidget(files_);
    }
    // With nothing to show, the whole body is hidden, which also removes its 12 px top margin from
    // the card.
    showIfHidden(body_, !moment_.text.isEmpty() || !moment_.images.isEmpty() || files_);
}

void MomentCardDesktop::syncPills()
{
    const AppLocalizations& l = appL10n();
    // The localized strings take an int, so the 64-bit count is clamped into its range, while the
    // pill prints the full number. A count of -1 becomes 0 in the spoken name and shows no digits.
    const int likes = static_cast<int>(std::clamp<int64_t>(moment_.reactionCount, 0, INT_MAX));
    const int comments = static_cast<int>(std::clamp<int64_t>(moment_.commentCount, 0, INT_MAX));
    // The members are plain QWidget pointers because the pill class is local to this source file;
    // the cast relies on the constructor storing nothing else in them.
    static_cast<MomentPill*>(likePill_)->set(moment_.likedByMe ? QStringLiteral("♥") : QStringLiteral("♡"),
                                             moment_.reactionCount >= 1 ? QString::number(moment_.reactionCount) : QString(),
                                             moment_.likedByMe, moment_.likedByMe ? l.momentsLikedSemantic(likes) : l.momentsLikeSemantic(likes));
    static_cast<MomentPill*>(commentPill_)->set(QStringLiteral("💬"),
                                                moment_.commentCount >= 1 ? QString::number(moment_.commentCount) : QString(), false,
                                                l.momentsCommentSemantic(comments));
}

void MomentCardDesktop::paintEvent(QPaintEvent*)
{
    // The card's fill, corners and shadow drawn once into a nine-patch and stretched to the
    // card: every card that scrolls into view would otherwise paint its shadow's rings anew.
    const KitBoxDecoration decoration = desktopCardDecoration(this);
    const double dpr = devicePixelRatioF();
    // A corner tile has to hold the whole rounded corner, so the radius is rounded up and given 4
    // px more. A radius of 12 gives an edge of 16 and a patch side of 34, which leaves 2 px in the
    // middle to stretch.
    const int edge = static_cast<int>(std::ceil(decoration.radius)) + 4;
    // Fill, radius, pixel ratio and each shadow are in the key, so a theme change or a move to
    // another screen leads to a new patch and not to a stale one.
    QString key = QStringLiteral("moment-card:%1:%2:%3").arg(decoration.fill.rgba()).arg(decoration.radius).arg(dpr);
    for (const KitShadow& shadow : decoration.shadows)
        key += QStringLiteral(":%1,%2,%3,%4").arg(shadow.color).arg(shadow.offset.x()).arg(shadow.offset.y()).arg(shadow.blur);
    QPixmap patch;
    if (!QPixmapCache::find(key, &patch)) {
        const int side = 2 * edge + 2;
        patch = QPixmap(QSize(side, side) * dpr);
        patch.setDevicePixelRatio(dpr);
        patch.fill(Qt::transparent);
        QPainter p(&patch);
        p.setRenderHint(QPainter::Antialiasing);
        decoration.paint(p, QRectF(0, 0, side, side));
        p.end();
        QPixmapCache::insert(key, patch);
    }
    QPainter p(this);
    // A card smaller than the patch has no room for two corners and a middle, so the decoration is
    // painted directly at the card's size.
    if (width() < 2 * edge + 2 || height() < 2 * edge + 2) {
        p.setRenderHint(QPainter::Antialiasing);
        decoration.paint(p, QRectF(rect()));
        return;
    }
    // Corners as they are, edges stretched along, the inside a plain fill: stretching the
    // patch's middle over the whole card samples every pixel of it.
    const int source = static_cast<int>(std::lround(edge * dpr));
    const int mid = patch.width() - 2 * source;
    const int w = width() - 2 * edge;
    const int h = height() - 2 * edge;
    const int right = width() - edge;
    const int bottom = height() - edge;
    const int far = source + mid;
    p.drawPixmap(QRect(0, 0, edge, edge), patch, QRect(0, 0, source, source));
    p.drawPixmap(QRect(right, 0, edge, edge), patch, QRect(far, 0, source, source));
    p.drawPixmap(QRect(0, bottom, edge, edge), patch, QRect(0, far, source, source));
    p.drawPixmap(QRect(right, bottom, edge, edge), patch, QRect(far, far, source, source));
    p.drawPixmap(QRect(edge, 0, w, edge), patch, QRect(source, 0, mid, source));
    p.drawPixmap(QRect(edge, bottom, w, edge), patch, QRect(source, far, mid, source));
    p.drawPixmap(QRect(0, edge, edge, h), patch, QRect(0, source, source, mid));
    p.drawPixmap(QRect(right, edge, edge, h), patch, QRect(far, source, source, mid));
    p.fillRect(QRect(edge, edge, w, h), decoration.fill);
    // Drawn after the tiles and the fill, which would otherwise cover it; inset by 1 px so the 2
    // px line stays inside the card.
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppPaletteContext::palette(this).accent(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), decoration.radius, decoration.radius);
    }
}

void MomentCardDesktop::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        openMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool MomentCardDesktop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == avatar_ && event->type() == QEvent::MouseButtonRelease) {
        auto* release = static_cast<QMouseEvent*>(event);
        // The release must still be over the avatar, so pressing and then dragging away cancels
        // the click. Other buttons pass through to the avatar's own handling.
        if (release->button() == Qt::LeftButton && avatar_->rect().contains(release->position().toPoint())) {
            openAuthorCard(release->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MomentCardDesktop::openMenu(QPoint at)
{
    if (own()) openOwnerMenu(at);
    else fireAndForget("moments.hide.menu", showMomentHideMenu(this, scope_, moment_.authorId, at));
}

// Makes no check of ownership itself: openMenu tests own() first, and the more button shows only
// on the user's own moments.
void MomentCardDesktop::openOwnerMenu(QPoint at)
{
    QPointer<MomentCardDesktop> self(this);
    ContextMenuItem remove{.label = appL10n().commonDelete(), .destructive = true};
    // The id is copied when the menu opens, so Delete removes the moment it was opened for, even
    // if the card is bound to another one in the meantime.
    remove.onTap = [self, scope = &scope_, id = moment_.id] {
        if (self) fireAndForget("moments.delete", runDeleteWithLoading(self, scope, id));
    };
    fireAndForget("moments.owner.menu", showDesktopContextMenu(this, at, {remove}));
}

// Static, with its state passed by value, because the card may be destroyed at either wait and
// `this` would then dangle. The scope is a plain pointer and has to outlive the coroutine.
Task<void> MomentCardDesktop::runDeleteWithLoading(QPointer<MomentCardDesktop> self, ProviderContainer* scope, QString momentId)
{
    const AppLocalizations& l = appL10n();
    const AppConfirmOptions destructive{.destructive = true};
    const bool confirmed =
        co_await showAppConfirmDialog(self, l.momentsDeleteConfirmTitle(), l.momentsDeleteConfirmBody(), l.commonDelete(), destructive);
    // The card is checked as well as the answer, since its window is needed next.
    if (!confirmed || !self) co_return;
    // The loader belongs to the window: the card may leave while it shows.
    QPointer<QWidget> window = self->window();
    showBlockingLoader(window);
    const MomentDeleteResult result = co_await scope->read(momentFeedProvider.notifier)->deleteMoment(momentId);
    if (window) hideBlockingLoader(window);
    // Only a failure is reported here, with the result's own message if it has one, and only while
    // the card still exists.
    if (self && !result.ok) showAppSnack(self, result.msg.value_or(l.commonDeleteFailed()), AppSnackType::error);
}

void MomentCardDesktop::mediaMenu(const ViewerContent& content, QPoint at)
{
    const AppLocalizations& l = appL10n();
    QPointer<MomentCardDesktop> self(this);
    // Content without a file name gets one derived from its address, and both menu entries use
    // that name for the download.
    const QString name = content.fileName.value_or(momentFileNameFromUrl(content.remoteUrl));
    const std::shared_ptr<DownloadsNotifier> downloads = scope_.read(downloadsProvider.notifier);
    // The same target picker as the image viewer's Forward.
    const ViewerFileForward forwardFile = scope_.read(viewerFileForwardProvider);
    ContextMenuItem forward{.label = l.commonForward()};
    forward.onTap = [self, downloads, forwardFile, content, name] {
        // The lambda captures nothing and takes everything as parameters: a coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, which is gone
        // once onTap returns during the download.
        auto run = [](QPointer<MomentCardDesktop> self, std::shared_ptr<DownloadsNotifier> downloads, ViewerFileForward forwardFile,
                      QString url, QString name) -> Task<void> {
            QString path;
            try {
                path = co_await downloads->download(url, name);
            } catch (...) {
                if (self) showAppSnack(self, appL10n().momentsFetchMediaFailed(humanError(std::current_exception())), AppSnackType::error);
                co_return;
            }
            // Forwarding needs the downloaded file's local path, so it comes after the wait;
            // without a card or a forward handler, the download is simply left at that.
            if (self && forwardFile) forwardFile(self.data(), path);
        };
        fireAndForget("moments.forward", run(self, downloads, forwardFile, content.remoteUrl, name));
    };
    ContextMenuItem download{.label = l.chatDownload()};
    download.onTap = [self, downloads, content, name] {
        // Built like the forward step, but the path is not needed. The shared pointer keeps the
        // notifier alive, so the download goes on if the card goes away, and just the message is
        // dropped.
        auto run = [](QPointer<MomentCardDesktop> self, std::shared_ptr<DownloadsNotifier> downloads, QString url, QString name) -> Task<void> {
            try {
                co_await downloads->download(url, name);
            } catch (...) {
                if (self) showAppSnack(self, appL10n().viewerDownloadFailed(humanError(std::current_exception())), AppSnackType::error);
                co_return;
            }
            if (self) showAppSnack(self, appL10n().chatDownloadedFile(name), AppSnackType::success);
        };
        fireAndForget("moments.download", run(self, downloads, content.remoteUrl, name));
    };
    fireAndForget("moments.media.menu", showDesktopContextMenu(this, at, {forward, download}));
}
