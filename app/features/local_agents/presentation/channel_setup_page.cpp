/*
 * Shows one instruction to paste into another tool and copies it on a click. The constructor lays
 * out the labels for its kind with the lead and instruction still empty, then refresh() fills them
 * from the channel port, once at the start and again when the port provider notifies. instruction_
 * holds the real text while the block may show a placeholder, so copy() and pending() go by
 * instruction_ and not by the label.
 */
#include "app/features/local_agents/presentation/channel_setup_page.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

ChannelSetupPage::ChannelSetupPage(ProviderContainer& scope, Kind kind, QWidget* parent)
    : QWidget(parent), scope_(scope), kind_(kind)
{
    setObjectName(QStringLiteral("channel-setup"));
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    const QFont small = AppTextStyles::bodySmall().font();
    if (kind_ == Kind::skill) {
        column->setContentsMargins(24, 16, 24, 24);
        column->addWidget(localAgentsText(l.machineChannelSetupHeadline(), AppTextStyles::titleMedium().font(), p.textPrimary(), this, true));
        column->addSpacing(8);
        column->addWidget(localAgentsText(l.machineChannelSetupIntro(), AppTextStyles::bodyMedium().font(), p.textPrimary(), this, true));
        column->addSpacing(4);
        column->addWidget(localAgentsText(l.machineChannelRunningRequired(), small, p.textTertiary(), this, true));
        column->addSpacing(24);
        // Only this kind has a lead line; for the other one lead_ stays null, which refresh() and
        // leadText() check.
        lead_ = localAgentsText(QString(), small, p.textSecondary(), this, true);
        column->addWidget(lead_);
        column->addSpacing(12);
    } else {
        column->setContentsMargins(20, 24, 20, 20);
        column->addWidget(localAgentsText(l.localAgentsAddServiceOtherPaste(), AppTextStyles::bodyMedium().font(), p.textPrimary(), this, true));
        column->addSpacing(4);
        column->addWidget(localAgentsText(l.machineChannelRunningRequired(), small, p.textTertiary(), this, true));
        column->addSpacing(24);
    }
    block_ = localAgentsText(QString(), QFontDatabase::systemFont(QFontDatabase::FixedFont), p.textPrimary(), this, true);
    block_->setObjectName(QStringLiteral("channel-instruction"));
    block_->setMargin(12);
    block_->setCursor(Qt::PointingHandCursor);
    block_->setToolTip(l.localAgentsCheckCopyCommand());
    // The rule selects by object name, so it must match the name set above or the border is lost.
    block_->setStyleSheet(QStringLiteral("QLabel#channel-instruction { border: 1px solid %1; border-radius: 10px; }")
                              .arg(p.divider().name()));
    // A plain label has no click signal, so the page watches the label's events in eventFilter().
    block_->installEventFilter(this);
    column->addWidget(block_);
    column->addSpacing(8);
    column->addWidget(localAgentsText(kind_ == Kind::skill ? l.machineChannelSetupRestartHint() : l.localAgentsAddServiceOtherOutcome(),
                                      small, p.textTertiary(), this, true));
    column->addStretch(1);
    subs_.push_back(scope_.listen(localAgentsChannelPortProvider, [this](const auto&) { refresh(); }));
    refresh();
}

// subs_ is the last member and so is destroyed first, before instruction_, which the listener
// writes through refresh().
ChannelSetupPage::~ChannelSetupPage() = default;

void ChannelSetupPage::refresh()
{
    const AppLocalizations& l = appL10n();
    const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);
    // Both branches are members of the local port, so the reference is valid only as long as port
    // lives.
    const std::function<QString()>& text = kind_ == Kind::skill ? port.skillInstallText : port.serviceInstallText;
    instruction_ = text ? text() : QString();
    if (lead_) lead_->setText(port.isActivated() ? l.machineChannelSetupAnother() : l.machineChannelSetupPaste());
    block_->setText(instruction_.isEmpty() ? l.machineChannelSetupPreparing() : instruction_);
}

QString ChannelSetupPage::leadText() const
{
    return lead_ ? lead_->text() : QString();
}

bool ChannelSetupPage::eventFilter(QObject* watched, QEvent* event)
{
    // A click does nothing while the instruction is empty, so it cannot put the placeholder on the
    // clipboard. The event still goes on to the label.
    if (watched == block_ && event->type() == QEvent::MouseButtonRelease && !instruction_.isEmpty()) copy();
    return QWidget::eventFilter(watched, event);
}

void ChannelSetupPage::copy() const
{
    QApplication::clipboard()->setText(instruction_);
}
