/*
 * Turns a shared agent image into a running, paired agent through two modal pages. The preview
 * sends the create request and, once it has an instance name, pushes the waiting page. That page
 * runs a countdown and a poll side by side; both report through the same state flags, and
 * rebuild() turns those flags into the waiting, failed or connected view. Pairing schedules a
 * delayed handoff to the chat, which the user can bring forward with a button. Network steps are
 * coroutines that may outlive their page, so they hold it weakly and check it again after waiting.
 */
#include "app/features/agents_cloud/presentation/pairing/agent_image_pages.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/device_time_zone.h"
#include "app/core/shell/agent_pairing_port.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/countdown_pie_painter.h"
#include "app/core/widgets/shared/markdown_prose.h"
#include "app/core/widgets/shared/result_hero.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/presentation/pairing/pairing_page_chrome.h"
#include "app/features/agents_cloud/presentation/pairing/pairing_timing.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Reads a field as text whether the server sends a string or an integer: "abc" stays "abc" and 42
// becomes "42". A missing key or another type, such as true or 1.5, gives an empty string, so
// callers need just one isEmpty() test.
QString agentImageText(const Json& data, const char* key)
{
    const Json* v = json::find(data, key);
    if (!v) return {};
    if (v->is_string()) return QString::fromStdString(v->get<std::string>());
    if (v->is_number_integer()) return QString::number(v->get<int64_t>());
    return {};
}

// Returns a label without a parent; the layout it is added to gives it one. The transparent
// background lets the card or hint box behind it show through.
QLabel* agentImageLabel(const QString& text, const QColor& color, int px)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(px);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return label;
}

} // namespace

QString agentImageDeviceTimeZone(ProviderContainer& scope)
{
    return resolveDeviceTimeZone(scope.read(localeProvider));
}

// Builds the whole page once from the payload. Summary and description are optional, and an empty
// one leaves out its spacing as well, so no gap remains.
AgentImagePreviewPage::AgentImagePreviewPage(ProviderContainer& scope, AgentImagePayload payload, QWidget* parent)
    : QWidget(parent), scope_(scope), payload_(std::move(payload))
{
    setObjectName(QStringLiteral("agent-image-preview"));
    const AppLocalizations& l = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    chrome_ = new PairingPageChrome(this, l.agentImageCreateTitle());
    layout->addWidget(chrome_);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 20, 24, 24);
    body->setSpacing(0);
    layout->addLayout(body, 1);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* avatar = new QLabel(QStringLiteral("\U0001F916"));
    avatar->setFixedSize(56, 56);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 12px; font-size: 24px;")
                              .arg(palette.surfaceMuted().name(), palette.border().name()));
    header->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* name = agentImageLabel(payload_.imageName, palette.textPrimary(), 17);
    name->setObjectName(QStringLiteral("agent-image-name"));
    names->addWidget(name);
    names->addWidget(agentImageLabel(l.agentKindGeneric(), palette.textSecondary(), 12));
    header->addLayout(names, 1);
    body->addLayout(header);
    body->addSpacing(20);
    if (!payload_.summary.isEmpty()) {
        body->addWidget(agentImageLabel(payload_.summary, palette.textPrimary(), 14));
        body->addSpacing(20);
    }
    // Decides which item takes the spare height: the scroll area when there is a description,
    // otherwise a stretch further down. Either way the Create button ends up at the bottom.
    const bool hasDescription = !payload_.description.isEmpty();
    if (hasDescription) {
        auto* label = agentImageLabel(l.agentTemplateDescriptionLabel(), palette.textPrimary(), 14);
        body->addWidget(label);
        body->addSpacing(8);
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("agent-image-description"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border-radius: 12px; }").arg(palette.surfaceMuted().name()));
        auto* prose = new MarkdownProseView(payload_.description);
        prose->setContentsMargins(16, 16, 16, 16);
        scroll->setWidget(prose);
        body->addWidget(scroll, 1);
        body->addSpacing(20);
    }
    auto* hint = new QFrame;
    hint->setObjectName(QStringLiteral("agent-image-hint"));
    // The id selector keeps the background and rounded corners on this frame; a bare rule would
    // also reach the labels inside it.
    hint->setStyleSheet(QStringLiteral("#agent-image-hint { background: %1; border-radius: 10px; }").arg(palette.surfaceMuted().name()));
    auto* hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(12, 10, 12, 10);
    hintRow->addWidget(agentImageLabel(QStringLiteral("\u24d8"), palette.accent(), 14));
    hintRow->addWidget(agentImageLabel(l.agentTemplateAutoConnectHint(), palette.textSecondary(), 12), 1);
    body->addWidget(hint);
    if (hasDescription) body->addSpacing(20);
    else body->addStretch(1);
    create_ = AppButton::primary(l.agentTemplateCreateButton(), [this] { fireAndForget("agentImage.create", create()); },
                                 {.fullWidth = true});
    create_->setObjectName(QStringLiteral("agent-image-create"));
    body->addWidget(create_);
}

void AgentImagePreviewPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page is constructed before it is pushed into a modal, so the chrome is synced when the
    // page is shown rather than in the constructor.
    chrome_->sync();
}

// Requests an instance and moves on to the waiting page. creating_ blocks a second request while
// one is pending, and it is cleared on success and failure alike, so the button works again when
// the user comes back to the preview.
Task<void> AgentImagePreviewPage::create()
{
    if (creating_) co_return;
    creating_ = true;
    create_->setLoading(true);
    // The page can be closed during the request. What is needed afterwards is copied into locals
    // here, and members are reached through self once it has been tested.
    QPointer<AgentImagePreviewPage> self(this);
    ProviderContainer& scope = scope_;
    const AgentImagePayload payload = payload_;
    try {
        auto request = scope.read(agentRepositoryProvider)->createAgentFromImage(payload.imageName, payload.code,
                                                                                   agentImageDeviceTimeZone(scope));
        const Json data = co_await std::move(request);
        if (!self) co_return;
        const QString name = agentImageText(data, "name");
        self->creating_ = false;
        self->create_->setLoading(false);
        // The instance name is what the waiting page polls with, so a reply without one is
        // reported as an error and no page is opened.
        if (name.isEmpty()) {
            showAppSnack(self, appL10n().agentImageCreateNoName(), AppSnackType::error);
            co_return;
        }
        debugPrint(std::string("[agent_pairing] agent image instance started"));
        auto* page = new AgentImageCreatingPage(scope, name, payload.imageName);
        // The lambda captures nothing and takes its values as parameters, because parameters are
        // stored in the coroutine frame while captures would vanish with the temporary lambda.
        fireAndForget("agentImage.creating", [](QPointer<AgentImagePreviewPage> from, QWidget* p) -> Task<void> {
            co_await pushModalSubPage(from, p, appL10n().agentImageCreateTitle());
        }(self, page));
    } catch (...) {
        // An exception must be caught to end the loading state; if the page has gone there is
        // nobody to tell and the error is dropped.
        const std::exception_ptr failure = std::current_exception();
        if (!self) co_return;
        self->creating_ = false;
        self->create_->setLoading(false);
        showAppSnack(self, appL10n().agentImageCreateFailed(humanError(failure)), AppSnackType::error);
    }
}

// Takes the start time before anything else runs, as the countdown is measured from it. The first
// rebuild() comes before the timers start, so their callbacks find a finished view.
AgentImageCreatingPage::AgentImageCreatingPage(ProviderContainer& scope, QString instanceName, QString displayName,
                                               QWidget* parent)
    : QWidget(parent), scope_(scope), instanceName_(std::move(instanceName)), displayName_(std::move(displayName)),
      startedAtMs_(Clock::current().nowMs()), remainingMs_(kAgentImageBudgetMs)
{
    setObjectName(QStringLiteral("agent-image-creating"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    chrome_ = new PairingPageChrome(this, appL10n().agentImageCreateTitle());
    layout->addWidget(chrome_);
    // The holder stays for the life of the page, and rebuild() swaps the body inside it while the
    // chrome above is left untouched.
    auto* holder = new QWidget;
    content_ = new QVBoxLayout(holder);
    content_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder, 1);
    rebuild();
    countdownTimer_ = Clock::current().periodic(1000, [this] { countdownTick(); });
    pollTimer_ = Clock::current().periodic(kPairingPollMs, [this] { pollTick(); });
}

void AgentImageCreatingPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    chrome_->sync();
}

// Ends polling and the countdown but leaves the handoff timer alone, since that one starts after
// these two have stopped. close() cancels it separately.
void AgentImageCreatingPage::stopTimers()
{
    pollTimer_.cancel();
    countdownTimer_.cancel();
}

void AgentImageCreatingPage::countdownTick()
{
    // Recomputed from the clock instead of subtracting a second per tick, so late or skipped ticks
    // add no drift. With a budget of 900000 ms, a tick 12500 ms after the start gives 887500,
    // however many ticks came before.
    remainingMs_ = kAgentImageBudgetMs - (Clock::current().nowMs() - startedAtMs_);
    if (remainingMs_ > 0) {
        rebuild();
        return;
    }
    remainingMs_ = 0;
    stopTimers();
    // A result that is already settled is kept. On a timeout both flags are set: failed_ selects
    // the failure view and timedOut_ selects its wording.
    if (!connected_ && !failed_) {
        timedOut_ = true;
        failed_ = true;
        debugPrint(std::string("[agent_pairing] agent image timed out"));
    }
    rebuild();
}

