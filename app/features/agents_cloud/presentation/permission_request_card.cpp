/*
 * Shows one permission request with its countdown and sends the user's answer. The constructor
 * builds the widgets once, and refresh fills them from the request, the agent's name, the clock
 * and busy_, so each change of state ends in a call to it. A click goes through decide to
 * sendDecision, which outlives the card if need be. The card does not remove itself: after an
 * answer or on expiry it resolves the request in the notifier, and the owner that listens there
 * drops the card.
 */
#include "app/features/agents_cloud/presentation/permission_request_card.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/text/system_line.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/countdown_pie_painter.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/permission/permission_card_timing.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/state/state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr Logger permissionCardLog{"agents.permission_card"};

} // namespace

PermissionRequestCard::PermissionRequestCard(ProviderContainer& scope, PermissionRequest request, QString agentName,
                                             QWidget* parent)
    : QWidget(parent), scope_(scope), request_(std::move(request)), agentName_(std::move(agentName)),
      firstShownMs_(Clock::current().nowMs())
{
    // The request id makes the name unique to the card, and the style sheet below selects by that
    // name, so background and border apply to the card and not to the labels inside it.
    setObjectName(QStringLiteral("perm-card-") + request_.requestId);
    // Qt paints a style sheet background on a QWidget subclass like this one only with this
    // attribute set.
    setAttribute(Qt::WA_StyledBackground);
    const AppPalette& palette = AppPaletteContext::palette(this);
    const AppLocalizations& l10n = appL10n();
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                      .arg(objectName(), palette.surface().name(), palette.border().name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("perm-header"));
    header_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
    top->addWidget(header_, 1);
    pie_ = new CountdownPie(14, this);
    pie_->setColor(palette.accent());
    pie_->setObjectName(QStringLiteral("perm-pie"));
    top->addWidget(pie_);
    countdown_ = new QLabel(this);
    countdown_->setObjectName(QStringLiteral("perm-countdown"));
    top->addWidget(countdown_);
    column->addLayout(top);

    operation_ = new QLabel(this);
    operation_->setObjectName(QStringLiteral("perm-operation"));
    operation_->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 15px; color: %1;").arg(palette.textPrimary().name()));
    column->addWidget(operation_);
    target_ = new QLabel(this);
    target_->setObjectName(QStringLiteral("perm-target"));
    target_->setWordWrap(true);
    target_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
    column->addWidget(target_);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("perm-hint"));
    hint_->setWordWrap(true);
    hint_->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(palette.textTertiary().name()));
    column->addWidget(hint_);
    unanswerable_ = new QLabel(l10n.agentPermissionCardUnanswerable(), this);
    unanswerable_->setObjectName(QStringLiteral("perm-unanswerable"));
    unanswerable_->setWordWrap(true);
    unanswerable_->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(palette.textTertiary().name()));
    column->addWidget(unanswerable_);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    struct Answer {
        QString label;
        QString decision;
        const char* name;
    };
    const Answer answers[] = {
        {l10n.machineChannelAssetAllow(), permission_decision::allowOnce, "perm-allow-once"},
        {l10n.agentPermissionCardAllowAlways(), permission_decision::allowAlways, "perm-allow-always"},
        {l10n.agentPermissionCardDeny(), permission_decision::denyOnce, "perm-deny"},
    };
    for (const Answer& a : answers) {
        auto* button = new QPushButton(a.label, this);
        button->setObjectName(QString::fromLatin1(a.name));
        button->setCursor(Qt::PointingHandCursor);
        // Copied for the lambda, because the answers array is gone once the constructor returns,
        // long before a click.
        const QString decision = a.decision;
        connect(button, &QPushButton::clicked, this, [this, decision] { decide(decision); });
        actions->addWidget(button);
        answers_ << button;
    }
    // Marks the first answer, allow once, as the main one; the order of the array above decides
    // which button that is.
    answers_.front()->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 4px 12px; }")
                                        .arg(palette.accent().name()));
    column->addLayout(actions);

    // The first tick comes a second from now, so refresh is called right after to fill the card at
    // once.
    ticker_ = Clock::current().periodic(1000, [this] { tick(); });
    refresh();
}

