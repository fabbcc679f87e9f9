/*
 * Shows the command runs held by agentActivityProvider and lets the user end one. The constructor
 * subscribes to the provider, and each change, tick or stop goes through rebuild, which reads the
 * runs again and replaces the whole body. A one-second ticker exists just while a shown run is
 * going, to move its elapsed time on. stop looks up the process, marks the run in stopping_ so
 * that the next rebuild disables its button, and awaits the terminate function, which a caller can
 * replace.
 */
#include "app/features/local_agents/presentation/activity_log_page.h"

#include "app/core/providers/user_cache.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/local_agents/logic/activity/agent_activity_format.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

// The page keeps a reference to the container, which therefore has to outlive it. An absent agent
// id means that the runs of each agent are shown.
LocalAgentsActivityLogPage::LocalAgentsActivityLogPage(ProviderContainer& scope, std::optional<QString> agentId, QWidget* parent)
    : QWidget(parent), scope_(scope), agentId_(std::move(agentId)), terminate_(ProcessControl::terminate)
{
    setObjectName(QStringLiteral("local-agents-activity"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 8, 0, 8);
    sub_ = scope_.listen(agentActivityProvider, [this](const QList<AgentCommandRun>&) { rebuild(); });
    rebuild();
}

QList<QStringList> LocalAgentsActivityLogPage::rows() const
{
    return rows_;
}

void LocalAgentsActivityLogPage::rebuild()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    // The old body is deleted later because rebuild can be reached from the click of a stop button
    // inside it; deleting at once would destroy the button during its own signal.
    if (body_) body_->deleteLater();
    body_ = new QWidget(this);
    auto* list = new QVBoxLayout(body_);
    list->setContentsMargins(0, 0, 0, 0);
    rows_.clear();
    QList<AgentCommandRun> runs;
    for (const AgentCommandRun& run : scope_.read(agentActivityProvider))
        if (!agentId_ || run.agentId == *agentId_) runs.append(run);
    // A stable sort keeps runs with the same start time in the provider's order, so rows do not
    // swap places between the redraws.
    std::stable_sort(runs.begin(), runs.end(), [](const AgentCommandRun& a, const AgentCommandRun& b) { return a.startedAt > b.startedAt; });
    const QList<LocalAgentBinding> bindings = scope_.read(localAgentsProvider.notifier)->bindings();
    const QDateTime now = Clock::current().now();
    bool anyRunning = false;
    if (runs.isEmpty()) {
        QLabel* empty = localAgentsText(l.localAgentsActivityEmpty(), AppTextStyles::bodySmall().font(), p.textTertiary(), body_);
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setContentsMargins(32, 32, 32, 32);
        list->addWidget(empty);
    }
    for (const AgentCommandRun& run : runs) {
        // The raw id stays as the name when no binding matches, as for an agent that was removed
        // after its command ran.
        QString name = run.agentId;
        for (const LocalAgentBinding& b : bindings)
            if (b.agentId == run.agentId) name = localAgentDisplayName(scope_.read(userCacheProvider)->peek(b.userId), b);
        const bool running = run.state == AgentCommandState::running;
        // Looks at the filtered runs, so on a page for one agent another agent's running command
        // does not keep the ticker going.
        anyRunning = anyRunning || running;
        const QString status = running ? l.localAgentActivityRunning() + QStringLiteral(" \u00B7 ") +
                                             activityElapsedLabel(l, std::chrono::milliseconds(run.startedAt.msecsTo(now)))
                                       : activityStateLabel(l, run);
        rows_.append({name, status, run.command});
        auto* row = new QWidget(body_);
        row->setObjectName(QStringLiteral("activity-row-") + run.id);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 12, 16, 12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* head = new QHBoxLayout;
        head->addWidget(localAgentsText(name, AppTextStyles::bodySmall().font(), p.textPrimary(), row));
        head->addSpacing(8);
        head->addWidget(localAgentsText(status, AppTextStyles::bodySmall().font(), p.textSecondary(), row), 1);
        texts->addLayout(head);
        texts->addWidget(localAgentsText(run.command, QFontDatabase::systemFont(QFontDatabase::FixedFont), p.textSecondary(), row));
        layout->addLayout(texts, 1);
        if (running && run.canStop()) {
            // The id is copied into the handler, because run refers to a list that is gone once
            // rebuild returns.
            auto* stopButton = AppButton::ghost(l.localAgentActivityStop(), [this, id = run.id] {
                fireAndForget("localAgents.activity.stop", stop(id));
            });
            stopButton->setObjectName(QStringLiteral("activity-stop"));
            stopButton->setToolTip(l.localAgentActivityStopTooltip());
            // The button is created anew on each rebuild, so its disabled state has to be derived
            // from stopping_ or the next tick would enable it again.
            stopButton->setEnabled(!stopping_.contains(run.id));
            layout->addWidget(stopButton);
        }
        list->addWidget(row);
    }
    list->addStretch(1);
    column_->addWidget(body_);
    // An active ticker is left running: this code is also reached from its own tick, and starting
    // a new one each time would shift the beat. It is cancelled as soon as no shown run is going.
    if (anyRunning && !ticker_.active()) ticker_ = Clock::current().periodic(1000, [this] { rebuild(); });
    else if (!anyRunning) ticker_.cancel();
}

// Does nothing for an unknown run, for one without a process id, or for one that is already being
// stopped.
Task<void> LocalAgentsActivityLogPage::stop(QString runId)
{
    std::optional<QString> pid;
    for (const AgentCommandRun& run : scope_.read(agentActivityProvider))
        if (run.id == runId) pid = run.pid;
    if (!pid || stopping_.contains(runId)) co_return;
    QPointer<LocalAgentsActivityLogPage> self(this);
    // Marked before the rebuild, so the button is already disabled while the termination is
    // awaited.
    stopping_.insert(runId);
    rebuild();
    const bool stopped = co_await terminate_(*pid);
    // The page may be closed during the wait, and after that no member may be touched.
    if (!self) co_return;
    stopping_.remove(runId);
    rebuild();
    // On failure the mark has already been removed, so the button is enabled again if the run can
    // still be stopped.
    if (!stopped) showAppSnack(this, appL10n().localAgentActivityStopFailed(), AppSnackType::error);
}

// Completes when the modal closes, so a caller that awaits it resumes after the user is done with
// the log.
Task<void> showActivityLog(QWidget* context, ProviderContainer& scope, std::optional<QString> agentId)
{
    PushAsModalOptions options;
    options.title = appL10n().localAgentsActivityTitle();
    options.size = DesktopModalSize::compact;
    options.adaptiveHeight = true;
    co_await pushAsModal(context, new LocalAgentsActivityLogPage(scope, std::move(agentId)), std::move(options));
}
