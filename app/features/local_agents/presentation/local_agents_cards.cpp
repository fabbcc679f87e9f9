/*
 * Builds the cards, chips and tiles for local agents and the grid that places them.
 * LocalAgentsCardFrame supplies the painted frame, the hover fade and one tap callback; the
 * service, agent, channel and ghost tiles derive from it. Agent and channel cards share
 * addAgentCardHead(), which follows the account and writes a new name back into the card's inputs.
 * LocalAgentsTileGrid takes over finished tiles, lets clicks on their children reach the frame and
 * lays them out in columns. The channel card also polls a session count through a coroutine that
 * may outlive it.
 */
#include "app/features/local_agents/presentation/local_agents_cards.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/presentation/add_service_sheet.h"
#include "app/core/files/finder_service.h"
#include "app/features/local_agents/presentation/local_agent_footer_row.h"
#include "app/features/local_agents/presentation/local_agents_tab_rules.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/features/local_agents/presentation/service_brand_mark.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Slots in the face stack are kFace wide and start kStackStep apart, so neighbours overlap by 19 -
// 11 = 8 pixels.
constexpr int kStackStep = 11;
constexpr int kFace = 19;
constexpr int kHoverFadeMs = 150;

// Adds an agent card's head (its avatar and name) to column. While the card shows, the head
// follows the agent account, which may be renamed or get a new picture: named gives the name to
// show for the account's record.
ProviderSubscription addAgentCardHead(ProviderContainer& scope, QWidget* card, QVBoxLayout* column, const QString& userId,
                                      const QString& displayName, const QString& avatarUrl,
                                      std::function<QString(const SessionPeer&)> named)
{
    auto* head = new QHBoxLayout;
    head->setContentsMargins(12, 12, 12, 0);
    UnifiedAvatarOptions options{.name = displayName, .agent = true, .size = 32};
    options.avatarUrl = avatarUrl;
    options.toneKey = userId;
    auto* avatar = new UnifiedAvatar(scope, options, card);
    head->addWidget(avatar);
    head->addSpacing(12);
    QLabel* name = localAgentsText(displayName, AppTextStyles::bodyMedium(), AppPaletteContext::palette(card).textPrimary(), card);
    name->setObjectName(QStringLiteral("local-agent-name"));
    head->addWidget(name, 1);
    column->addLayout(head);
    // Without an account there is nothing to follow; the head keeps the name and picture it was
    // given.
    if (userId.isEmpty()) return {};
    // The callback holds plain pointers to children of the card, so the subscription must not
    // outlive the card. Both callers keep it in peer_, a member that is destroyed before the
    // QWidget base deletes the children.
    return scope.listen(userPeerProvider(userId), [name, avatar, named = std::move(named)](const AsyncValue<SessionPeer>& value) {
        const SessionPeer* known = value.valueOrNull();
        // A value that carries no record leaves the name and picture already shown.
        if (!known) return;
        const QString shown = named(*known);
        name->setText(shown);
        // Starts from the avatar's present options, so size and tone key survive and just the name
        // and picture change.
        UnifiedAvatarOptions followed = avatar->options();
        followed.name = shown;
        followed.avatarUrl = known->avatarUrl;
        avatar->setOptions(followed);
    }, false);
}

} // namespace

LocalAgentsCardFrame::LocalAgentsCardFrame(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    // The hand is the default for derived tiles; a ghost tile without an action sets the arrow
    // instead.
    setCursor(Qt::PointingHandCursor);
}

// The position is global because the agent and channel cards open their menu at it.
void LocalAgentsCardFrame::tap(QPoint globalPos)
{
    if (onTap_) onTap_(globalPos);
}

void LocalAgentsCardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    desktopCardDecoration(this, std::nullopt, hovered_).paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1));
}

void LocalAgentsCardFrame::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    // The target is set before hoverChanged() runs, because fadeWithHover() reads it to decide
    // whether a part must already be visible while its opacity is still 0.
    hoverFade_.animateTo(1.0, kHoverFadeMs);
    hoverChanged();
    update();
}

