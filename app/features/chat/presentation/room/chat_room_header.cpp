/*
 * Lays out a room's title, member count and second line once, then fills them again from the
 * providers whenever a subscription fires. The callbacks carry no data into the block: they all
 * run the same rebuild, which reads the current values itself. The second line has one occupant at
 * a time, picked in the order live command, typing, presence. While a command shows or runs, a one
 * second timer also calls rebuild, so elapsed time moves without a provider change. The run id and
 * time that the line resolver returns are kept between rebuilds and handed back to it.
 */
#include "app/features/chat/presentation/room/chat_room_header.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/providers/typing_status_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "app/features/chat/logic/room/room_header_text.h"
#include "app/features/contacts/logic/friend_display_providers.h"
#include "app/features/local_agents/logic/activity/agent_activity_display.h"
#include "app/features/local_agents/logic/activity/agent_activity_format.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QPointer>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Falls back to the cached details while the provider holds no value, so a group's count can show
// before the fetch is done. The pointer from valueOrNull belongs to the local `fetched`, hence the
// copy on return.
std::optional<ConversationDetails> chatRoomHeaderDetails(ProviderContainer& scope, const QString& chatId)
{
    const AsyncValue<ConversationDetails> fetched = scope.read(conversationDetailsProvider(chatId));
    if (const ConversationDetails* d = fetched.valueOrNull()) return *d;
    return scope.read(conversationDetailsCacheProvider)->get(chatId);
}

} // namespace

// Finds the agent bound to the peer's account, collects that agent's runs and lets
// resolveActivityLine pick one. It also changes state: it stores the resolver's answer and may arm
// the ticker, so rebuild calls it at most once per pass.
std::optional<ChatRoomTitle::ActivityLine> ChatRoomTitle::activityLine(int64_t nowMs)
{
    // The peer is the account of one of the user's local agents: its live command, if any.
    if (args_.isGroup || !args_.isAgent || args_.peerId.isEmpty()) return std::nullopt;
    // Stays empty when no binding matches the peer; if several match, the last one wins.
    QString agentId;
    QList<AgentCommandRun> runs;
    try {
        // A provider that throws in this block costs only the activity line: the caller gets
        // nothing and goes on to typing or presence.
        const AsyncValue<LocalAgentList> agents = scope_.read(localAgentsProvider);
        if (const LocalAgentList* list = agents.valueOrNull())
            for (const LocalAgentBinding& b : *list)
                if (b.userId == args_.peerId) agentId = b.agentId;
        // Leaves before the resolver runs, so activityRunId_ and activitySince_ keep their earlier
        // values, as they do after an exception.
        if (agentId.isEmpty()) return std::nullopt;
        for (const AgentCommandRun& r : scope_.read(agentActivityProvider))
            if (r.agentId == agentId) runs << r;
    } catch (const std::exception& e) {
        debugPrint(std::string("[chat_room] agent activity unreadable: ") + e.what());
        return std::nullopt;
    }
    // One `now` serves the resolver, the live count and the elapsed time, so the three agree
    // within a rebuild.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const ActivityLineResolution resolved = resolveActivityLine(activityRunId_, activitySince_, now, runs);
    // Stored even when there is no line to show, because the next call passes both back in.
    activityRunId_ = resolved.runId;
    activitySince_ = resolved.since;
    int live = 0;
    for (const AgentCommandRun& r : runs)
        if (r.isLiveAt(now)) ++live;
    // Elapsed times stay current while a line shows or a run is live.
    if ((resolved.line || live > 0) && !activityTicker_.active()) {
        // The active() check above keeps rebuilds caused by typing or presence from arming a
        // second timer. Nothing else arms the ticker, so with no line and no live run it is not
        // started again.
        QPointer<ChatRoomTitle> self(this);
        activityTicker_ = Clock::current().schedule(1000, [self] {
            if (self) self->rebuild();
        });
    }
    // Checked after the ticker, so a live run that has no line yet still gets another rebuild a
    // second later and can appear then.
    if (!resolved.line) return std::nullopt;
    const AppLocalizations& l = appL10n();
    const AgentCommandRun& run = resolved.line->run;
    ActivityLine line;
    line.agentId = agentId;
    line.running = run.state == AgentCommandState::running;
    // Three live runs give 2, shown as "+2"; one or none gives 0 and no badge.
    line.othersLive = live >= 2 ? live - 1 : 0;
    if (line.running || resolved.line->finished) {
        // A finished run is timed to its own end, so its figure stands still. A running one, or a
        // finished one without endedAt, is timed to now.
        const QDateTime end = resolved.line->finished && run.endedAt ? *run.endedAt : now;
        // A start 500 ms later than `end` would give -500; the clamp makes it 0.
        const auto elapsed = std::chrono::milliseconds(std::max<qint64>(0, run.startedAt.msecsTo(end)));
        line.text = run.command + QStringLiteral(" · ") + activityElapsedLabel(l, elapsed);
    } else {
        // Neither running nor finished: the state comes before the command and no time is shown.
        line.text = activityStateLabel(l, run) + QStringLiteral(" · ") + run.command;
    }
    // The spoken text puts into words what the dot's colour tells the eye. In the last case the
    // visible text already names the state.
    if (line.running)
        line.spoken = l.localAgentActivityRunning() + QStringLiteral(" · ") + line.text;
    else if (resolved.line->finished)
        line.spoken = activityStateLabel(l, run) + QStringLiteral(" · ") + line.text;
    else
        line.spoken = line.text;
    return line;
}

