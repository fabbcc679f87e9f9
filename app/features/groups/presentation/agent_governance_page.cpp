/*
 * Shows a card for each of the user's agents in a group and sends changes of mute and activity to
 * the service. A card only displays its inputs and reports actions through callbacks; the page
 * keeps the applied values in local_ and the agents with an open request in inFlight_. A change
 * stores the new value, marks the agent as in flight and rebuilds the cards, and the answer then
 * puts either the stored or the previous settings in place and rebuilds once more. The loaded list
 * gives the first values, and local_ takes precedence from then on.
 */
#include "app/features/groups/presentation/agent_governance_page.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/groups/presentation/group_page_support.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {

constexpr int kGovernanceLabelInset = 12;
constexpr int kGovernanceLabelGap = 8;

} // namespace

AgentGovernanceCard::AgentGovernanceCard(ProviderContainer& scope, Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs))
{
    const AppLocalizations& l10n = appL10n();
    setObjectName(QStringLiteral("agent-card-") + inputs_.agent.agentId);
    // The slider's range, the labels and the selected index all refer to this one list, so it has
    // to be set before any of them.
    stops_ = agentActivityStops(inputs_.settings.batchDelaySeconds);
    selected_ = agentActivityIndex(inputs_.settings.replyMode, inputs_.settings.batchDelaySeconds);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    // An agent without a nickname goes by its id.
    const QString name = inputs_.agent.nickname.isEmpty() ? inputs_.agent.agentId : inputs_.agent.nickname;
    header->addWidget(new UnifiedAvatar(scope, {.name = name, .agent = true, .size = 40, .avatarUrl = inputs_.agent.avatar,
                                                .toneKey = inputs_.agent.agentId},
                                       this));
    header->addSpacing(12);
    auto* title = new GroupTextLabel(name, AppTextStyles::bodyLarge(), PaletteRole::textPrimary, this);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    header->addWidget(title, 1);
    column->addLayout(header);
    column->addWidget(new PanelRowDivider(16, this));

    auto* mute = new QHBoxLayout;
    mute->setContentsMargins(16, 10, 16, 10);
    auto* muteText = new QVBoxLayout;
    auto* muteTitle = new GroupTextLabel(l10n.agentGovernanceMute(), AppTextStyles::bodyMedium(), PaletteRole::textPrimary, this);
    muteText->addWidget(muteTitle);
    auto* caption = new GroupTextLabel(l10n.agentGovernanceMuteCaption(), AppTextStyles::bodySmall(), PaletteRole::textSecondary, this);
    caption->setWordWrap(true);
    muteText->addWidget(caption);
    mute->addLayout(muteText, 1);
    // While a request is open the switch gets an empty callback besides being marked busy, so it
    // has nothing to call.
    switch_ = new AppSwitch(inputs_.settings.muted, inputs_.busy ? std::function<void(bool)>() : inputs_.onMuted, inputs_.busy, this);
    switch_->setObjectName(QStringLiteral("agent-mute"));
    mute->addWidget(switch_);
    column->addLayout(mute);
    column->addWidget(new PanelRowDivider(16, this));

    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(16, 10, 8, 0);
    heading->addWidget(new GroupTextLabel(l10n.agentGovernanceActivity(), AppTextStyles::bodyLarge(), PaletteRole::textPrimary, this), 1);
    auto* custom = AppButton::ghost(l10n.agentGovernanceActivityCustom(), inputs_.onCustom, {.size = AppButtonSize::small});
    custom->setObjectName(QStringLiteral("agent-custom"));
    custom->setEnabled(!inputs_.busy);
    custom_ = custom;
    heading->addWidget(custom);
    column->addLayout(heading);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("agent-activity"));
    // A slider position is an index into stops_: five stops give positions 0 to 4.
    slider_->setRange(0, int(stops_.size()) - 1);
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksBelow);
    // Set before the signal is connected, so that showing the current level is not taken for a
    // change by the user.
    slider_->setValue(selected_);
    slider_->setEnabled(!inputs_.busy);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        // selected_ stays as it was built; the page shows a new level by making a new card.
        if (position == selected_ || !inputs_.onActivity) return;
        inputs_.onActivity(agentActivityStopAt(stops_, position));
    });
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setContentsMargins(16, 4, 16, 0);
    sliderRow->addWidget(slider_);
    column->addLayout(sliderRow);
    labels_ = new QWidget(this);
    labels_->setObjectName(QStringLiteral("agent-activity-labels"));
    labels_->setMinimumHeight(20);
    // The labels give way to the width; they never widen the card.
    labels_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    (new QHBoxLayout(labels_))->setSizeConstraint(QLayout::SetNoConstraint);
    column->addWidget(labels_);
    layoutLabels();
}