void LocalAgentsCardFrame::leaveEvent(QEvent*)
{
    hovered_ = false;
    hoverFade_.animateTo(0.0, kHoverFadeMs);
    hoverChanged();
    update();
}

// Sets a part's opacity from the hover fade, or from its complement when inverse is true, and
// hides the part once it is fully faded out and due to stay so.
void LocalAgentsCardFrame::fadeWithHover(QWidget* part, bool inverse) const
{
    const double opacity = inverse ? 1.0 - hoverFade_.value() : hoverFade_.value();
    const double target = inverse ? 1.0 - hoverFade_.target() : hoverFade_.target();
    // At value 0 with target 1 a normal part is shown at opacity 0, ready to fade in. At value 0
    // with target 0 it is hidden and gives up its place in the layout. An inverse part is hidden
    // at value 1 with target 1.
    part->setVisible(opacity > 0 || target > 0);
    kitSetOpacity(part, opacity);
}

void LocalAgentsCardFrame::mouseReleaseEvent(QMouseEvent* event)
{
    // The card acts on release inside its own area, so dragging off before letting go cancels the
    // tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap(event->globalPosition().toPoint());
}

LocalAgentsMoreControl::LocalAgentsMoreControl(const QString& tooltip, std::function<void(QPoint)> onPress, QWidget* parent)
    : QLabel(QStringLiteral("\u22EF"), parent), onPress_(std::move(onPress))
{
    setObjectName(QStringLiteral("local-agents-more"));
    setFont(AppTextStyles::bodyMedium().font());
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, AppPaletteContext::palette(parent).textSecondary());
    setPalette(pal);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    // Starts hidden; the card that owns it brings it in through fadeWithHover() when the pointer
    // enters.
    setVisible(false);
}

void LocalAgentsMoreControl::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (onPress_) onPress_(event->globalPosition().toPoint());
}

