/*
 * Runs one pairing attempt as a small state machine whose view is drawn from the fields.
 * startRegister drops the held code and launches registerCode, which stores the new code, redraws
 * and starts the countdown and poll timers. pollOnce ends the cycle through markConnected, while
 * expiry, retry or a confirmed refresh leads back to startRegister. The coroutines can outlast the
 * page or the code they were started for, so they hold the page in a QPointer and compare
 * generation_ with the value they began with. Fields are set before rebuild is called, because it
 * picks the view from connected_, code_ and error_.
 */
#include "app/features/agents_cloud/presentation/pairing/connect_agent_page.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/shell/agent_pairing_port.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/countdown_pie_painter.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/result_hero.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/connector_catalog_provider.h"
#include "app/features/agents_cloud/presentation/pairing/command_line_block.h"
#include "app/features/agents_cloud/presentation/pairing/connect_code_chip.h"
#include "app/features/agents_cloud/presentation/pairing/pairing_page_chrome.h"
#include "app/features/agents_cloud/presentation/pairing/pairing_timing.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// "agent_id" and the like may come as a number; any other value reads as absent.
QString connectPageIdText(const Json& data, const char* key)
{
    const Json* v = json::find(data, key);
    if (!v) return {};
    if (v->is_string()) return QString::fromStdString(v->get<std::string>());
    // Whole numbers are written in decimal, 42 as "42"; 4.5, true or null fall through to the
    // empty string.
    if (v->is_number_integer()) return QString::number(v->get<int64_t>());
    return {};
}