QList<QString> AgentGovernanceCard::shownLabels() const
{
    QList<QString> out;
    // Tests isHidden rather than visibility on screen, so the answer is also right while the card
    // itself is not shown yet.
    for (QLabel* l : labels_->findChildren<QLabel*>())
        if (!l->isHidden()) out.append(l->text());
    return out;
}

void AgentGovernanceCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Whether the labels fit depends on the width, so they are made anew on each resize.
    layoutLabels();
}

void AgentGovernanceCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppPaletteContext::palette(this).color(PaletteRole::surface));
    p.drawRoundedRect(rect(), 12, 12);
}

// Rebuilds the row of labels for the present width. The texts are measured first: if they fit they
// are spread over the row, otherwise only the selected one is shown, in the middle.
void AgentGovernanceCard::layoutLabels()
{
    // Deleted at once rather than later, so that shownLabels cannot find old labels next to the
    // new ones.
    for (QLabel* l : labels_->findChildren<QLabel*>()) delete l;
    // The same 16 + 12 is used for the row's margins below, and the two must agree. A card 400
    // wide leaves 400 - 56 = 344 for the labels.
    const int available = std::max(0, width() - 2 * (16 + kGovernanceLabelInset));
    QFont normal = AppTextStyles::bodySmall().font();
    QFont bold = normal;
    bold.setWeight(QFont::DemiBold);
    int total = 0;
    // The selected label is drawn bolder and so is measured in that font; with the normal one the
    // sum could come out too small.
    for (int i = 0; i < stops_.size(); ++i)
        total += QFontMetrics(i == selected_ ? bold : normal).horizontalAdvance(agentActivityStopLabel(stops_[i]));
    // Gaps lie only between labels: five stops add 4 * 8 = 32.
    total += kGovernanceLabelGap * (int(stops_.size()) - 1);
    auto* row = static_cast<QHBoxLayout*>(labels_->layout());
    // The layout outlives the labels, so the stretches of the last pass must be taken out too, or
    // they would pile up with each resize.
    row->setContentsMargins(16 + kGovernanceLabelInset, 0, 16 + kGovernanceLabelInset, 0);
    while (QLayoutItem* item = row->takeAt(0)) delete item;
    const bool fits = total <= available;
    for (int i = 0; i < stops_.size(); ++i) {
        const bool chosen = i == selected_;
        if (!fits && !chosen) continue;
        auto* label = new GroupTextLabel(agentActivityStopLabel(stops_[i]), AppTextStyles::bodySmall(),
                                         chosen ? PaletteRole::accent : PaletteRole::textSecondary, labels_);
        label->setFont(chosen ? bold : normal);
        // When all fit, the stretches lie between the labels, which puts the first at the left
        // edge and the last at the right. A lone label gets one on both sides and is centred.
        if (i > 0 || !fits) row->addStretch();
        row->addWidget(label);
        // A child added to a parent that is already visible stays hidden until it is shown.
        label->show();
    }
    if (!fits) row->addStretch();
}