void makeLocalAgentsTileTappable(QWidget* tile)
{
    // findChildren() goes through all descendants, but just those present now, so the tile must be
    // fully built first. A transparent widget also shuts out its own children, so a more control
    // has to be a direct child of the tile, as in the cards here; inside another child widget it
    // would get no clicks.
    for (QWidget* child : tile->findChildren<QWidget*>())
        if (!qobject_cast<LocalAgentsMoreControl*>(child)) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Gives a dash without a probe, else the state's word. The version follows for the ready and
// failed states if it is known and not empty, so a ready probe with version 1.4.2 gives the word,
// a space and "1.4.2".
QString localAgentsServiceStatusText(const std::optional<HostProbe>& probe)
{
    if (!probe) return QStringLiteral("\u2014");
    QString text = hostProbeStatusWord(probe->state);
    const bool versioned = probe->state == HostProbeState::ready || probe->state == HostProbeState::failed;
    if (versioned && probe->version && !probe->version->isEmpty()) text += QLatin1Char(' ') + *probe->version;
    return text;
}

// Lays out the brand mark, the name over the status, and at the right the faces of the service's
// agents, which give way to a gear on hover. The content is set once here; apart from the hover
// fade the card does not update itself.
LocalAgentsServiceCard::LocalAgentsServiceCard(ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> service,
                                               std::optional<HostProbe> probe, bool probing,
                                               std::optional<QString> detectedVersion, QList<LocalAgentBinding> agents,
                                               std::function<void()> onTap, QWidget* parent)
    : LocalAgentsCardFrame(parent), serviceId_(service->id())
{
    setObjectName(QStringLiteral("local-agents-service-") + serviceId_);
    // The frame passes a click position, which this card drops; an empty callback makes the tap do
    // nothing.
    setOnTap([onTap](QPoint) {
        if (onTap) onTap();
    });
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(0);
    auto* markTile = new QWidget(this);
    auto* markLayout = new QHBoxLayout(markTile);
    markLayout->setContentsMargins(8, 8, 8, 8);
    markLayout->addWidget(new ServiceBrandMark(*service, 20, std::nullopt, markTile));
    // A plain QWidget does not paint its background by itself, so without this the Window colour
    // set below would not show.
    markTile->setAutoFillBackground(true);
    QPalette tilePal = markTile->palette();
    tilePal.setColor(QPalette::Window, p.surfaceMuted());
    markTile->setPalette(tilePal);
    row->addWidget(markTile);
    row->addSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = localAgentsText(service->displayName(), AppTextStyles::bodyMedium(), p.textPrimary(), this);
    column->addWidget(name);
    QString status;
    // Checking applies just while there is no result yet; a probe repeated over an earlier result
    // keeps showing that result.
    const bool checking = !probe && probing;
    if (checking) {
        status = appL10n().localAgentsStatusChecking() + QStringLiteral("\u2026");
        if (detectedVersion && !detectedVersion->isEmpty()) status += QLatin1Char(' ') + *detectedVersion;
    } else {
        status = localAgentsServiceStatusText(probe);
    }
    // Not installed and not running get the fainter colour; without a probe the dash keeps the
    // normal one.
    const bool muted = probe && (probe->state == HostProbeState::notInstalled || probe->state == HostProbeState::notRunning);
    status_ = localAgentsText(status, AppTextStyles::bodySmall(), muted ? p.textTertiary() : p.textSecondary(), this);
    status_->setObjectName(QStringLiteral("service-status"));
    if (checking) {
        // The pulsing dots stand in for the text while the probe runs; the version follows them.
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        auto* dots = new CheckingDots(appL10n().localAgentsStatusChecking(), this);
        dots->setObjectName(QStringLiteral("service-status-dots"));
        line->addWidget(dots);
        auto* version = localAgentsText(detectedVersion.value_or(QString()), AppTextStyles::bodySmall(), p.textSecondary(), this);
        version->setVisible(detectedVersion && !detectedVersion->isEmpty());
        line->addWidget(version);
        line->addStretch(1);
        column->addLayout(line);
        // The label is hidden but keeps its text, so statusText() still reports the checking state
        // and the version.
        status_->setVisible(false);
    }
    column->addWidget(status_);
    row->addLayout(column, 1);
    row->addSpacing(8);

    // The stack has no layout: its children are placed by hand so that they can overlap, and its
    // size is fixed further down to match.
    stack_ = new QWidget(this);
    stack_->setObjectName(QStringLiteral("service-agents"));
    facesShown_ = static_cast<int>(std::min<qsizetype>(3, agents.size()));
    const bool overflow = agents.size() > 3;
    if (agents.isEmpty()) {
        auto* dash = localAgentsText(QStringLiteral("\u2014"), AppTextStyles::bodySmall(), p.textTertiary(), stack_);
        dash->setGeometry(0, 0, 16, kFace);
        stackWidth_ = 16;
    } else {
        for (int i = 0; i < facesShown_; ++i) {
            const LocalAgentBinding& b = agents[i];
            // Name and picture come from what the cache holds at this moment; unlike the head of
            // an agent card, no subscription is made here to follow them.
            const std::optional<SessionPeer> peer = scope.read(userCacheProvider)->peek(b.userId);
            UnifiedAvatarOptions options{.name = localAgentDisplayName(peer, b), .agent = true, .size = 16};
            if (peer) options.avatarUrl = peer->avatarUrl;
            auto* face = new UnifiedAvatar(scope, options, stack_);
            // The 16-pixel avatar sits 2 pixels into its slot. The third one starts at 2 * 11 + 2
            // = 24 and ends at 40, inside the 41 pixels three slots take.
            face->setGeometry(i * kStackStep + 2, 2, 16, 16);
        }
        if (overflow) {
            overflowText_ = QStringLiteral("+") + QString::number(agents.size() - 3);
            auto* bubble = localAgentsText(overflowText_, AppTextStyles::labelSmall(), p.textSecondary(), stack_);
            bubble->setAlignment(Qt::AlignCenter);
            // The bubble takes the fourth slot, at x = 33, after the three faces that are there
            // whenever the list overflows.
            bubble->setGeometry(3 * kStackStep, 0, kFace, kFace);
        }
        const int slotCount = facesShown_ + (overflow ? 1 : 0);
        // The last slot counts in full and the ones before it by their step. Five agents give
        // three faces and "+2", so four slots and 3 * 11 + 19 = 52 pixels; one agent gives 19.
        stackWidth_ = (slotCount - 1) * kStackStep + kFace;
        stack_->setToolTip(appL10n().localAgentsServiceAgentCount(static_cast<int>(agents.size())));
    }
    stack_->setFixedSize(stackWidth_, kFace);
    gear_ = localAgentsText(QStringLiteral("\u2699"), AppTextStyles::bodyMedium(), p.textSecondary(), this);
    gear_->setVisible(false);
    row->addWidget(stack_, 0, Qt::AlignVCenter);
    row->addWidget(gear_, 0, Qt::AlignVCenter);
}

QString LocalAgentsServiceCard::statusText() const
{
    return status_->text();
}

void LocalAgentsServiceCard::hoverChanged()
{
    // Faces fade out while the gear fades in. Midway both are visible and both take room in the
    // row; at either end the hidden one takes none.
    fadeWithHover(stack_, true);
    fadeWithHover(gear_);
}

AgentKindChip::AgentKindChip(QString label, std::optional<QString> detail, QIcon icon, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), detail_(std::move(detail)), icon_(std::move(icon))
{
    setFixedHeight(22);
    // The tooltip carries the full text because paintEvent() may have to shorten it.
    setToolTip(text());
}

QString AgentKindChip::text() const
{
    return detail_ ? label_ + QStringLiteral(" \u00B7 ") + *detail_ : label_;
}

QSize AgentKindChip::sizeHint() const
{
    // Padding 8, icon 16, gap 4 and padding 8 make 36 pixels around the text, so a text 60 pixels
    // wide asks for 96. paintEvent() uses the same numbers, and the two must change together.
    return {8 + 16 + 4 + QFontMetrics(AppTextStyles::labelSmall().font()).horizontalAdvance(text()) + 8, 22};
}

void AgentKindChip::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = AppTextStyles::labelSmall().font();
    const QFontMetrics fm(font);
    // In a chip 80 pixels wide the text gets at most 80 - 36 = 44 and is elided beyond that. The
    // lower bound of 0 covers a chip narrower than 36. In a wider chip the box still ends 8 pixels
    // after the text instead of filling the widget.
    const int textWidth = std::min(fm.horizontalAdvance(text()), std::max(0, width() - 8 - 16 - 4 - 8));
    const QRectF box(0, 0, 8 + 16 + 4 + textWidth + 8, height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.surfaceMuted());
    painter.drawRoundedRect(box, 8, 8);
    icon_.paint(&painter, QRect(8, (height() - 16) / 2, 16, 16));
    painter.setFont(font);
    painter.setPen(p.textSecondary());
    painter.drawText(QRectF(8 + 16 + 4, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     fm.elidedText(text(), Qt::ElideRight, textWidth));
}

// Stacks the head, a row with the kind chip and the more control, and the footer. A click on the
// card and the more control both lead to openMenu().
LocalAgentCard::LocalAgentCard(ProviderContainer& scope, LocalAgentCardInputs inputs, QWidget* parent)
    : LocalAgentsCardFrame(parent), scope_(scope), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("local-agent-") + inputs_.binding.agentId);
    setOnTap([this](QPoint at) { openMenu(at); });
    // The footer row spans the card's width; the rows above keep their own padding.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const std::optional<SessionPeer> peer = scope.read(userCacheProvider)->peek(inputs_.binding.userId);
    // The cached picture, if there is one, serves as the start; afterwards the subscription keeps
    // the head up to date. The callback also stores the new name in inputs_, so the card's data
    // agrees with its label.
    peer_ = addAgentCardHead(scope, this, column, inputs_.binding.userId, inputs_.displayName, peer ? peer->avatarUrl : QString(),
                             [this](const SessionPeer& known) {
                                 inputs_.displayName = localAgentDisplayName(known, inputs_.binding);
                                 return inputs_.displayName;
                             });
    column->addSpacing(8);

    const AppLocalizations& l = appL10n();
    QString label;
    std::optional<QString> detail;
    // An added service with a known class shows the class with the service name as detail, one
    // without a class shows just its name, and a service that is not added shows a text saying so.
    if (inputs_.serviceAdded && inputs_.serviceClass) {
        label = localagentserviceclass::label(*inputs_.serviceClass);
        detail = inputs_.serviceName;
    } else if (inputs_.serviceAdded) {
        label = inputs_.serviceName;
    } else {
        label = l.localAgentsServiceNotAdded(inputs_.serviceName);
    }
    // Comparing an absent class with a value gives false, so a service of unknown class gets the
    // code icon.
    const bool modelApi = inputs_.serviceClass == LocalAgentServiceClass::modelApi;
    chip_ = new AgentKindChip(label, detail,
                              kitIcon(modelApi ? KitIcon::network : KitIcon::code),
                              this);
    auto* chipRow = new QHBoxLayout;
    chipRow->setContentsMargins(12, 0, 12, 0);
    chipRow->addWidget(chip_, 0, Qt::AlignLeft);
    chipRow->addStretch(1);
    more_ = new LocalAgentsMoreControl(l.agentManageTitle(), [this](QPoint at) { openMenu(at); }, this);
    chipRow->addWidget(more_);
    column->addLayout(chipRow);
    // The stretch takes up spare height, which keeps the footer at the bottom edge of a taller
    // card.
    column->addStretch(1);
    column->addWidget(new LocalAgentFooterRow(scope, inputs_.binding, this));
}

