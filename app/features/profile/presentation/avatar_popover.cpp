/*
 * Shows a small profile card at a clicked point and carries out its actions. showAvatarPopover
 * builds a card and the shell around it, opens the shell as a modal route and waits for that
 * route's result. The card redraws itself from the profile and friends providers, and after a
 * redraw asks the shell to place it again, because its height may have changed. The shell fades
 * the card in, stops presses on it from reaching the closing handler and closes the route on
 * presses beside it. The card's own actions close the popover through onClose, which is set once
 * the route exists.
 */
#include "app/features/profile/presentation/avatar_popover.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/app_router.h"
#include "app/core/router/chat_selection.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/profile/logic/profile_page_ports.h"
#include "app/features/profile/presentation/open_user_profile.h"
#include "app/features/profile/presentation/profile_label.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kCardRadius = 16;
// Taken from both sides inside the fixed card width, so the content gets kWidth less 40 pixels.
constexpr int kCardPadding = 20;


} // namespace

AvatarCard::AvatarCard(ProviderContainer& scope, QString authorId, AvatarPopoverCta cta, QWidget* parent)
    : QWidget(parent), scope_(scope), authorId_(std::move(authorId)), cta_(cta)
{
    setObjectName(QStringLiteral("avatar-card"));
    setFixedWidth(AvatarCardLook::kWidth);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    // The value a listener passes is ignored, because render() reads the providers itself. That
    // lets one callback serve both subscriptions although their value types differ.
    const auto again = [this](const auto&...) { render(); };
    subs_.push_back(scope_.listen(userProfileProvider(authorId_), again));
    subs_.push_back(scope_.listen(friendsProvider, again));
    render();
}

AvatarCard::~AvatarCard() = default;

// The width is fixed while the height follows whatever render() last put into the column. The
// shell's place() relies on this to size the card.
QSize AvatarCard::sizeHint() const
{
    return {AvatarCardLook::kWidth, column_->sizeHint().height()};
}

// Builds a complete new view each time instead of updating the old one. A profile comes first,
// from the provider or from the cache during a load, then the failure text, then the spinner.
void AvatarCard::render()
{
    const AsyncValue<UserProfile> value = scope_.read(userProfileProvider(authorId_));
    QWidget* next = nullptr;
    std::optional<UserProfile> profile;
    // A value is taken only when there is no error, and the cache is asked only while a load is
    // running. A load that has ended in failure therefore shows the failure text, even if a cached
    // record exists.
    if (!value.hasError()) profile = value.value();
    if (!profile && value.isLoading())
        if (const std::optional<TimedProfile> timed = scope_.read(userCacheProvider)->peekProfile(authorId_)) profile = timed->profile;
    if (profile) {
        next = buildContent(*profile);
    } else if (value.hasError()) {
        auto* failed = new ProfileLabel(appL10n().profileLoadFailed(), AppTextStyles::bodyMedium(), PaletteRole::textSecondary);
        failed->setObjectName(QStringLiteral("avatar-card-failed"));
        failed->setAlignment(Qt::AlignCenter);
        next = failed;
    } else {
        next = centredInRow(new AppLoadingView(20));
    }
    if (view_) view_->deleteLater();
    // Deletion waits for the event loop, so the old view is hidden right away. A layout skips
    // hidden widgets, and the height measured next then covers the new view alone.
    if (view_) view_->hide();
    view_ = next;
    column_->addWidget(next);
    updateGeometry();
    // Placing waits one turn of the event loop, and Qt drops the call if the shell is destroyed
    // first. During the constructor's render the card is not yet inside a shell, so nothing is
    // queued and the shell's first resize places it.
    if (auto* shell = qobject_cast<AvatarPopoverShell*>(parentWidget())) QTimer::singleShot(0, shell, [shell] { shell->place(); });
}

