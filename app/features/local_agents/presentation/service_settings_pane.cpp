/*
 * Shows one service's status and settings and lets the user edit or remove it. Three provider
 * subscriptions queue rebuild, which throws the body away and builds it again from what the
 * providers hold, so the widgets are only a view of that state. Edits travel the other way: the
 * commit methods compare the typed text with the stored configuration and send a difference to the
 * notifier. remove is a coroutine that asks first where needed, then clears the service step by
 * step, and can finish after the pane has closed.
 */
#include "app/features/local_agents/presentation/service_settings_pane.h"

#include "app/core/services/local_agent/codex_owner_config.h"

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/add_service_sheet.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The value widget may arrive with no parent or another one; it is moved into the row, which owns
// it from then on and is deleted with the body.
QWidget* paneRow(const QString& label, QWidget* value, QWidget* parent)
{
    const AppPalette& p = AppPaletteContext::palette(parent);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(localAgentsText(label, AppTextStyles::bodyMedium(), p.textPrimary(), row));
    layout->addStretch(1);
    value->setParent(row);
    layout->addWidget(value);
    return row;
}

// The default for ask_. The request is taken by value so that the coroutine's frame owns its
// strings while the dialog waits for an answer.
Task<bool> askPaneWithDialog(QWidget* context, LocalAgentsAskRequest r)
{
    AppConfirmOptions options;
    options.destructive = r.destructive;
    Task<bool> asked = showAppConfirmDialog(context, r.title, r.message, r.confirmLabel, options);
    co_return co_await std::move(asked);
}

} // namespace

// The text remove puts on the clipboard for a channel service. It does not come from
// AppLocalizations, so it stays in English whatever the language of the app.
QString localAgentsChannelWithdrawalText()
{
    return QStringLiteral(
        "Your partner removed this identity's Halvorn service card. Withdraw the declaration: remove the `--serve` flag "
        "(and its path argument, nothing else) from the `halvorn` MCP server entry in your configuration, then restart "
        "that MCP connection. Keep the entry itself \u2014 the channel stays; only the service declaration ends.");
}

// Reads a whole positive number or nothing: " 5000 " gives 5000, while "", "0", "-3", "5k" and a
// number too large for 64 bits give nullopt, which commitCap takes as a sign to restore the old
// cap.
std::optional<int64_t> localAgentsParsedDailyCap(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0) return std::nullopt;
    return static_cast<int64_t>(value);
}

LocalAgentServiceSettingsPane::LocalAgentServiceSettingsPane(ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> host,
                                                             std::function<void()> onRemoved, QWidget* parent)
    : QWidget(parent), scope_(scope), host_(std::move(host)), onRemoved_(std::move(onRemoved)), ask_(askPaneWithDialog)
{
    setObjectName(QStringLiteral("service-settings-") + host_->id());
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 20, 20, 20);
    // The rebuild is queued because the change may come from one of the pane's own widgets, such
    // as the tools switch, whose handler should return before the body is replaced. With the pane
    // as context, a call still waiting is dropped when the pane is destroyed.
    auto queue = [this](const auto&) {
        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    };
    subs_.push_back(scope_.listen(localAgentServiceToolsProvider, queue));
    subs_.push_back(scope_.listen(localAgentHostProbeProvider, queue));
    subs_.push_back(scope_.listen(apiServiceConfigProvider, queue));
    // Shows at once what the providers already hold; the refresh and the configuration check below
    // may lead to another rebuild later.
    rebuild();
    QPointer<LocalAgentServiceSettingsPane> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self) fireAndForget("localAgents.pane.refresh", self->scope_.read(apiServiceConfigProvider.notifier)->refresh());
    }, Qt::QueuedConnection);
    // Codex runs with the owner's own configuration; a provider of its own there is worth a note.
    fireAndForget("localAgents.pane.codex_config", [](QPointer<LocalAgentServiceSettingsPane> self, QString hostId) -> Task<void> {
        // The pane and the host id come in as parameters, which the coroutine's frame keeps;
        // captures would belong to the lambda object, which is gone before the wait ends.
        const bool inherited = co_await hostUsesOwnerProvider(hostId);
        // The pane may have closed during the wait, and an unchanged answer needs no new body.
        if (!self || self->inheritedConfig_ == inherited) co_return;
        self->inheritedConfig_ = inherited;
        self->rebuild();
    }(self, host_->id()));
}

bool LocalAgentServiceSettingsPane::isApi() const
{
    // Decided by the host's type and not by its id; rebuild, statusText and remove rely on it to
    // tell API services from the others.
    return std::dynamic_pointer_cast<const ApiModelHost>(host_) != nullptr;
}