QLabel* connectPageText(const QString& text, const QColor& color, int px = 13, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    // Wrapping lets long localized text grow downwards instead of widening the page.
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(px);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// A one-line link: an icon, then the text in the accent colour.
class ConnectPageLink : public QLabel {
public:
    ConnectPageLink(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr)
        : QLabel(QStringLiteral("\u2197 ") + text, parent), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("color: %1;").arg(AppPaletteContext::palette(this).accent().name()));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release of the left button; with an empty callback the click does
        // nothing.
        if (event->button() == Qt::LeftButton && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

} // namespace

// A given connector wins over protocolDiy, so the page is in exactly one variant: connector,
// protocol, or code only when neither is set. The initializer tests the member connector_, since
// the parameter has been moved from by then, and so relies on connector_ being declared before
// protocolDiy_. Only a reference to scope is kept, so the container has to outlive the page.
ConnectAgentPage::ConnectAgentPage(ProviderContainer& scope, std::optional<AgentConnector> connector, bool protocolDiy,
                                   QWidget* parent)
    : QWidget(parent), scope_(scope), connector_(std::move(connector)), protocolDiy_(connector_ ? false : protocolDiy)
{
    setObjectName(QStringLiteral("connect-agent-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    chrome_ = new PairingPageChrome(this, pageTitle());
    layout->addWidget(chrome_);
    // rebuild swaps widgets inside this holder's layout only, so the chrome above it stays in
    // place from view to view.
    auto* holder = new QWidget(this);
    content_ = new QVBoxLayout(holder);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    layout->addWidget(holder, 1);
    remainingMs_ = kConnectCodeFallbackMs;
    rebuild();
    // Registration starts with construction, not with the first show, so the code may arrive
    // before the page is visible.
    startRegister(false);
}

ConnectAgentPage::~ConnectAgentPage() = default;

// Depends only on fields fixed at construction, so a caller can ask for the title before the page
// is shown, as CreateAgentPage does.
QString ConnectAgentPage::pageTitle() const
{
    const AppLocalizations& l = appL10n();
    if (protocolDiy_) return l.agentProtocolDiyTitle();
    if (!connector_) return l.agentCodeOnlyTitle();
    return l.agentConnectTitle(connector_->agentName);
}

bool ConnectAgentPage::countdownDanger() const
{
    return pairingCountdownIsDanger(remainingMs_);
}

// Without a code the code-only variant gives an empty string, which copyFromButton takes as
// nothing to copy. The other two variants hand the optional itself to the function that builds the
// command.
QString ConnectAgentPage::payload() const
{
    if (protocolDiy_) return protocolDiyCommandWithCode(code_);
    if (connector_) return connector_->commandWithCode(code_);
    return code_.value_or(QString());
}

void ConnectAgentPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    chrome_->sync();
}

// Each new cycle comes through here: the first load, a retry, an expired code and a confirmed
// refresh. Only the refresh passes force as true.
void ConnectAgentPage::startRegister(bool force)
{
    pollTimer_.cancel();
    countdownTimer_.cancel();
    polling_ = false;
    // Has to be raised before registerCode starts, because that reads it as its own mark. A status
    // answer still awaited under generation 3 no longer matches once this makes it 4, and is
    // dropped.
    ++generation_;
    // With neither an error nor a code, rebuild shows the loading view, and countdownTick and
    // pollTick return at once.
    error_.reset();
    code_.reset();
    remainingMs_ = kConnectCodeFallbackMs;
    rebuild();
    fireAndForget("agentPairing.code", registerCode(this, force));
}

// Static with a QPointer because the page can be closed while the request is out, and a member
// coroutine would then go on with a dangling this. The page has to be alive when the coroutine
// starts; after the await it is checked before anything is stored in it.
Task<void> ConnectAgentPage::registerCode(QPointer<ConnectAgentPage> self, bool force)
{
    const int generation = self->generation_;
    // The shared pointer keeps the repository alive across the await, whatever happens to the
    // page.
    std::shared_ptr<AgentRepository> repo = self->scope_.read(agentRepositoryProvider);
    try {
        auto request = repo->createConnectCode(force);
        const Json data = co_await std::move(request);
        // A newer request replaced this one.
        if (self && self->generation_ != generation) co_return;
        const QString code = connectPageIdText(data, "code");
        // A missing code, or one of the wrong type, reads as empty too. Throwing sends it down the
        // same path as a failed request, so the user gets the error view with its retry button.
        if (code.isEmpty()) throw std::runtime_error("invalid connect-code response: empty code");
        const int64_t now = Clock::current().nowMs();
        const int64_t expiry = connectCodeExpiryMs(data.value("expires_at", Json()), now);
        if (!self) co_return;
        // The fields come first: without code_ rebuild would still draw the loading view, and
        // startPolling would return without setting its timer.
        self->code_ = code;
        self->expiryMs_ = expiry;
        self->remainingMs_ = kConnectCodeFallbackMs;
        debugPrint(std::string("[agent_pairing] connect code shown"));
        self->rebuild();
        self->startCountdown();
        self->startPolling();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A failure that belongs to a replaced request must not cover the newer request's view
        // with an error.
        if (!self || self->generation_ != generation) co_return;
        self->error_ = appL10n().agentConnectCodeFailed(humanError(failure));
        self->rebuild();
    }
}

void ConnectAgentPage::startCountdown()
{
    countdownTimer_.cancel();
    countdownTimer_ = Clock::current().periodic(1000, [this] { countdownTick(); });
}

void ConnectAgentPage::countdownTick()
{
    if (!code_) return;
    // Worked out from the clock rather than counted down, so late ticks do not add up to a drift.
    // With expiryMs_ at 60000 and the clock at 57500, 2500 ms are left; at 60000 the remainder is
    // 0 and the code counts as expired.
    const int64_t remaining = expiryMs_ - Clock::current().nowMs();
    if (remaining > 0) {
        remainingMs_ = remaining;
        syncCountdown();
        return;
    }
    countdownTimer_.cancel();
    // An expired code is replaced without asking the user; the loading view stands in until the
    // next code arrives.
    startRegister(false);
}

void ConnectAgentPage::startPolling()
{
    pollTimer_.cancel();
    polling_ = false;
    if (!code_) return;
    pollTimer_ = Clock::current().periodic(kPairingPollMs, [this] { pollTick(); });
}

void ConnectAgentPage::pollTick()
{
    // The next question waits for the answer to the last one.
    if (polling_ || !code_ || connected_) return;
    // Set before the request goes out, so ticks that fall into the wait return early. pollOnce
    // clears it when the answer or a failure arrives for the current generation.
    polling_ = true;
    // The coroutine gets its own copy of the code, since startRegister may reset code_ while the
    // request is under way.
    fireAndForget("agentPairing.poll", pollOnce(this, *code_));
}

// Asks once whether an agent has used the code. On a yes it gathers the agent's name, user id and
// conversation, each with a fallback, and passes them to markConnected; on any other status it
// just ends and leaves the next question to the timer.
Task<void> ConnectAgentPage::pollOnce(QPointer<ConnectAgentPage> self, QString code)
{
    const int generation = self->generation_;
    ProviderContainer& scope = self->scope_;
    std::shared_ptr<AgentRepository> repo = scope.read(agentRepositoryProvider);
    try {
        auto poll = repo->pollConnectStatus(code);
        const Json data = co_await std::move(poll);
        // A stale answer leaves polling_ alone: startRegister has already cleared it, and by now
        // it may belong to a poll for the newer code.
        if (!self || self->generation_ != generation) co_return;
        // Cleared before the status is looked at, so that an answer of "not yet" lets the next
        // tick ask again.
        self->polling_ = false;
        // A missing status, or one that is not a string, becomes the empty string and so counts as
        // not paired yet.
        const std::string status = data.value("status", Json()).is_string() ? data["status"].get<std::string>() : "";
        if (status != "paired" && status != "connected") co_return;
        // The lookups below take time, and connected_, the other thing that holds pollTick back,
        // is not set until markConnected. Without this cancel, ticks during the lookups would send
        // further questions.
        self->pollTimer_.cancel();
        // These values stand when the answer carries no agent id or when getAgent fails or finds
        // nothing.
        QString name = QStringLiteral("Agent");
        QString userId;
        QString conversationId;
        const QString agentId = connectPageIdText(data, "agent_id");
        if (!agentId.isEmpty()) {
            // The lookup has its own handler so that a failure here does not reach the outer one,
            // which would end the coroutine before markConnected.
            try {
                auto lookup = repo->getAgent(agentId);
                const std::optional<AgentInfo> agent = co_await std::move(lookup);
                if (agent) {
                    name = agent->nickname;
                    if (!agent->userId.isEmpty()) userId = agent->userId;
                }
            } catch (...) {
                // Only the name and user id are lost.
            }
            if (!self) co_return;
            conversationId = connectPageIdText(data, "conversation_id");
            // A conversation id in the status answer wins, and only without one is the direct chat
            // resolved. The peer id from that chat fills userId only if getAgent gave none.
            if (conversationId.isEmpty()) {
                auto resolve = resolveDirectChat(scope, agentId);
                const DirectChat chat = co_await std::move(resolve);
                conversationId = chat.sessionId;
                if (userId.isEmpty()) userId = chat.peerUserId;
            }
        }
        if (!self) co_return;
        self->markConnected(name, userId, conversationId);
    } catch (...) {
        // A failed status request shows nothing on the page. It only frees the flag, and the
        // timer, still running, asks again on its next tick.
        if (self && self->generation_ == generation) self->polling_ = false;
        debugPrint(std::string("[agent_pairing] poll failed: ") + errorText(std::current_exception()));
    }
}

// connected_ and the name have to be set before rebuild, which tests the flag first and puts the
// name in the title. The countdown is stopped because its expiry would register another code.
// connected_ is not cleared again, so the page stays in this last view until the handoff.
void ConnectAgentPage::markConnected(QString name, QString userId, QString conversationId)
{
    connected_ = true;
    agentName_ = std::move(name);
    agentUserId_ = std::move(userId);
    conversationId_ = std::move(conversationId);
    countdownTimer_.cancel();
    debugPrint(std::string("[agent_pairing] agent paired"));
    rebuild();
    handoffTimer_.cancel();
    handoffTimer_ = Clock::current().schedule(kPairingHandoffMs, [this] { finishAndOpenChat(); });
}

void ConnectAgentPage::openChatNow()
{
    finishAndOpenChat();
}

void ConnectAgentPage::finishAndOpenChat()
{
    // Both the handoff timer and the button of the connected view lead here. The flag is not
    // reset, so whichever comes first opens the chat and the other does nothing.
    if (finishing_) return;
    finishing_ = true;
    handoffTimer_.cancel();
    pollTimer_.cancel();
    countdownTimer_.cancel();
    const AgentPairingPort port = scope_.read(agentPairingPortProvider);
    // The port is given a pop count of 1 when the page sits in a sheet and 2 otherwise.
    const int popCount = pairingPageInSheet(this) ? 1 : 2;
    debugPrint(std::string("[agent_pairing] opening the agent's chat"));
    // The port's callback is optional. The name "Agent" is put in only when both the name and the
    // user id are empty.
    if (port.finishAndOpenChat)
        port.finishAndOpenChat(this, agentName_.isEmpty() && agentUserId_.isEmpty() ? QStringLiteral("Agent") : agentName_,
                               agentUserId_, popCount, conversationId_);
}

void ConnectAgentPage::retry()
{
    startRegister(false);
}

// The check mark does not wait for the clipboard: acknowledge redraws at once, while the report
// and the waiting row come from afterCopy once the copy has ended.
void ConnectAgentPage::copyFromButton()
{
    const QString text = payload();
    if (!text.isEmpty()) {
        // The lambda captures nothing on purpose: a coroutine's parameters are copied into its
        // frame, whereas captures would die with the temporary lambda at the first suspension.
        fireAndForget("agentPairing.copy", [](QPointer<ConnectAgentPage> self, QString t) -> Task<void> {
            co_await copyTextResiliently(self, t);
            if (self) self->afterCopy();
        }(this, text));
    }
    acknowledge();
}

// The code chip and the command block do the copying themselves, so only the bookkeeping and the
// check mark are left to do here.
void ConnectAgentPage::copiedFromView()
{
    afterCopy();
    acknowledge();
}

void ConnectAgentPage::acknowledge()
{
    acknowledged_ = true;
    // The check is drawn by the rebuild below while acknowledged_ is true; 1230 ms later the timer
    // clears the flag and draws the button again without it.
    ackTimer_ = Clock::current().schedule(1230, [this] {
        acknowledged_ = false;
        rebuild();
    });
    rebuild();
}

void ConnectAgentPage::afterCopy()
{
    // startRegister may have dropped the code while the copy was under way, and then there is none
    // to report.
    if (code_) {
        const QString source = isCodeOnly() ? QStringLiteral("code") : QStringLiteral("command");
        fireAndForget("agentPairing.copyReport", scope_.read(agentRepositoryProvider)->reportCodeCopied(*code_, source));
    }
    // Only the first copy changes the layout, by adding the waiting row to the bottom bar. copied_
    // then stays set, also for codes registered later, so further copies need no redraw from here.
    const bool first = !copied_;
    copied_ = true;
    if (first) rebuild();
}

Task<void> ConnectAgentPage::refreshTap()
{
    // The page can close while the dialog is open, so after the await the coroutine goes through
    // this pointer and no longer through this.
    QPointer<ConnectAgentPage> self(this);
    const AppLocalizations& l = appL10n();
    const bool codeOnly = isCodeOnly();
    auto ask = showAppConfirmDialog(this, codeOnly ? l.agentConnectCodeRefreshTitle() : l.agentConnectRefreshButton(),
                                    codeOnly ? l.agentConnectCodeRefreshConfirm() : l.agentConnectRefreshConfirm(),
                                    codeOnly ? l.agentConnectCodeRefreshConfirmLabel() : l.agentConnectRefreshConfirmLabel());
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self) co_return;
    self->startRegister(true);
}

void ConnectAgentPage::syncCountdown()
{
    // The loading, error and connected views have no countdown. Where there is one, it is updated
    // in place, so a tick does not rebuild the page and lose the scroll position.
    if (!pie_ || !countdownText_) return;
    const AppPalette& palette = AppPaletteContext::palette(this);
    const QColor color = countdownDanger() ? palette.danger() : palette.accent();
    pie_->setColor(color);
    pie_->setFraction(pairingPieFraction(remainingMs_, kConnectCodeFallbackMs));
    countdownText_->setText(appL10n().agentConnectExpiresIn(static_cast<int>(pairingCountdownSeconds(remainingMs_))));
    countdownText_->setStyleSheet(QStringLiteral("color: %1; font-weight: 500;").arg(color.name()));
}

void ConnectAgentPage::rebuild()
{
    // deleteLater and not delete, because rebuild can run inside the click handler of a button it
    // is about to discard, such as retry or copy, and that button has to live until its handler
    // returns.
    if (body_) body_->deleteLater();
    if (bottom_) bottom_->deleteLater();
    body_ = nullptr;
    bottom_ = nullptr;
    // Both are children of the old bottom bar and go with it; syncCountdown takes null as nothing
    // to update.
    pie_ = nullptr;
    countdownText_ = nullptr;
    const AppLocalizations& l = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);

    // Tested before the code, because code_ is still set after the pairing and would bring the
    // code view back.
    if (connected_) {
        body_ = new QWidget;
        body_->setObjectName(QStringLiteral("connect-connected"));
        auto* v = new QVBoxLayout(body_);
        v->setContentsMargins(24, 40, 24, 24);
        v->addWidget(ResultHero::success(this, l.agentConnectedTitle(agentName_), l.agentConnectedBody()));
        v->addStretch(1);
        auto* open = AppButton::primary(l.agentConnectedEnterChat(), [this] { openChatNow(); });
        open->setObjectName(QStringLiteral("connect-open-chat"));
        v->addWidget(open);
        content_->addWidget(body_, 1);
        return;
    }
    if (!code_ && !error_) {
        body_ = new QWidget;
        auto* v = new QVBoxLayout(body_);
        v->addStretch(1);
        v->addWidget(new AppLoadingView(24), 0, Qt::AlignHCenter);
        v->addStretch(1);
        body_->setObjectName(QStringLiteral("connect-loading"));
        content_->addWidget(body_, 1);
        return;
    }
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("connect-body"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(24, 16, 24, 16);
    v->setSpacing(0);
    if (error_) {
        auto* text = connectPageText(*error_, palette.danger(), 13, inner);
        text->setObjectName(QStringLiteral("connect-error"));
        text->setAlignment(Qt::AlignCenter);
        v->addWidget(text);
        v->addSpacing(12);
        auto* retryButton = AppButton::ghost(l.commonRetry(), [this] { retry(); }, {.size = AppButtonSize::small});
        retryButton->setObjectName(QStringLiteral("connect-retry"));
        v->addWidget(retryButton, 0, Qt::AlignHCenter);
    } else {
        v->addWidget(buildInstruction());
    }
    v->addStretch(1);
    scroll->setWidget(inner);
    body_ = scroll;
    content_->addWidget(body_, 1);
    // The error view gets no bar, as a failed registration leaves code_ empty. buildBottomBar
    // creates the pie and the label without values, and syncCountdown fills them in right away.
    if (code_) {
        bottom_ = buildBottomBar();
        content_->addWidget(bottom_);
        syncCountdown();
    }
}

// rebuild calls this only once a code is there, which the *code_ below relies on. The code-only
// and protocol variants return from their own branches; past both, connector_ is sure to be set,
// since isCodeOnly is true whenever there is neither a connector nor protocolDiy_.
QWidget* ConnectAgentPage::buildInstruction()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    if (isCodeOnly()) {
        v->addWidget(connectPageText(l.agentCodeOnlyBody(), palette.textSecondary()));
        v->addSpacing(24);
        auto* chip = new ConnectCodeChip(*code_, [this] { copiedFromView(); });
        v->addWidget(chip);
        return box;
    }
    if (protocolDiy_) {
        v->addWidget(connectPageText(l.agentProtocolDiyBody(), palette.textSecondary()));
        v->addSpacing(24);
        v->addWidget(new CommandLineBlock(payload(), [this] { copiedFromView(); }));
        v->addSpacing(12);
        v->addWidget(new ConnectPageLink(l.agentProtocolDiySpecLink(), [this] {
            fireAndForget("agentPairing.protocolDoc", openMarkdownLink(this, agentProtocolDocUrl()));
        }));
        return box;
    }
    const AgentConnector& c = *connector_;
    auto* head = new QLabel(c.repoLabel() + QStringLiteral("  \u00b7  ")
                            + (c.official ? l.agentConnectorOfficial() : l.agentConnectorCommunity()));
    head->setObjectName(QStringLiteral("connect-repo-label"));
    head->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textTertiary().name()));
    v->addWidget(head);
    v->addSpacing(24);
    v->addWidget(connectPageText(c.summary, palette.textSecondary()));
    QList<std::pair<bool, QString>> bullets;
    for (const QString& f : c.features) bullets.append({false, f});
    for (const QString& n : c.notes) bullets.append({true, n});
    // At most four lines are shown, features before notes: with three features and two notes, the
    // fourth line is the first note and the second note is left out.
    for (int i = 0; i < bullets.size() && i < 4; ++i) {
        v->addSpacing(8);
        const bool note = bullets[i].first;
        // The label renders HTML, so the connector's own text is escaped to keep a "<" in it from
        // being read as markup. All four values go into one arg call, which replaces the markers
        // in a single pass, so a "%1" inside that text stays as it is.
        auto* line = new QLabel(QStringLiteral("<b style='color:%1'>%2</b>&nbsp;&nbsp;<span style='color:%3'>%4</span>")
                                    .arg((note ? palette.warning() : palette.textTertiary()).name(),
                                         note ? QStringLiteral("!") : QStringLiteral("\u00b7"),
                                         (note ? palette.textPrimary() : palette.textSecondary()).name(),
                                         bullets[i].second.toHtmlEscaped()));
        line->setObjectName(note ? QStringLiteral("connect-note") : QStringLiteral("connect-feature"));
        v->addWidget(line);
    }
    v->addSpacing(24);
    v->addWidget(new CommandLineBlock(payload(), [this] { copiedFromView(); }));
    v->addSpacing(12);
    QString shown = c.repoUrl();
    // Only the displayed text loses its scheme; the link opens the full address, which the
    // callback holds as its own copy.
    shown.remove(QRegularExpression(QStringLiteral("^https?://")));
    const QString url = c.repoUrl();
    auto* link = new ConnectPageLink(shown, [this, url] { fireAndForget("agentPairing.repo", openMarkdownLink(this, url)); });
    link->setObjectName(QStringLiteral("connect-repo-link"));
    v->addWidget(link);
    return box;
}