void PermissionRequestCard::setRequest(PermissionRequest request)
{
    // Leaves busy_ and firstShownMs_ as they are, so a request delivered again neither unlocks the
    // buttons during a send nor moves the time the card was first shown.
    request_ = std::move(request);
    refresh();
}

void PermissionRequestCard::setAgentName(const QString& name)
{
    // The owner passes the name on each rebuild, mostly unchanged, and this spares a redraw.
    if (name == agentName_) return;
    agentName_ = name;
    refresh();
}

void PermissionRequestCard::refresh()
{
    const AppLocalizations& l10n = appL10n();
    header_->setText(agentName_.isEmpty() ? l10n.agentPermissionCardRequestGeneric() : l10n.agentPermissionCardRequest(agentName_));
    // Worked out anew from the fixed first-shown time and the current time instead of counting
    // down, so a late or missed tick does not make the display drift.
    const PermissionCardTiming timing = permissionCardTiming(request_.expiresAt, firstShownMs_, Clock::current().nowMs());
    pie_->setFraction(timing.fraction);
    countdown_->setText(l10n.agentPermissionCardCountdown(timing.shownSeconds));
    operation_->setText(operationLabel(l10n, request_.operation));
    target_->setText(request_.label);
    target_->setVisible(!request_.label.isEmpty());
    hint_->setText(request_.hint.value_or(QString()));
    // A missing hint and an empty one are treated alike: the label is hidden and takes no room in
    // the column.
    hint_->setVisible(request_.hint && !request_.hint->isEmpty());
    unanswerable_->setVisible(!answerable());
    for (QPushButton* b : answers_) {
        // The buttons give way to the unanswerable note when no answer can be sent, and are only
        // disabled while one is on its way.
        b->setVisible(answerable());
        b->setEnabled(!busy_);
    }
}

void PermissionRequestCard::tick()
{
    // Expiry is checked before drawing. While time is left the whole card is redrawn; afterwards
    // the request is resolved in the notifier instead.
    const PermissionCardTiming timing = permissionCardTiming(request_.expiresAt, firstShownMs_, Clock::current().nowMs());
    if (!timing.expired()) {
        refresh();
        return;
    }
    // Expired: gone locally; no decision is sent for it.
    scope_.read(permissionRequestProvider.notifier)->resolve(request_.requestId);
}

void PermissionRequestCard::decide(const QString& decision)
{
    // A request without an agent has no address to answer to.
    if (busy_ || !answerable()) return;
    // Set before the send starts, so a second click on this or another button returns early and
    // only one decision is under way. It is cleared again only after a failure; after a success it
    // stays set until the card goes.
    busy_ = true;
    refresh();
    fireAndForget("agents.permission.decide",
                  sendDecision(QPointer<PermissionRequestCard>(this), &scope_, request_.agentId, request_.requestId, decision));
}

// Takes copies of the ids instead of reading members, as the card may be destroyed while the reply
// is awaited.
Task<void> PermissionRequestCard::sendDecision(QPointer<PermissionRequestCard> self, ProviderContainer* scope,
                                               QString agentId, QString requestId, QString decision)
{
    std::exception_ptr failure;
    try {
        std::shared_ptr<AgentRepository> repository = scope->read(agentRepositoryProvider);
        auto task = repository->decidePermissionRequest(agentId, requestId, decision);
        co_await std::move(task);
    } catch (...) {
        // Kept for use after the try block, where the card's state is restored and the error is
        // shown.
        failure = std::current_exception();
    }
    if (!failure) {
        // Done without looking at self, so an answered request is resolved even when its card is
        // already gone.
        scope->read(permissionRequestProvider.notifier)->resolve(requestId);
        co_return;
    }
    permissionCardLog.w("permission decision failed", failure);
    // The failure is logged in either case, but the rest needs a living card: its buttons are
    // enabled again so the user can retry, and the message is shown over it. The request stays
    // pending, since resolve was not called.
    if (!self) co_return;
    self->busy_ = false;
    self->refresh();
    showAppSnack(self, humanError(failure), AppSnackType::error);
}