void AgentImageCreatingPage::pollTick()
{
    if (connected_ || failed_) return;
    fireAndForget("agentImage.poll", pollOnce(this));
}

// Performs one polling step: the instance status until it runs, then pairing. It is static and
// holds the page weakly because the page can die at any await. self must be non-null on entry,
// since it is used before the first check.
Task<void> AgentImageCreatingPage::pollOnce(QPointer<AgentImageCreatingPage> self)
{
    ProviderContainer& scope = self->scope_;
    const QString instance = self->instanceName_;
    std::shared_ptr<AgentRepository> repo = scope.read(agentRepositoryProvider);
    try {
        // One request is made per step. The step that sees "running" sets the flag and returns, so
        // pairing is first asked about on a later tick.
        if (!self->running_) {
            auto poll = repo->pollImageInstanceStatus(instance);
            const Json data = co_await std::move(poll);
            // While the request was in flight the page may have closed, timed out or been settled
            // by another poll; a late reply must not overwrite that.
            if (!self || self->connected_ || self->failed_) co_return;
            const QString state = agentImageText(data, "current_state");
            // States other than "running" and "failed" change nothing, and the page goes on
            // waiting for the next tick or the timeout.
            if (state == u"running") {
                self->running_ = true;
                self->rebuild();
            } else if (state == u"failed") {
                self->stopTimers();
                self->failed_ = true;
                self->rebuild();
            }
            co_return;
        }
        auto poll = repo->pollImagePairing(instance);
        const Json data = co_await std::move(poll);
        if (!self || self->connected_ || self->failed_) co_return;
        const Json* paired = json::find(data, "paired");
        // Just a JSON boolean true counts as paired. A missing field, false, the number 1 or the
        // string "true" all mean keep waiting.
        if (!paired || !paired->is_boolean() || !paired->get<bool>()) co_return;
        QString conversationId = agentImageText(data, "conversation_id");
        // A pairing without a conversation has nothing to open, so it is treated as not ready yet.
        if (conversationId.isEmpty()) co_return;
        self->stopTimers();
        QString userId;
        const QString agentId = agentImageText(data, "agent_id");
        if (!agentId.isEmpty()) {
            // A failed lookup is not fatal. It leaves userId empty, as does an agent without a
            // user id, and that selects the fallback.
            try {
                auto lookup = repo->getAgent(agentId);
                const std::optional<AgentInfo> agent = co_await std::move(lookup);
                if (agent && !agent->userId.isEmpty()) userId = agent->userId;
            } catch (...) {
                // Looked up through the conversation below.
            }
            // The fallback replaces the conversation as well as the user, so that both come from
            // the same direct chat. A reply without an agent id skips both lookups and keeps the
            // reported conversation with an empty user id.
            if (userId.isEmpty()) {
                auto resolve = resolveDirectChat(scope, agentId);
                const DirectChat chat = co_await std::move(resolve);
                conversationId = chat.sessionId;
                userId = chat.peerUserId;
            }
        }
        // The lookups above may have suspended, so the page is checked once more before its state
        // is written.
        if (!self || self->failed_) co_return;
        self->connected_ = true;
        self->userId_ = userId;
        self->conversationId_ = conversationId;
        debugPrint(std::string("[agent_pairing] agent image paired"));
        self->rebuild();
        // The delay leaves the connected view on screen for a moment before the chat opens. Its
        // button can get there first, which cancels this timer.
        self->handoffTimer_ = Clock::current().schedule(kPairingHandoffMs, [page = self.data()] { page->finishAndOpenChat(); });
    } catch (...) {
        // A request that throws while the poll timer is still running is only logged; the next
        // tick asks again, and the countdown limits how long that goes on.
        debugPrint(std::string("[agent_pairing] agent image poll failed: ") + errorText(std::current_exception()));
    }
}

void AgentImageCreatingPage::openChatNow()
{
    finishAndOpenChat();
}

// Reached from both the handoff timer and the button. finishing_ is set before the port is called,
// so whichever comes second does nothing.
void AgentImageCreatingPage::finishAndOpenChat()
{
    if (finishing_) return;
    finishing_ = true;
    handoffTimer_.cancel();
    const AgentPairingPort port = scope_.read(agentPairingPortProvider);
    // The port's callback may be unset, in which case no chat is opened.
    if (port.finishAndOpenChat)
        port.finishAndOpenChat(this, displayName_, userId_, pairingPageInSheet(this) ? 1 : 2, conversationId_);
}

