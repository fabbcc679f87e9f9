/*
 * Keeps a card's footer current from the activity provider, the channel port provider and a clock
 * timer. Each of them ends in redraw(), which reads the state afresh and shows one of two sets of
 * widgets in the same row: folder and status, or command and elapsed time. redraw() also calls
 * syncTicker(), so the timer's pace follows whether a command runs. The constructor creates the
 * widgets before it subscribes, because redraw() uses them without null checks.
 */
#include "app/features/local_agents/presentation/local_agent_footer_row.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/motion_feedback.h"
#include "app/features/local_agents/logic/activity/agent_activity_format.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/l10n/app_localizations.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

constexpr int kFooterReadyDot = 6;

QLabel* footerRowLabel(const QString& text, QColor color, bool mono, QWidget* parent)
{
    QFont font = AppTextStyles::labelSmall().font();
    if (mono) {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Takes only the families from the system's fixed font; size and weight stay those of the
        // label style.
        font.setFamilies(fixed.families());
    }
    return localAgentsText(text, font, color, parent);
}

class FooterReadyDot : public QWidget {
public:
    FooterReadyDot(QColor color, QWidget* parent) : QWidget(parent), color_(color)
    {
        setFixedSize(kFooterReadyDot, kFooterReadyDot);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

} // namespace

LocalAgentFooterRow::LocalAgentFooterRow(ProviderContainer& scope, LocalAgentBinding binding, QWidget* parent)
    : QWidget(parent), scope_(scope), binding_(std::move(binding))
{
    setObjectName(QStringLiteral("agent-footer"));
    setFixedHeight(28);
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    folder_ = footerRowLabel(binding_.workdir, p.textTertiary(), true, this);
    folder_->setObjectName(QStringLiteral("agent-footer-folder"));
    folder_->setMinimumWidth(0);
    // Ignored keeps the path's own length out of the layout, so a long path cannot widen the card;
    // the stretch gives the label the space that is left.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(folder_, 1);
    row->addSpacing(8);
    readyDot_ = new FooterReadyDot(p.accent(), this);
    row->addWidget(readyDot_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    status_ = footerRowLabel(QString(), p.textTertiary(), false, this);
    status_->setObjectName(QStringLiteral("agent-footer-status"));
    row->addWidget(status_);

    runningDot_ = new FooterReadyDot(p.accent(), nullptr);
    pulse_ = new ActivityPulse(false, runningDot_, 0.35, this);
    row->addWidget(pulse_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    command_ = footerRowLabel(QString(), p.textPrimary(), true, this);
    command_->setObjectName(QStringLiteral("agent-footer-command"));
    command_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(command_, 1);
    row->addSpacing(8);
    elapsed_ = footerRowLabel(QString(), p.textTertiary(), false, this);
    elapsed_->setObjectName(QStringLiteral("agent-footer-elapsed"));
    row->addWidget(elapsed_);

    // Nothing here listens to the runtime, so a change in connection or turn times shows with the
    // next redraw, which the ticker brings to a visible row.
    activity_ = scope_.listen(agentActivityProvider, [this](const QList<AgentCommandRun>&) { redraw(); });
    port_ = scope_.listen(localAgentsChannelPortProvider, [this](const LocalAgentsChannelPort&) { redraw(); });
    // The first fill also starts the ticker, since period_ is still 0 and equals neither period.
    redraw();
}

std::optional<AgentCommandRun> LocalAgentFooterRow::runningCommand() const
{
    std::optional<AgentCommandRun> latest;
    // Picks this agent's latest running command; on equal start times >= lets the later list entry
    // win.
    for (const AgentCommandRun& run : scope_.read(agentActivityProvider))
        if (run.agentId == binding_.agentId && run.state == AgentCommandState::running &&
            (!latest || run.startedAt >= latest->startedAt))
            latest = run;
    return latest;
}

QString LocalAgentFooterRow::statusText() const
{
    return status_->text();
}

QString LocalAgentFooterRow::commandText() const
{
    return command_->text();
}

QString LocalAgentFooterRow::elapsedText() const
{
    return elapsed_->text();
}

void LocalAgentFooterRow::redraw()
{
    const AppLocalizations& l = appL10n();
    // One reading of the clock serves all labels, so they cannot disagree within a redraw.
    const QDateTime now = Clock::current().now();
    const std::shared_ptr<LocalAgentRuntime> runtime = scope_.read(localAgentRuntimeProvider);
    const bool connected = runtime->connectedAgentIds().contains(binding_.agentId);
    const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);
    // The port's callback may be unset, so it is tested before the call; unset means not waiting.
    const bool waiting = port.waitsForDeclaredService && port.waitsForDeclaredService(binding_.hostId);
    QStringList parts{connected ? l.localAgentsLiveOnline() : l.localAgentsLiveOffline()};
    if (waiting) parts << l.localAgentsLiveWaitingPickup();
    if (const std::optional<QDateTime> last = runtime->lastTurnAt(binding_.agentId))
        parts << l.localAgentsLiveSpoke(agentLastTurnLabel(l, *last, now));
    if (const std::optional<QDateTime> next = runtime->nextRunFor(binding_.agentId))
        parts << l.localAgentsLiveNextRun(agentNextRunLabel(l, *next, now));
    // Joining a list leaves no stray separator when a part is absent.
    status_->setText(parts.join(QStringLiteral(" \u00b7 ")));

    const std::optional<AgentCommandRun> run = runningCommand();
    folder_->setVisible(!run);
    // The steady dot needs both an idle agent and a connection; an offline agent shows its status
    // text without it.
    readyDot_->setVisible(!run && connected);
    status_->setVisible(!run);
    pulse_->setVisible(run.has_value());
    pulse_->setActive(run.has_value());
    command_->setVisible(run.has_value());
    elapsed_->setVisible(run.has_value());
    command_->setText(run ? run->command : QString());
    elapsed_->setText(run ? activityElapsedLabel(l, std::chrono::milliseconds(run->startedAt.msecsTo(now))) : QString());
    syncTicker(run.has_value());
}

void LocalAgentFooterRow::syncTicker(bool running)
{
    const int64_t period = running ? kRunningTickMs : kIdleTickMs;
    // redraw() comes through here every time. Without this return each redraw would restart the
    // timer, and updates arriving every 500 ms would keep the 1,000 ms tick from ever firing.
    if (period == period_) return;
    period_ = period;
    ticker_.cancel();
    ticker_ = Clock::current().periodic(period, [this] {
        // The timer goes on while the row is hidden, but skips the work; once shown again, the row
        // catches up on the next tick.
        if (isVisible()) redraw();
    });
}

void LocalAgentFooterRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPen pen(AppPaletteContext::palette(this).divider());
    pen.setWidthF(0.5);
    painter.setPen(pen);
    // Centred at 0.25, the half-pixel pen covers y from 0 to 0.5, so the line is not cut off at
    // the top edge.
    painter.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
}