// Stacks avatar, name, optional tagline and the actions into a widget without a parent; render()
// adopts it by adding it to the column.
QWidget* AvatarCard::buildContent(const UserProfile& profile)
{
    const AppLocalizations& l = appL10n();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // With an empty name the avatar gets a question mark, while the label below uses the
    // unknown-user wording. The tone is keyed by the id the card was opened with, because the
    // record's own id can be empty.
    column->addWidget(centredInRow(new UnifiedAvatar(scope_, {.name = profile.name.isEmpty() ? QStringLiteral("?") : profile.name,
                                                         .agent = profile.isAgent(), .size = AvatarCardLook::kAvatar,
                                                         .avatarUrl = profile.avatarUrl, .toneKey = authorId_})));

    auto* nameRow = new QWidget;
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(6);
    nameLayout->addStretch(1);
    auto* name = new ProfileLabel(profile.name.isEmpty() ? l.profileUnknownUser() : profile.name, AppTextStyles::titleMedium(),
                                  PaletteRole::textPrimary);
    name->setObjectName(QStringLiteral("avatar-card-name"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    nameLayout->addWidget(name);
    if (profile.isAgent()) nameLayout->addWidget(new AgentBadge(l.agentKindGeneric()), 0, Qt::AlignVCenter);
    nameLayout->addStretch(1);
    column->addWidget(nameRow);

    if (!profile.bio.isEmpty()) {
        auto* tagline = new ProfileLabel(profile.bio, AppTextStyles::bodyMedium(), PaletteRole::textSecondary);
        tagline->setObjectName(QStringLiteral("avatar-card-tagline"));
        tagline->setWordWrap(true);
        tagline->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Wrapped text beyond this height is cut off. With a line spacing of 18 and a limit of
        // three lines, for example, the label would stop at 54 pixels.
        tagline->setMaximumHeight(QFontMetrics(tagline->font()).lineSpacing() * AvatarCardLook::kTaglineLines);
        column->addWidget(tagline);
    }

    const AsyncValue<FriendList> known = scope_.read(friendsProvider); // held: the pointer below points into it
    // Null as long as there is no list, and then an empty one is passed on. The subscription to
    // friendsProvider redraws the card when the real list arrives, so the choice of action is made
    // again.
    const FriendList* friends = known.valueOrNull();
    const AvatarCardActions actions =
        avatarCardActionsFor(cta_, profile, authorId_, scope_.read(authUserIdProvider), friends ? *friends : FriendList{});
    QPointer<AvatarCard> self(this);
    // Exactly one main action is drawn; the moment extras further down are decided separately and
    // can come on top of it.
    switch (actions.main) {
    case AvatarCardActions::Main::ownerCaption: {
        auto* caption = new ProfileLabel(actions.ownerCaption, AppTextStyles::bodySmall(), PaletteRole::textTertiary);
        caption->setObjectName(QStringLiteral("avatar-card-owner"));
        caption->setAlignment(Qt::AlignCenter);
        caption->setWordWrap(true);
        column->addWidget(caption);
        break;
    }
    case AvatarCardActions::Main::viewProfile: {
        auto* button = AppButton::primary(l.chatViewProfile(), [self] { if (self) self->viewProfile(); }, {.size = AppButtonSize::medium, .fullWidth = true});
        button->setObjectName(QStringLiteral("avatar-card-view"));
        column->addWidget(button);
        break;
    }
    case AvatarCardActions::Main::sendMessage: {
        // The profile is copied into the callback, since the reference passed to this method does
        // not live until the button is pressed.
        auto* button = AppButton::primary(l.contactSendMessage(), [self, profile] {
            if (self) fireAndForget("avatar_card.start_chat", self->startChat(profile));
        }, {.size = AppButtonSize::medium, .fullWidth = true});
        button->setObjectName(QStringLiteral("avatar-card-send"));
        column->addWidget(button);
        break;
    }
    }
    if (actions.momentExtras) {
        // The hide row comes from a port that may be unset. The profile button below it is added
        // in either case.
        if (const ProfilePagePorts ports = scope_.read(profilePagePortsProvider); ports.momentHideRow)
            column->addWidget(ports.momentHideRow(authorId_, content));
        auto* more = AppButton::ghost(l.chatViewProfile(), [self] { if (self) self->viewProfile(); }, {.size = AppButtonSize::small});
        more->setObjectName(QStringLiteral("avatar-card-more"));
        column->addWidget(centredInRow(more));
    }
    return content;
}

// Opens the direct chat, selects it, brings its tab forward and closes the card, in that order.
// The profile is taken by value so that the coroutine owns it across the wait.
Task<void> AvatarCard::startChat(UserProfile profile)
{
    QPointer<AvatarCard> self(this);
    ProviderContainer* scope = &scope_;
    const ShellChatPort port = scope->read(shellChatPortProvider);
    if (!port.openDirect) co_return;
    try {
        const QString chatId = co_await port.openDirect(authorId_, profile.name, profile.isAgent());
        // The card can be gone after the wait, so no member is read before this check. An empty
        // chat id means there is nothing to select, and the card stays open.
        if (!self || chatId.isEmpty()) co_return;
        // The selection is set before the tab changes, so tab 0 finds the chat already chosen.
        // When the record has no id of its own, the id the card was opened with stands in as the
        // peer.
        scope->read(selectedChatProvider.notifier)
            ->setState(ChatSelection{.sessionId = chatId, .name = profile.name, .isAgent = profile.isAgent(), .isGroup = false,
                                     .peerId = profile.id.isEmpty() ? authorId_ : profile.id});
        if (std::shared_ptr<AppRouter> router = scope->read(appRouterProvider)) switchPrimaryTab(*router, 0);
        if (self && self->onClose) self->onClose();
    } catch (...) {
        // The card stays open; the user may press again.
    }
}

// Closing can destroy the card, so the window, the container and the id are copied out first and
// no member is touched after onClose.
void AvatarCard::viewProfile()
{
    QPointer<QWidget> window = this->window();
    ProviderContainer* scope = &scope_;
    const QString id = authorId_;
    if (onClose) onClose();
    // After the card has gone: the profile opens as a sheet of its own over the window.
    QTimer::singleShot(0, window, [scope, window, id] {
        if (window) fireAndForget("avatar_card.view_profile", openUserProfile(*scope, window, id, ProfileOpening::modal));
    });
}

void AvatarCard::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A one-pixel pen is centred on its path, so the path is moved in by half a pixel. The left
    // edge at 0.5 is then painted from 0 to 1, inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    painter.fillPath(path, p.surface());
    painter.setPen(QPen(p.border(), 1));
    painter.drawPath(path);
}

AvatarPopoverShell::AvatarPopoverShell(QPoint anchorGlobal, AvatarCard* card, QWidget* parent)
    : QWidget(parent), anchor_(anchorGlobal), card_(card)
{
    setObjectName(QStringLiteral("avatar-popover"));
    setFocusPolicy(Qt::StrongFocus);
    // From here the shell owns the card through Qt's parent relation. It gets its position later,
    // from resizeEvent().
    card_->setParent(this);
    card_->installEventFilter(this);
    fade_ = new QGraphicsOpacityEffect(card_);
    // Set before the effect is installed, so the card is not painted at full strength before the
    // first step of the fade.
    fade_->setOpacity(0.0);
    card_->setGraphicsEffect(fade_);
    // The callback reads tween_ itself, so the animation is started only after the pointer has
    // been assigned.
    tween_ = std::make_unique<KitTween>([this] { fade_->setOpacity(tween_->value()); });
    tween_->animateTo(1.0, AvatarCardLook::kFadeMs, KitCurve::easeOutCubic);
}

AvatarPopoverShell::~AvatarPopoverShell() = default;

double AvatarPopoverShell::opacity() const
{
    return fade_->opacity();
}

// The anchor is kept in global coordinates and mapped anew each time, so the result stays right
// when the shell changes size. The height is asked from the card, whose content may have been
// replaced since the last call.
void AvatarPopoverShell::place()
{
    const QSize wanted(AvatarCardLook::kWidth, card_->sizeHint().height());
    card_->setGeometry(avatarCardGeometry(size(), mapFromGlobal(anchor_), wanted));
}

void AvatarPopoverShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void AvatarPopoverShell::mousePressEvent(QMouseEvent* event)
{
    // A press on the card never reaches here; one anywhere else closes the popover.
    event->accept();
    if (auto* route = qobject_cast<ModalRoute*>(parentWidget())) route->close();
}

// A button on the card receives its press first; what arrives here is a press on the card's bare
// surface or one its children ignored. Returning true ends its journey, otherwise it would go on
// to the shell and close the popover.
bool AvatarPopoverShell::eventFilter(QObject* watched, QEvent* event)
{
    // Presses on the card stay on the card.
    if (watched == card_ && event->type() == QEvent::MouseButtonPress) return true;
    return QWidget::eventFilter(watched, event);
}

Task<void> showAvatarPopover(ProviderContainer& scope, QWidget* context, QPoint anchorGlobal, QString authorId, AvatarPopoverCta cta)
{
    if (!context || authorId.isEmpty()) co_return;
    auto* card = new AvatarCard(scope, std::move(authorId), cta);
    auto* shell = new AvatarPopoverShell(anchorGlobal, card);
    // The route's own barrier is clear and does not dismiss, because the shell decides in
    // mousePressEvent() which presses close.
    ModalRoute* route = ModalRoute::open(context, shell, {.barrier = QColor(0, 0, 0, 0), .barrierDismissible = false, .grabFocus = true});
    // The card may ask to close after the route has already gone, for instance when a chat
    // finishes opening late, so the callback holds a guarded pointer.
    QPointer<ModalRoute> held(route);
    card->onClose = [held] {
        if (held) held->close();
    };
    co_await route->result();
}