// All three timers are cancelled before the page is popped, so none of them acts on a page that is
// leaving. A request in flight is left to finish and finds the page gone or ignores it through its
// weak pointer.
void AgentImageCreatingPage::close()
{
    stopTimers();
    handoffTimer_.cancel();
    popModalResult(this);
}

// Brings the view in line with the flags. While waiting it updates the existing widgets in place;
// on a change of state it replaces the whole body. Call it after changing the flags, not before.
void AgentImageCreatingPage::rebuild()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    // line_ is set only while the waiting body is in place, so it tells that view from the others.
    // Updating in place also spares the loading indicator from being recreated every second.
    if (body_ && !failed_ && !connected_ && line_) {
        // Only the waiting view ticks.
        line_->setText(running_ ? l.agentImagePairing(displayName_) : l.agentImageCreating(displayName_));
        const QColor color = pairingCountdownIsDanger(remainingMs_) ? palette.danger() : palette.accent();
        pie_->setColor(color);
        pie_->setFraction(pairingPieFraction(remainingMs_, kAgentImageBudgetMs));
        countdownText_->setText(l.agentImageRemainingSeconds(static_cast<int>(pairingCountdownSeconds(remainingMs_))));
        countdownText_->setStyleSheet(QStringLiteral("color: %1; font-weight: 500;").arg(color.name()));
        return;
    }
    // Deletion waits for the event loop, so the pointers into the old body are cleared at once;
    // otherwise the in-place path could write to widgets on their way out.
    if (body_) body_->deleteLater();
    line_ = nullptr;
    pie_ = nullptr;
    countdownText_ = nullptr;
    body_ = new QWidget;
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(20, 20, 20, 20);
    // Failure is tested first and would win if both flags were set.
    if (failed_) {
        body_->setObjectName(QStringLiteral("agent-image-failed"));
        v->addWidget(ResultHero::failure(this, l.agentInstallingFailedTitle(),
                                         timedOut_ ? l.agentImageCreateTimeout() : l.agentInstallingFailedBody()));
        v->addStretch(1);
        auto* row = new QHBoxLayout;
        auto* back = AppButton::secondary(l.agentInstallingBack(), [this] { close(); });
        back->setObjectName(QStringLiteral("agent-image-back"));
        auto* retry = AppButton::primary(l.commonRetry(), [this] { close(); }, {.size = AppButtonSize::medium});
        retry->setObjectName(QStringLiteral("agent-image-retry"));
        row->addWidget(back, 1);
        row->addWidget(retry, 1);
        v->addLayout(row);
    } else if (connected_) {
        body_->setObjectName(QStringLiteral("agent-image-connected"));
        v->addWidget(ResultHero::success(this, l.agentConnectedTitle(displayName_), l.agentConnectedBody()));
        v->addStretch(1);
        auto* open = AppButton::primary(l.agentConnectedEnterChat(), [this] { openChatNow(); });
        open->setObjectName(QStringLiteral("agent-image-open-chat"));
        v->addWidget(open);
    } else {
        body_->setObjectName(QStringLiteral("agent-image-waiting"));
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("agent-image-card"));
        card->setStyleSheet(QStringLiteral("#agent-image-card { background: %1; border-radius: 12px; }").arg(palette.surfaceMuted().name()));
        auto* c = new QVBoxLayout(card);
        c->setContentsMargins(16, 16, 16, 16);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(new AppLoadingView(18), 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        // Created empty; the text and the countdown's colour and fraction are filled in by the
        // nested call at the end of this branch.
        line_ = agentImageLabel(QString(), palette.textSecondary(), 14);
        line_->setObjectName(QStringLiteral("agent-image-state"));
        lines->addWidget(line_);
        lines->addWidget(agentImageLabel(l.agentInstallingPairHint(), palette.textTertiary(), 12));
        top->addLayout(lines, 1);
        c->addLayout(top);
        c->addSpacing(12);
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(palette.border().name()));
        c->addWidget(divider);
        c->addSpacing(12);
        auto* countdown = new QHBoxLayout;
        countdown->addStretch(1);
        pie_ = new CountdownPie(16);
        countdown->addWidget(pie_);
        countdownText_ = new QLabel;
        countdownText_->setObjectName(QStringLiteral("agent-image-countdown"));
        countdown->addWidget(countdownText_);
        countdown->addStretch(1);
        c->addLayout(countdown);
        v->addWidget(card);
        v->addStretch(1);
        content_->addWidget(body_, 1);
        // Runs the in-place path once to fill the new widgets. body_ and line_ are now set and
        // neither end flag is, so the call returns there and goes no deeper.
        rebuild();
        return;
    }
    content_->addWidget(body_, 1);
}