bool LocalAgentServiceSettingsPane::isChannel() const
{
    return adapterIdOf(host_->id()) == QStringLiteral("machine-channel");
}

QString LocalAgentServiceSettingsPane::statusText() const
{
    const AppLocalizations& l = appL10n();
    const LocalAgentHostProbes probes = scope_.read(localAgentHostProbeProvider);
    const std::optional<HostProbe> probe = probes.forHost(host_->id());
    // With no result yet the text says whether a check is running, and adds the version if one was
    // detected before the check ended.
    if (!probe) {
        if (!probes.isProbingHost(host_->id())) return l.localAgentsStatusUnchecked();
        QString text = l.localAgentsStatusChecking();
        if (const std::optional<QString> v = probes.detectedVersionFor(host_->id()); v && !v->isEmpty()) text += QLatin1Char(' ') + *v;
        return text;
    }
    QStringList parts{hostProbeStatusWord(probe->state)};
    const bool versioned = probe->state == HostProbeState::ready || probe->state == HostProbeState::failed;
    // Leaving here without a version also skips the API notes below, so those appear only behind a
    // version number.
    if (!versioned || !probe->version || probe->version->isEmpty()) return parts.first();
    parts.append(*probe->version);
    if (const ApiServiceConfig* config = scope_.read(apiServiceConfigProvider).configs.find(host_->id()); config && isApi()) {
        if (config->visionFor(config->defaultModel)) parts.append(l.localAgentsApiMultimodal());
        if (!config->supportsTools) parts.append(l.localAgentsApiNoTools());
    }
    // A ready API service at version "1.2" whose default model has vision reads as the state word,
    // "1.2" and the multimodal note, with a middle dot between them.
    return parts.join(QStringLiteral(" \u00B7 "));
}