void LocalAgentCard::hoverChanged()
{
    fadeWithHover(more_);
}

QString LocalAgentCard::chipText() const
{
    return chip_->text();
}

QList<QString> LocalAgentCard::menuLabels() const
{
    const AppLocalizations& l = appL10n();
    // Written out separately from the items in openMenu(), so a change to an entry or its order
    // has to be made in both places.
    return {l.localAgentsOpenChat(), l.agentManageTitle(), FinderService::revealLabel(l), l.localAgentsDeleteAction()};
}

void LocalAgentCard::openMenu(QPoint globalPos)
{
    const AppLocalizations& l = appL10n();
    // The items are built from a copy, and the reveal action captures the folder by value, so an
    // open menu does not depend on later changes to inputs_.
    const LocalAgentCardInputs in = inputs_;
    // The workspace root goes first; the working directory stands in when no root is set.
    const QString folder = in.binding.workspaceRoot.isEmpty() ? in.binding.workdir : in.binding.workspaceRoot;
    QList<ContextMenuItem> items{
        {.label = l.localAgentsOpenChat(), .icon = kitIcon(KitIcon::message), .onTap = in.openChat},
        {.label = l.agentManageTitle(), .icon = kitIcon(KitIcon::settings), .onTap = in.manage,
         .enabled = static_cast<bool>(in.manage)},
        {.label = FinderService::revealLabel(l), .icon = kitIcon(KitIcon::folder),
         .onTap = [folder] { FinderService::revealInFinder(folder); }},
        {.label = l.localAgentsDeleteAction(), .icon = kitIcon(KitIcon::trash, KitRoles::danger), .onTap = in.remove,
         .destructive = true},
    };
    fireAndForget("localAgents.card.menu", showDesktopContextMenu(this, QPointF(globalPos), std::move(items)));
}