// Fills and shows the row; rebuild hides it beforehand and calls this only with a line in hand.
// The agent id is stored because the tap handler receives no arguments.
void ChatRoomTitle::showActivity(const ActivityLine& line)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    activityAgentId_ = line.agentId;
    activityText_->setText(line.text);
    activityText_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
    activityMore_->setText(line.othersLive > 0 ? QStringLiteral("+") + QString::number(line.othersLive) : QString());
    activityMore_->setVisible(line.othersLive > 0);
    activityMore_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textTertiary().name()));
    const QColor dot = line.running ? palette.accent() : palette.textSecondary();
    // A radius of 4 on the 8 by 8 label makes it a circle.
    activityDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(dot.name()));
    activityRow_->setAccessibleName(line.spoken);
    activityRow_->setVisible(true);
}

// The stored agent id outlives the row, since rebuild hides the row without clearing the id. The
// hidden check is what keeps a line that has gone from opening its agent's history.
void ChatRoomTitle::openHistory()
{
    if (activityAgentId_.isEmpty() || activityRow_->isHidden()) return;
    // The opener comes from a provider and may be empty; the tap then does nothing.
    if (const AgentHistoryOpener open = scope_.read(agentHistoryOpenerProvider)) open(this, activityAgentId_);
}

// Widgets come first, subscriptions second and the first rebuild last, because rebuild uses the
// label pointers without a null check.
ChatRoomTitle::ChatRoomTitle(ProviderContainer& scope, ChatRoomArgs args, QWidget* parent)
    : QWidget(parent), scope_(scope), args_(std::move(args))
{
    setObjectName(QStringLiteral("chat-room-title"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    leftCount_ = new QLabel(this);
    // An invisible twin of the count. Opacity 0 keeps its place in the layout, where hide() would
    // give it up, and equal widths on both sides hold the title in the middle.
    auto* hidden = new QGraphicsOpacityEffect(leftCount_);
    hidden->setOpacity(0);
    leftCount_->setGraphicsEffect(hidden);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("chat-room-title-text"));
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    count_ = new QLabel(this);
    line->addStretch();
    line->addWidget(leftCount_);
    line->addWidget(title_, 0, Qt::AlignBaseline);
    line->addWidget(count_);
    line->addStretch();
    column->addLayout(line);
    auto* status = new QHBoxLayout();
    status->setSpacing(4);
    dot_ = new QLabel(this);
    dot_->setFixedSize(6, 6);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("chat-room-status"));
    QFont small = status_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    status_->setFont(small);
    // Both counts need the same font, or their widths would differ and the title would move off
    // centre.
    count_->setFont(small);
    leftCount_->setFont(small);
    status->addStretch();
    status->addWidget(dot_, 0, Qt::AlignVCenter);
    status->addWidget(status_);
    // The agent's live command: dot, command and "+N", one button to the agent's history.
    auto* activity = new QWidget;
    auto* activityLine = new QHBoxLayout(activity);
    activityLine->setContentsMargins(4, 0, 4, 0);
    activityLine->setSpacing(4);
    activityDot_ = new QLabel(activity);
    activityDot_->setFixedSize(8, 8);
    activityText_ = new QLabel(activity);
    activityText_->setObjectName(QStringLiteral("chat-room-activity"));
    activityText_->setFont(small);
    activityMore_ = new QLabel(activity);
    activityMore_->setObjectName(QStringLiteral("chat-room-activity-more"));
    activityMore_->setFont(small);
    activityLine->addWidget(activityDot_, 0, Qt::AlignVCenter);
    activityLine->addWidget(activityText_);
    activityLine->addWidget(activityMore_);
    activityRow_ = new InkSurface(activity, {.onTap = [this] { openHistory(); }, .borderRadius = 8}, this);
    activityRow_->setObjectName(QStringLiteral("chat-room-activity-row"));
    activityRow_->setAccessibleDescription(appL10n().localAgentsActivityTitle());
    // A child widget does not report isHidden() until hide() is called, even before its window is
    // shown, and statusText and openHistory go by that flag.
    activityRow_->hide();
    status->addWidget(activityRow_);
    status->addStretch();
    column->addLayout(status);

    // The new value is ignored, so one generic lambda serves providers of different types.
    auto again = [this](const auto&) { rebuild(); };
    subs_.push_back(scope_.listen(typingStatusProvider, again));
    subs_.push_back(scope_.listen(authUserIdProvider, again));
    // The conditions from here on follow those under which rebuild and activityLine read the same
    // providers. A source that is read but not listened to shows its change only at the next
    // rebuild.
    if (!args_.isGroup && args_.isAgent) subs_.push_back(scope_.listen(agentThinkingProvider(args_.sessionId), again));
    if (!args_.peerId.isEmpty()) {
        subs_.push_back(scope_.listen(friendDisplayProvider(args_.peerId), again));
        subs_.push_back(scope_.listen(presenceProvider(args_.peerId), again));
    }
    if (args_.isGroup) subs_.push_back(scope_.listen(conversationDetailsProvider(args_.sessionId), again));
    if (!args_.isGroup && args_.isAgent && !args_.peerId.isEmpty()) {
        // Either call may throw. The title then goes on without these updates, and a subscription
        // already added stays.
        try {
            subs_.push_back(scope_.listen(localAgentsProvider, again));
            subs_.push_back(scope_.listen(agentActivityProvider, again));
        } catch (const std::exception& e) {
            debugPrint(std::string("[chat_room] no local agents here: ") + e.what());
        }
    }
    rebuild();
}