void LocalAgentServiceSettingsPane::rebuild()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    // Deletion is deferred to the event loop, so a rebuild started from a handler inside the old
    // body does not destroy the widget that is still running it.
    if (body_) body_->deleteLater();
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    const LocalAgentHostProbes probes = scope_.read(localAgentHostProbeProvider);
    const std::optional<HostProbe> probe = probes.forHost(host_->id());
    const std::optional<HostCheckup> checkup = probes.checkupFor(host_->id());

    auto* statusCard = new QWidget(body_);
    auto* statusColumn = new QVBoxLayout(statusCard);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    // The stronger colour is for a probe that ended in something other than ready; a ready or
    // unchecked service stays muted.
    status_ = localAgentsText(statusText(), AppTextStyles::bodyMedium(),
                              probe && probe->state != HostProbeState::ready ? p.textPrimary() : p.textSecondary(), statusCard);
    status_->setObjectName(QStringLiteral("service-status"));
    statusColumn->addWidget(paneRow(l.localAgentsServiceStatusLabel(), status_, statusCard));
    // Only these two states show their detail text, and the flag passed along tells the widget
    // whether a checkup list will follow it.
    if (probe && (probe->state == HostProbeState::failed || probe->state == HostProbeState::notRunning) && probe->detail &&
        !probe->detail->isEmpty())
        statusColumn->addWidget(new ProbeFailureDetail(*probe->detail, !checkup.has_value(), statusCard));
    if (checkup)
        statusColumn->addWidget(new HostCheckupList(*checkup, host_->terminalCommand(), host_->loginCommand(),
                                                    [](QString t) { QApplication::clipboard()->setText(t); }, statusCard));
    auto* links = new QHBoxLayout;
    links->addStretch(1);
    // The guide needs both an install address and a probe that found the service not installed; an
    // unchecked service does not get the link.
    if (const std::optional<QString> install = host_->installUrl(); install && probe && probe->state == HostProbeState::notInstalled) {
        auto* guide = new QuietLink(kitIcon(KitIcon::document), l.localAgentsInstallGuide(), [this, url = *install] {
            fireAndForget("localAgents.pane.install", openLinkExternally(this, url));
        }, statusCard);
        guide->setObjectName(QStringLiteral("service-install-guide"));
        links->addWidget(guide);
    }
    links->addWidget(new QuietLink(kitIcon(KitIcon::refresh), l.localAgentsRecheck(), [this] {
        // The notifier and the host are passed as shared pointers held by the coroutine, so a
        // recheck runs to its end even if this body or the pane is gone by then.
        fireAndForget("localAgents.pane.probe", [](std::shared_ptr<LocalAgentHostProbeNotifier> n,
                                                   std::shared_ptr<const LocalAgentHost> h) -> Task<void> {
            co_await n->probeSingle(h);
        }(scope_.read(localAgentHostProbeProvider.notifier), host_));
    }, statusCard));
    statusColumn->addLayout(links);
    column->addWidget(statusCard);

    // These pointed into the old body. Not every service gets all three fields again, so they are
    // cleared first, and the commit methods treat null as nothing to commit.
    name_ = nullptr;
    cap_ = nullptr;
    tools_ = nullptr;
    // A local copy: config points into it and has to stay valid until the card is built.
    const ApiServiceState api = scope_.read(apiServiceConfigProvider);
    if (const ApiServiceConfig* config = api.configs.find(host_->id()); config && isApi()) {
        auto* card = new QWidget(body_);
        auto* apiColumn = new QVBoxLayout(card);
        apiColumn->setContentsMargins(0, 0, 0, 0);
        name_ = new QLineEdit(config->displayName.isEmpty() ? host_->displayName() : config->displayName);
        name_->setObjectName(QStringLiteral("service-name"));
        name_->setFixedWidth(200);
        name_->setAlignment(Qt::AlignRight);
        // editingFinished comes on Return and also when the field loses focus, so the commit can
        // run with nothing changed and has to compare before it sends.
        connect(name_, &QLineEdit::editingFinished, this, [this] { commitName(); });
        apiColumn->addWidget(paneRow(l.localAgentsFieldName(), name_, card));
        apiColumn->addWidget(paneRow(l.localAgentsApiDefaultModel(),
                                     localAgentsText(config->defaultModel, AppTextStyles::bodyMedium(), p.textSecondary(), nullptr), card));
        const ApiUsageDay usage = api.usageFor(host_->id());
        apiColumn->addWidget(paneRow(l.localAgentsApiUsageToday(),
                                     localAgentsText(l.localAgentsApiUsageValue(static_cast<int>(usage.turns), static_cast<int>(usage.tokens)),
                                                     AppTextStyles::bodyMedium(), p.textSecondary(), nullptr),
                                     card));
        cap_ = new QLineEdit(QString::number(config->dailyTokenCap));
        cap_->setObjectName(QStringLiteral("service-cap"));
        cap_->setFixedWidth(200);
        cap_->setAlignment(Qt::AlignRight);
        cap_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        connect(cap_, &QLineEdit::editingFinished, this, [this] { commitCap(); });
        apiColumn->addWidget(paneRow(l.localAgentsApiDailyCap(), cap_, card));
        // Only the tail of the key is shown, behind four bullets. A local model or an empty key
        // gets no row.
        if (host_->serviceKind() != LocalAgentServiceKind::localModel && !config->apiKey.isEmpty())
            apiColumn->addWidget(paneRow(l.localAgentsApiKey(),
                                         localAgentsText(QStringLiteral("\u2022\u2022\u2022\u2022") + config->keyTail(),
                                                         AppTextStyles::bodyMedium(), p.textSecondary(), nullptr),
                                         card));
        column->addWidget(card);
    }
    // API services have no tools switch; the others show it with its current state, and the
    // inherited-configuration note appears once the constructor's check has found one.
    if (!isApi()) {
        const bool on = scope_.read(localAgentServiceToolsProvider).contains(host_->id());
        tools_ = new AppSwitch(on, [this](bool value) {
            fireAndForget("localAgents.pane.tools", scope_.read(localAgentServiceToolsProvider.notifier)->setEnabled(host_->id(), value));
        });
        tools_->setObjectName(QStringLiteral("service-tools"));
        column->addWidget(paneRow(l.localAgentsServiceToolsToggle(), tools_, body_));
        column->addWidget(localAgentsText(l.localAgentsServiceToolsHint(), AppTextStyles::bodySmall(), p.textTertiary(), body_, true));
        if (inheritedConfig_) {
            QLabel* note = localAgentsText(l.localAgentsInheritedConfigNotice(), AppTextStyles::bodySmall(), p.textTertiary(), body_, true);
            note->setObjectName(QStringLiteral("service-inherited-config"));
            column->addWidget(note);
        }
    }
    column->addWidget(localAgentsText(l.agentDangerZone(), AppTextStyles::bodySmall(), p.textTertiary(), body_));
    auto* remove = AppButton::danger(l.localAgentsServiceRemove(), [this] { fireAndForget("localAgents.pane.remove", this->remove()); });
    remove->setObjectName(QStringLiteral("service-remove"));
    column->addWidget(remove);
    column->addStretch(1);
    column_->addWidget(body_);
}