// Builds one of two kinds of card, chosen by inputs_.pipe: a pipe card names its owner in the chip
// and has a fixed footer, while the other kind shows a SKILL.md chip and can add a live session
// count to its footer.
LocalAgentsChannelCard::LocalAgentsChannelCard(ProviderContainer& scope, LocalAgentsChannelCardInputs inputs, QWidget* parent)
    : LocalAgentsCardFrame(parent), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("local-agents-channel-") + inputs_.creds.agentId);
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    peer_ = addAgentCardHead(scope, this, column, inputs_.creds.userId, inputs_.displayName, inputs_.avatarUrl,
                             [this](const SessionPeer& known) {
                                 // Both name and picture are written back to inputs_, from which
                                 // the accessible name is later built.
                                 inputs_.displayName = localAgentDisplayNameOf(known, inputs_.creds.nickname);
                                 inputs_.avatarUrl = known.avatarUrl;
                                 return inputs_.displayName;
                             });
    column->addSpacing(8);
    auto* chipRow = new QHBoxLayout;
    chipRow->setContentsMargins(12, 0, 12, 0);
    if (inputs_.pipe)
        chipRow->addWidget(new AgentKindChip(l.machinePipeKind(), l.machinePipeChipOwner(inputs_.ownerName),
                                             kitIcon(KitIcon::plug), this));
    else
        chipRow->addWidget(new AgentKindChip(QStringLiteral("SKILL.md"), std::nullopt,
                                             kitIcon(KitIcon::download), this));
    chipRow->addStretch(1);
    more_ = new LocalAgentsMoreControl(inputs_.pipe ? l.agentManageTitle() : l.settingsTitle(),
                                       [this](QPoint at) { openMenu(at); }, this);
    chipRow->addWidget(more_);
    column->addLayout(chipRow);
    column->addStretch(1);
    footer_ = localAgentsText(QString(), AppTextStyles::labelSmall(), p.textTertiary(), this);
    footer_->setObjectName(QStringLiteral("channel-footer"));
    footer_->setFixedHeight(28);
    footer_->setContentsMargins(12, 0, 12, 0);
    // The selector goes by object name, so it works just because the name was set above, and it
    // keeps the border off other labels.
    footer_->setStyleSheet(QStringLiteral("QLabel#channel-footer { border-top: 1px solid %1; }").arg(p.divider().name()));
    column->addWidget(footer_);
    setCursor(Qt::PointingHandCursor);
    setOnTap([this](QPoint at) { openMenu(at); });
    // Fills the footer before any count is known; a successful read calls this again with the
    // number.
    showFooter();
    // A pipe card, or one without a reader, never polls. The others read once at once, so the
    // count need not wait for the first timer period.
    if (!inputs_.pipe && inputs_.liveSessions) {
        readCount();
        refresh_ = Clock::current().periodic(kSessionsRefreshMs, [this] { readCount(); });
    }
}