AgentGovernancePage::AgentGovernancePage(ProviderContainer& scope, QString chatId, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId))
{
    setObjectName(QStringLiteral("agent-governance"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(scope_.listen(agentGroupSettingsProvider(chatId_),
                                  [this](const AsyncValue<std::vector<OwnerAgentSettings>>&) { rebuild(); }, false));
    // Builds the first content from whatever state the provider has now; later states come through
    // the subscription.
    rebuild();
}

AgentGovernancePage::~AgentGovernancePage() { *alive_ = false; }

AgentGroupSettings AgentGovernancePage::effective(const OwnerAgentSettings& agent) const
{
    // The page's own value wins; the settings in the agent record serve only until there is one.
    return local_.value(agent.agentId, agent.settings);
}

// Replaces the whole content according to the provider's state: cards or an empty note when there
// is a value, else an error view with retry, else the loading view.
void AgentGovernancePage::rebuild()
{
    // Deletion is put off because a rebuild can start from a signal of a widget inside this
    // content, which must survive until its handler returns.
    if (content_) content_->deleteLater();
    // These pointers belong to the content being dropped and would dangle after its deletion.
    cards_.clear();
    const AppLocalizations& l10n = appL10n();
    const AsyncValue<std::vector<OwnerAgentSettings>> value = scope_.read(agentGroupSettingsProvider(chatId_));
    // The value is checked before the error, so a state that carries a value shows the cards.
    if (const auto* list = value.valueOrNull()) {
        if (list->empty()) {
            auto* none = new GroupTextLabel(l10n.agentGovernanceNoAgents(), AppTextStyles::bodyMedium(), PaletteRole::textSecondary, this);
            none->setAlignment(Qt::AlignCenter);
            none->setWordWrap(true);
            content_ = none;
        } else {
            // A reload never overwrites what the page has applied.
            for (const OwnerAgentSettings& a : *list)
                if (!local_.contains(a.agentId)) local_.insert(a.agentId, a.settings);
            auto* scroll = new QScrollArea(this);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            auto* body = new QWidget(scroll);
            auto* column = new QVBoxLayout(body);
            column->setContentsMargins(16, 12, 16, 40);
            column->setSpacing(12);
            for (const OwnerAgentSettings& a : *list) {
                // The callbacks hold their own copy of the agent, as the loaded list may be
                // replaced while the card lives. Its settings can grow old, which does no harm
                // since effective() looks in local_ first.
                auto* card = new AgentGovernanceCard(scope_, {.agent = a, .settings = effective(a), .busy = inFlight(a.agentId),
                                                             .onMuted = [this, a](bool v) { patchMuted(a, v); },
                                                             .onActivity = [this, a](const AgentActivityStop& s) { patchActivity(a, s); },
                                                             .onCustom = [this, a] { openCustomActivity(a); }},
                                                     body);
                cards_.append(card);
                column->addWidget(card);
            }
            auto* note = new GroupTextLabel(l10n.agentGovernanceEchoNote(), AppTextStyles::bodySmall(), PaletteRole::textSecondary, body);
            note->setWordWrap(true);
            column->addWidget(note);
            column->addStretch();
            scroll->setWidget(body);
            content_ = scroll;
        }
    } else if (value.hasError()) {
        content_ = new ErrorState([this] { scope_.invalidate(agentGroupSettingsProvider(chatId_)); }, std::nullopt, {}, this);
    } else {
        content_ = new AppLoadingView(24, this);
    }
    layout_->addWidget(content_);
}

// Applies a stop locally and sends it. It does nothing while the agent has an open request or when
// the stop is already the current one, so no needless request goes out.
void AgentGovernancePage::patchActivity(const OwnerAgentSettings& agent, const AgentActivityStop& stop)
{
    if (inFlight(agent.agentId)) return;
    const AgentGroupSettings previous = effective(agent);
    if (stop == agentCurrentStop(previous.replyMode, previous.batchDelaySeconds)) return;
    AgentGroupSettings next = previous;
    next.replyMode = stop.replyMode;
    // A stop without a delay changes the mode only: with 30 seconds set before, the shown settings
    // keep 30 and the request carries no delay.
    next.batchDelaySeconds = stop.batchDelaySeconds.value_or(previous.batchDelaySeconds);
    local_.insert(agent.agentId, next);
    send(agent.agentId, previous, {.replyMode = stop.replyMode, .batchDelaySeconds = stop.batchDelaySeconds});
}

void AgentGovernancePage::patchMuted(const OwnerAgentSettings& agent, bool muted)
{
    if (inFlight(agent.agentId)) return;
    const AgentGroupSettings previous = effective(agent);
    AgentGroupSettings next = previous;
    next.muted = muted;
    local_.insert(agent.agentId, next);
    // Only the muted field is filled in, so the request names no other setting.
    send(agent.agentId, previous, {.muted = muted});
}

// Sends changes that the caller has already put into local_. The previous settings must be those
// from before that step, since a failure restores them.
void AgentGovernancePage::send(const QString& agentId, AgentGroupSettings previous, AgentGroupSettingsChanges changes)
{
    // Marked before the rebuild is queued, so the new card comes up busy and further changes are
    // refused until the answer arrives.
    inFlight_.insert(agentId);
    // The slider's signal is still being delivered: rebuild after it.
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    // The lambda captures nothing and takes its data as parameters, because a coroutine copies
    // parameters into its frame, while captures would be gone with the lambda object. The QPointer
    // turns null if the page is destroyed during the wait, hence the checks before self is used.
    fireAndForget("groups.agent_patch", [](QPointer<AgentGovernancePage> self, std::shared_ptr<AgentGroupSettingsRepository> repo,
                                           QString chatId, QString agentId, AgentGroupSettings previous,
                                           AgentGroupSettingsChanges changes) -> Task<void> {
        try {
            const AgentGroupSettings stored = co_await repo->patch(chatId, agentId, changes);
            if (!self) co_return;
            // What the service reports as stored replaces the assumed values, even where they
            // differ.
            self->local_.insert(agentId, stored);
            self->inFlight_.remove(agentId);
            self->rebuild();
        } catch (...) {
            if (!self) co_return;
            // Going back to the old settings is sound because inFlight_ admits no second change
            // for this agent in the meantime.
            self->local_.insert(agentId, previous);
            self->inFlight_.remove(agentId);
            self->rebuild();
            showAppSnack(self, appL10n().agentGovernancePatchFailed(), AppSnackType::error);
        }
    }(this, scope_.read(agentGroupSettingsRepositoryProvider), chatId_, agentId, previous, changes));
}

// Asks for a delay in seconds and passes a valid one to patchActivity as a custom stop.
void AgentGovernancePage::openCustomActivity(const OwnerAgentSettings& agent)
{
    if (inFlight(agent.agentId)) return;
    const AgentGroupSettings current = effective(agent);
    const AgentActivityStop stop = agentCurrentStop(current.replyMode, current.batchDelaySeconds);
    // The field starts with the present delay only if that is a custom one; for a preset stop it
    // starts empty.
    const QString initial = stop.isCustom() ? QString::number(*stop.batchDelaySeconds) : QString();
    fireAndForget("groups.agent_custom", [](QPointer<AgentGovernancePage> self, OwnerAgentSettings agent, QString initial) -> Task<void> {
        const AppLocalizations& l10n = appL10n();
        const AppInputOptions options{.counterText = QString(), .maxLength = 4};
        const std::optional<QString> typed = co_await showAppInputDialog(
            self, l10n.agentGovernanceActivityCustomTitle(),
            l10n.agentGovernanceActivityCustomHint(kAgentActivityCustomMin, kAgentActivityCustomMax), initial, options);
        // Without an entered text, or with the page gone, nothing changes and no message appears.
        if (!typed || !self) co_return;
        // An entry that does not parse as an accepted delay gets a message with the limits. A
        // valid one passes through patchActivity, whose check for an open request counts again
        // here, as one may have begun while the dialog was up.
        if (const std::optional<int> seconds = parseCustomActivityDelay(*typed))
            self->patchActivity(agent, AgentActivityStop::all(*seconds));
        else
            showAppSnack(self, appL10n().agentGovernanceActivityCustomInvalid(kAgentActivityCustomMin, kAgentActivityCustomMax),
                         AppSnackType::error);
    }(this, agent, initial));
}