// An empty name means the default one, so both sides are resolved to a shown name before they are
// compared. With nothing stored and the default name typed, they are equal and nothing is sent;
// clearing a stored "Alpha" sends the default name.
void LocalAgentServiceSettingsPane::commitName()
{
    if (!name_) return;
    const ApiServiceConfig* config = scope_.read(apiServiceConfigProvider).configs.find(host_->id());
    if (!config) return;
    // The name registered for the adapter is preferred as the default; the pane's own host
    // supplies it only when the lookup finds none.
    std::shared_ptr<const LocalAgentHost> builtIn = scope_.read(localAgentHostsProvider)->localAgentHostById(adapterIdOf(host_->id()));
    const QString fallback = builtIn ? builtIn->displayName() : host_->displayName();
    const QString typed = name_->text().trimmed();
    const QString next = typed.isEmpty() ? fallback : typed;
    const QString current = config->displayName.isEmpty() ? fallback : config->displayName;
    // Written back even when nothing is sent, so the field loses outer blanks and never stays
    // empty while a default name exists.
    name_->setText(next);
    if (next != current)
        fireAndForget("localAgents.pane.name", scope_.read(apiServiceConfigProvider.notifier)->update(host_->id(), next));
}

void LocalAgentServiceSettingsPane::commitCap()
{
    if (!cap_) return;
    const ApiServiceConfig* config = scope_.read(apiServiceConfigProvider).configs.find(host_->id());
    if (!config) return;
    const std::optional<int64_t> cap = localAgentsParsedDailyCap(cap_->text());
    // Rejected input puts the stored cap back: with 5000 stored, typing "0" shows 5000 again and
    // sends nothing.
    if (!cap) {
        cap_->setText(QString::number(config->dailyTokenCap));
        return;
    }
    // The update passes nullopt in the name's place, so that only a cap is handed over.
    if (*cap != config->dailyTokenCap)
        fireAndForget("localAgents.pane.cap", scope_.read(apiServiceConfigProvider.notifier)->update(host_->id(), std::nullopt, *cap));
}

Task<void> LocalAgentServiceSettingsPane::remove()
{
    // Keeps a second click from starting another removal. The flag is set only after the question,
    // so answering no leaves the button usable.
    if (removing_) co_return;
    const AppLocalizations& l = appL10n();
    QPointer<LocalAgentServiceSettingsPane> self(this);
    // The removal goes on when the pane closes during a wait: after each one only these
    // copies are read, and the pane only while it is still shown.
    const QString id = host_->id();
    const bool api = isApi();
    const bool channel = isChannel();
    // Refers to the container itself, so it can be used after the pane is gone; the container must
    // outlive the whole removal.
    ProviderContainer& scope = scope_;
    int count = 0;
    // The number of agents bound to this service, which the question names. With none, and for a
    // service that is not a channel, no question is asked and the removal starts at once.
    for (const LocalAgentBinding& b : scope.read(localAgentsProvider.notifier)->bindings()) count += b.hostId == id ? 1 : 0;
    const QString title = l.localAgentsServiceRemoveTitle(host_->displayName());
    std::optional<QString> message;
    if (channel) message = l.localAgentsChannelServiceRemoveBody(host_->displayName());
    else if (count > 0) message = l.localAgentsServiceRemoveBody(count);
    if (message) {
        Task<bool> asked = ask_(this, LocalAgentsAskRequest{title, *message, l.localAgentsServiceRemoveConfirm(), true});
        const bool yes = co_await std::move(asked);
        // Until this point a closed pane cancels everything; once past it, the removal no longer
        // depends on the pane.
        if (!yes || !self) co_return;
    }
    removing_ = true;
    // The cached probe result goes first, before the service itself is taken off the list.
    scope.read(localAgentHostProbeProvider.notifier)->evict(id);
    Task<void> removing = scope.read(addedLocalAgentServicesProvider.notifier)->remove(id);
    co_await std::move(removing);
    // These two kinds also have an entry to drop in the API service configuration; it is forgotten
    // only after the service has been removed.
    if (api || channel) {
        Task<void> forgetting = scope.read(apiServiceConfigProvider.notifier)->forget(id);
        co_await std::move(forgetting);
    }
    if (channel) {
        const LocalAgentsChannelPort port = scope.read(localAgentsChannelPortProvider);
        // The port's function may be unset, in which case only the clipboard text is left to ask
        // for the withdrawal.
        if (port.withdrawDeclaration) co_await port.withdrawDeclaration(id);
        // The clipboard is filled even if the pane has closed; the notice needs the pane to show
        // on and is skipped without it.
        QApplication::clipboard()->setText(localAgentsChannelWithdrawalText());
        if (self) showAppSnack(self.data(), l.localAgentsChannelServiceRemoveCopied(), AppSnackType::info);
    }
    // The owner hears of the removal last, after every wait, and only through a pane that still
    // exists.
    if (self && self->onRemoved_) self->onRemoved_();
}