// Tells a read still under way that the card is gone; the flag itself lives on through the
// coroutine's own reference.
LocalAgentsChannelCard::~LocalAgentsChannelCard()
{
    *alive_ = false;
}

void LocalAgentsChannelCard::hoverChanged()
{
    fadeWithHover(more_);
}

QString LocalAgentsChannelCard::footerText() const
{
    const AppLocalizations& l = appL10n();
    const QString dot = QStringLiteral(" \u00B7 ");
    if (inputs_.pipe) return inputs_.stateLabel + dot + inputs_.bindingText;
    QString text = inputs_.stateLabel;
    if (inputs_.away) text += dot + l.machineChannelAwayFooter();
    // No count yet adds nothing, a count of 0 adds the idle text, and a count of 2 adds the
    // sessions text for 2. An unread count is thus never shown as idle.
    if (count_) text += dot + (*count_ == 0 ? l.machineChannelAgentCardIdle() : l.machineChannelAgentCardSessions(*count_));
    return text;
}

void LocalAgentsChannelCard::showFooter()
{
    footer_->setText(footerText());
    const QString dot = QStringLiteral(" \u00B7 ");
    // Joins name, kind and state or binding, which the card otherwise shows in separate places,
    // into one text for assistive tools.
    setAccessibleName(inputs_.pipe ? inputs_.displayName + dot + appL10n().machinePipeKind() + dot + inputs_.bindingText
                                   : inputs_.displayName + dot + QStringLiteral("SKILL.md") + dot + inputs_.stateLabel);
}