QWidget* ConnectAgentPage::buildBottomBar()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("connect-bottom-bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The selector names the bar itself, so the background and the top border do not spread to the
    // widgets inside it.
    bar->setStyleSheet(QStringLiteral("#connect-bottom-bar { background: %1; border-top: 1px solid %2; }")
                           .arg(palette.surface().name(), palette.border().name()));
    auto* v = new QVBoxLayout(bar);
    v->setContentsMargins(24, 12, 24, 12);
    v->setSpacing(0);
    if (copied_) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new AppLoadingView(16));
        auto* waiting = connectPageText(l.agentConnectWaiting(), palette.textSecondary());
        waiting->setObjectName(QStringLiteral("connect-waiting"));
        row->addWidget(waiting);
        row->addWidget(connectPageText(l.agentConnectLeaveHintShort(), palette.textTertiary()));
        row->addStretch(1);
        v->addLayout(row);
        v->addSpacing(12);
    }
    const QString label = isCodeOnly() ? l.agentConnectCopyCode() : l.agentConnectCopyCommand();
    auto* copy = AppButton::primary((acknowledged_ ? QStringLiteral("\u2713 ") : QString()) + label,
                                    [this] { copyFromButton(); });
    copy->setObjectName(QStringLiteral("connect-copy"));
    v->addWidget(copy);
    v->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    pie_ = new CountdownPie(16);
    pie_->setObjectName(QStringLiteral("connect-pie"));
    row->addWidget(pie_);
    countdownText_ = new QLabel;
    countdownText_->setObjectName(QStringLiteral("connect-countdown"));
    row->addWidget(countdownText_);
    row->addStretch(1);
    auto* refresh = new ConnectPageLink(isCodeOnly() ? l.agentConnectCodeRefreshTitle() : l.agentConnectRefreshButton(),
                                        [this] { fireAndForget("agentPairing.refresh", refreshTap()); });
    refresh->setObjectName(QStringLiteral("connect-refresh"));
    // Replaces the accent colour that the link gave itself, so that refreshing stands back behind
    // the copy button.
    refresh->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
    row->addWidget(refresh);
    v->addLayout(row);
    return bar;
}