QString ChatRoomTitle::titleText() const { return title_->text(); }
// rebuild puts two spaces before the count as a gap, so "  (5)" is returned as "(5)".
QString ChatRoomTitle::countText() const { return count_->text().trimmed(); }
// Goes by isHidden, the row's own flag, because isVisible is also false while the window is not
// shown. A command text "build" with a badge "+2" gives "build +2".
QString ChatRoomTitle::statusText() const
{
    if (!activityRow_->isHidden())
        return activityMore_->isHidden() ? activityText_->text() : activityText_->text() + QStringLiteral(" ") + activityMore_->text();
    return status_->text();
}

// The second line starts from nothing on each pass, so a source that has gone quiet leaves no old
// text behind.
void ChatRoomTitle::rebuild()
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    const QString me = scope_.read(authUserIdProvider);
    const bool self = args_.isSelfChat(me);
    const int64_t now = Clock::current().nowMs();
    const QString friendName = args_.peerId.isEmpty() ? QString() : scope_.read(friendDisplayProvider(args_.peerId)).name;
    title_->setText(roomTitleText(self, args_.isGroup, args_.peerId, friendName, args_.name));

    std::optional<ConversationDetails> details;
    if (args_.isGroup) details = chatRoomHeaderDetails(scope_, args_.sessionId);
    // Five participants give "  (5)"; the spaces make the gap, as the row's layout has none.
    // Without details both labels become empty together, which keeps the title centred.
    const QString count = details ? QStringLiteral("  (%1)").arg(details->participants.size()) : QString();
    count_->setText(count);
    leftCount_->setText(count);
    count_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textTertiary().name()));

    const TypingState& typing = scope_.read(typingStatusProvider);
    std::optional<QString> typingLine;
    if (args_.isGroup) {
        typingLine = groupTypingLine(typing, args_.sessionId, me, now, [&](const QString& userId) {
            const ProfileDisplay display = scope_.read(profileDisplayProvider(userId));
            QString nickname;
            // The nickname stays empty while the details are missing or hold none for this user;
            // effectiveGroupName gets it together with the profile's name.
            if (details)
                for (const ConversationParticipant& p : details->participants)
                    if (p.userId == userId) nickname = p.groupNickname;
            return TypistName{effectiveGroupName(nickname, display.name), display.isAgent};
        });
    } else {
        // The provider is read only for agents, which is also the condition for listening to it.
        const bool thinking = args_.isAgent && scope_.read(agentThinkingProvider(args_.sessionId));
        typingLine = directTypingLine(typing, args_.sessionId, now, args_.isAgent, thinking);
    }
    // Only the presence branch sets this again, so the online dot is off while an activity or
    // typing line shows.
    online_ = false;
    QString status;
    const std::optional<ActivityLine> activity = self ? std::nullopt : activityLine(now);
    // Hidden before the choice is made, since only showActivity shows it again and statusText
    // below depends on the flag.
    activityRow_->setVisible(false);
    if (activity) {
        // The agent's live command takes the place of the status line.
        showActivity(*activity);
    } else if (typingLine) {
        status = *typingLine;
        status_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
    } else if (!args_.peerId.isEmpty() && !self) {
        const PresenceLine line = presenceLineFor(scope_.read(presenceProvider(args_.peerId)));
        online_ = line.online;
        status = line.text;
        status_->setStyleSheet(QStringLiteral("color: %1;").arg((online_ ? palette.accent() : palette.textSecondary()).name()));
    }
    status_->setText(status);
    // With an activity line `status` is still empty, so this also takes the status label away from
    // beside the row.
    status_->setVisible(!status.isEmpty());
    dot_->setVisible(online_);
    // Read back from the labels, so it must follow all the changes above. Comparing with the last
    // text keeps rebuilds that change nothing out of the log.
    const QString shown = statusText();
    if (shown != lastStatus_) {
        lastStatus_ = shown;
        debugPrint(QStringLiteral("[chat_room] status \"%1\"%2").arg(shown, online_ ? QStringLiteral(" online") : QString()));
    }
    dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(palette.accent().name()));
}