void LocalAgentsChannelCard::readCount()
{
    // A read that ends after the card went away is dropped; a failing one keeps the last count.
    fireAndForget("localAgents.channel.sessions", [](LocalAgentsChannelCard* card, std::shared_ptr<bool> alive,
                                                     std::function<Task<int>()> read) -> Task<void> {
        // Being optional, it stays empty after a caught failure, which sets that apart from a real
        // count of 0.
        std::optional<int> count;
        try {
            // The reader came in as a parameter, so the coroutine's frame keeps it alive while its
            // task runs, even if the card goes away.
            Task<int> reading = read();
            count = co_await std::move(reading);
        } catch (const std::exception&) {
        }
        // The flag has to be read before card is touched, because the card may have been destroyed
        // during the wait.
        if (!*alive || !count) co_return;
        card->count_ = count;
        card->showFooter();
    }(this, alive_, inputs_.liveSessions));
}

QList<ContextMenuItem> LocalAgentsChannelCard::menuItems() const
{
    const AppLocalizations& l = appL10n();
    QList<ContextMenuItem> items;
    if (inputs_.pipe) {
        items.append({.label = l.localAgentsOpenChat(), .icon = kitIcon(KitIcon::message), .onTap = inputs_.openChat});
        items.append({.label = l.agentManageTitle(), .icon = kitIcon(KitIcon::users), .onTap = inputs_.manage});
    } else {
        // The way back is offered just while the channel is away, and then stands first, so the
        // positions of the other entries shift by one.
        if (inputs_.away)
            items.append({.label = l.machineChannelBackAction(), .icon = kitIcon(KitIcon::person),
                          .onTap = inputs_.back});
        items.append({.label = l.localAgentsOpenChat(), .icon = kitIcon(KitIcon::message), .onTap = inputs_.openChat});
        items.append({.label = l.settingsTitle(), .icon = kitIcon(KitIcon::settings), .onTap = inputs_.manage});
    }
    // Both kinds list the delete entry in any case; without a remove callback it is greyed out
    // instead of left out.
    items.append({.label = l.localAgentsDeleteAction(), .icon = kitIcon(KitIcon::trash, KitRoles::danger), .onTap = inputs_.remove,
                  .destructive = true, .enabled = static_cast<bool>(inputs_.remove)});
    return items;
}

QList<QString> LocalAgentsChannelCard::menuLabels() const
{
    QList<QString> labels;
    // Taken from menuItems(), so the labels follow any change made to the menu there.
    for (const ContextMenuItem& item : menuItems()) labels.append(item.label);
    return labels;
}

void LocalAgentsChannelCard::openMenu(QPoint globalPos)
{
    // The items are built at the moment of opening, so they reflect the inputs as they stand then.
    fireAndForget("localAgents.channel.menu", showDesktopContextMenu(this, QPointF(globalPos), menuItems()));
}

// A tile that offers to add something. An empty onTap turns it off as a whole: arrow cursor, half
// opacity and no highlight under the pointer.
LocalAgentsGhostTile::LocalAgentsGhostTile(QString label, std::function<void()> onTap, QWidget* parent)
    : LocalAgentsCardFrame(parent), label_(std::move(label)), enabled_(static_cast<bool>(onTap))
{
    setAccessibleName(label_);
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setOnTap([onTap](QPoint) {
        if (onTap) onTap();
    });
}

