/*
 * Builds the QR contact card of an agent and the scrollable page around it. AgentQrCard fills the
 * shared QrCard with the agent's data and picks the subtitle. AgentQrPage puts an app bar with the
 * back callback above a scroll area that holds one AgentQrCard.
 */
#include "app/features/agents_cloud/presentation/management/agent_qr_card.h"

#include "app/core/widgets/shared/qr_card.h"
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"
#include "app/l10n/app_localizations.h"

#include <QScrollArea>
#include <QVBoxLayout>

AgentQrCard::AgentQrCard(ProviderContainer& scope, QString userId, QString name, QString avatarUrl, QString bio, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-qr-card"));
    const AppLocalizations& l = appL10n();
    // An empty bio is replaced by the localized no-bio text, so the subtitle line isn't left
    // blank.
    card_ = new QrCard(scope, {.userId = std::move(userId), .name = std::move(name), .avatarUrl = std::move(avatarUrl),
                               .subtitle = bio.isEmpty() ? l.qrNoBio() : bio, .footnote = l.agentQrScanHint()},
                       this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(card_);
}

AgentQrPage::AgentQrPage(ProviderContainer& scope, QString userId, QString name, QString avatarUrl, QString bio,
                         std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-qr-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new AgentMobileAppBar(appL10n().agentQrCardTitle(), std::move(onBack)));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(0, 20, 0, 20);
    // Created without a parent: adding it to the holder's layout makes the holder its owner, and
    // the scroll area in turn owns the holder.
    card_ = new AgentQrCard(scope, std::move(userId), std::move(name), std::move(avatarUrl), std::move(bio));
    inner->addWidget(card_, 0, Qt::AlignHCenter);
    // The stretch takes the spare height below, which keeps the card at the top of a tall window.
    inner->addStretch();
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
}