void LocalAgentsGhostTile::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(enabled_ ? 1.0 : 0.5);
    const bool lit = hovered() && enabled_;
    desktopCardDecoration(this, std::nullopt, lit).paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1));
    const QColor ink = lit ? p.textSecondary() : p.textTertiary();
    const QFont font = AppTextStyles::bodyMedium().font();
    const QFontMetrics fm(font);
    const QString text = QStringLiteral("+  ") + label_;
    painter.setFont(font);
    painter.setPen(ink);
    // The elision width of width() - 24 matches the inset of 12 on both sides: a tile 200 pixels
    // wide leaves 176 for the plus sign and label together.
    painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, width() - 24));
}

LocalAgentsTileGrid::LocalAgentsTileGrid(double minTile, QWidget* parent) : QWidget(parent), minTile_(minTile)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth() just for widgets whose policy asks for it; without this the
    // grid would not grow as its columns become fewer.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Replaces the tiles and takes ownership of the new ones. The lists must not overlap: a tile
// passed in again would still be deleted with the old ones.
void LocalAgentsTileGrid::setTiles(QList<QWidget*> tiles)
{
    // Deletion waits for the event loop, so a tile whose own click led to this call is not
    // destroyed while its handler runs.
    for (QWidget* old : tiles_) old->deleteLater();
    tiles_ = std::move(tiles);
    for (QWidget* t : tiles_) {
        t->setParent(this);
        makeLocalAgentsTileTappable(t);
        // setParent() hides a widget, so the tile has to be shown again.
        t->show();
    }
    relayout();
    // The number and heights of the tiles affect the size hint, so the surrounding layout has to
    // ask for it again.
    updateGeometry();
}

// Repeats the row breaking of relayout() without moving anything; the two must stay in step or the
// last row is cut off. Five tiles 80 high in three columns break at index 3 and need 80, a gap and
// 80. An empty grid needs 0.
int LocalAgentsTileGrid::heightForWidth(int width) const
{
    const LocalAgentsTileFit fit = localAgentsTileFit(width, minTile_);
    int height = 0;
    int rowHeight = 0;
    for (int i = 0; i < tiles_.size(); ++i) {
        if (i % fit.columns == 0 && i > 0) {
            height += rowHeight + static_cast<int>(LocalAgentsTab::kGap);
            rowHeight = 0;
        }
        // A row is as high as its tallest tile, measured by minimum height and not by size hint,
        // so a tile must have a minimum height to take up any room.
        rowHeight = std::max(rowHeight, tiles_[i]->minimumHeight());
    }
    return height + rowHeight;
}

QSize LocalAgentsTileGrid::sizeHint() const
{
    // Before the first layout there is no width yet, so the height is worked out for a grid one
    // minimum tile wide.
    return {static_cast<int>(minTile_), heightForWidth(width() > 0 ? width() : static_cast<int>(minTile_))};
}

void LocalAgentsTileGrid::resizeEvent(QResizeEvent*)
{
    relayout();
}

void LocalAgentsTileGrid::relayout()
{
    const LocalAgentsTileFit fit = localAgentsTileFit(width(), minTile_);
    columns_ = fit.columns;
    tileWidth_ = fit.tileWidth;
    double y = 0;
    int rowHeight = 0;
    for (int i = 0; i < tiles_.size(); ++i) {
        const int column = i % fit.columns;
        if (column == 0 && i > 0) {
            y += rowHeight + LocalAgentsTab::kGap;
            rowHeight = 0;
        }
        QWidget* t = tiles_[i];
        const int h = t->minimumHeight();
        // Each x is computed from the column number in fractions and rounded just once, so errors
        // do not add up along a row. With tiles of 100.4 and a gap of 10, the third column starts
        // at 2 * 110.4 = 220.8, placed at 221; the width is rounded down to 100 so that a tile
        // does not run into its neighbour.
        const double x = column * (fit.tileWidth + LocalAgentsTab::kGap);
        t->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(y), static_cast<int>(std::floor(fit.tileWidth)), h);
        // Shorter tiles keep their own height at the top of the row; the tallest one decides where
        // the next row starts.
        rowHeight = std::max(rowHeight, h);
    }
}

