/*
 * Collects the choices for a new agent and closes with the binding that the creator returns. The
 * choices live in host_, directory_, profile_ and model_; the pick and use methods change them and
 * then call refresh(), which derives the widgets' texts, visibility and enabled state from them. A
 * host either binds a profile, which also supplies the directory, or takes a directory of its own,
 * and this decides which fields show and what create() requires. creating_ marks a running
 * creation and picking_ an open folder dialog. Asynchronous steps hold the page through a
 * QPointer, because it can close before they finish.
 */
#include "app/features/local_agents/presentation/create_local_agent_page.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"
#include "app/features/local_agents/presentation/host_profile_picker_page.h"
#include "app/features/local_agents/presentation/local_agents_tab_rules.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/features/local_agents/presentation/service_brand_mark.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// A labelled box; with a tap, the whole box is the target.
class CreateField : public QWidget {
public:
    // Takes a control built without a parent and moves it into the box, which then owns it. An
    // empty onTap leaves the field inert, with the normal cursor.
    CreateField(const QString& label, QWidget* control, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(localAgentsText(label, AppTextStyles::bodySmall(), p.textTertiary(), this));
        auto* box = new QFrame(this);
        box->setFrameShape(QFrame::StyledPanel);
        auto* inner = new QHBoxLayout(box);
        inner->setContentsMargins(12, 12, 12, 12);
        inner->addWidget(control);
        control->setParent(box);
        column->addWidget(box);
        if (onTap_) setCursor(Qt::PointingHandCursor);
    }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Reached only by releases that no child widget has consumed, so a link or an input inside
        // the box keeps its own clicks.
        if (onTap_ && event->button() == Qt::LeftButton) onTap_();
    }

private:
    std::function<void()> onTap_;
};

QString pickDirectoryWithDialog(QWidget* context)
{
    // Gives an empty string when the dialog is cancelled, which pickDirectory() treats as no pick.
    return QFileDialog::getExistingDirectory(context, appL10n().localAgentsFieldDirectory());
}

} // namespace

CreateLocalAgentPage::CreateLocalAgentPage(ProviderContainer& scope, QList<HostPtr> hosts, int initial, QWidget* parent)
    : QWidget(parent), scope_(scope), hosts_(std::move(hosts)), picker_(pickDirectoryWithDialog)
{
    setObjectName(QStringLiteral("create-local-agent"));
    // An index out of range falls back to the first host: with 3 hosts, 2 picks the last one while
    // 3 or -1 picks the first. With no hosts host_ is null, and the methods that use it check for
    // that.
    host_ = initial >= 0 && initial < hosts_.size() ? hosts_[initial] : (hosts_.isEmpty() ? nullptr : hosts_.first());
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(20);

    // Built without a parent, since the CreateField below adopts it.
    auto* serviceRow = new QWidget;
    auto* serviceLayout = new QHBoxLayout(serviceRow);
    serviceLayout->setContentsMargins(0, 0, 0, 0);
    serviceMarkSlot_ = new QWidget(serviceRow);
    serviceMarkSlot_->setFixedSize(20, 20);
    // Installs itself as the slot's layout, through which refresh() later adds the mark.
    new QHBoxLayout(serviceMarkSlot_);
    serviceMarkSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    serviceLayout->addWidget(serviceMarkSlot_);
    serviceName_ = localAgentsText(QString(), AppTextStyles::bodyMedium(), p.textPrimary(), serviceRow);
    serviceLayout->addWidget(serviceName_, 1);
    if (hasServiceMenu()) serviceLayout->addWidget(localAgentsText(QStringLiteral("\u25BE"), AppTextStyles::bodyMedium(), p.textSecondary(), serviceRow));
    // The arrow and the tap go together: with fewer than two hosts there is nothing to choose, so
    // the field gets neither.
    serviceBox_ = new CreateField(l.agentSectionCapability(), serviceRow,
                                  hasServiceMenu() ? std::function<void()>([this] { openServiceMenu(); }) : nullptr, this);
    column->addWidget(serviceBox_);

    auto* dirRow = new QWidget;
    auto* dirLayout = new QHBoxLayout(dirRow);
    dirLayout->setContentsMargins(0, 0, 0, 0);
    directoryText_ = localAgentsText(QString(), AppTextStyles::bodySmall(), p.textTertiary(), dirRow, true);
    directoryText_->setObjectName(QStringLiteral("create-directory"));
    dirLayout->addWidget(directoryText_, 1);
    dirLayout->addWidget(new QuietLink(kitIcon(KitIcon::folder), l.localAgentsDirectoryChoose(),
                                       [this] { pickDirectory(); }, dirRow));
    // The box has no tap of its own; only the link inside it opens the folder dialog.
    directoryBox_ = new CreateField(l.localAgentsFieldDirectory(), dirRow, nullptr, this);
    column->addWidget(directoryBox_);
    directoryNote_ = localAgentsText(l.localAgentsDirectoryIntroWorkBody() + QLatin1Char(' ') + l.localAgentsDirectoryIntroContextBody(),
                                     AppTextStyles::bodySmall(), p.textTertiary(), this, true);
    column->addWidget(directoryNote_);

    auto* profileRow = new QWidget;
    auto* profileLayout = new QHBoxLayout(profileRow);
    profileLayout->setContentsMargins(0, 0, 0, 0);
    profileText_ = localAgentsText(QString(), AppTextStyles::bodyMedium(), p.textTertiary(), profileRow);
    profileText_->setObjectName(QStringLiteral("create-profile"));
    profileLayout->addWidget(profileText_, 1);
    profileLayout->addWidget(localAgentsText(QStringLiteral("\u203A"), AppTextStyles::bodyMedium(), p.textSecondary(), profileRow));
    profileBox_ = new CreateField(l.localAgentsFieldProfile(), profileRow, [this] { pickProfile(); }, this);
    column->addWidget(profileBox_);

    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("create-name"));
    name_->setPlaceholderText(l.localAgentsNameHint());
    name_->setFrame(false);
    column->addWidget(new CreateField(l.localAgentsFieldName(), name_, nullptr, this));

    // Starts with empty options; refresh() supplies the models, the value and the callback.
    modelField_ = new ModelPickerField({});
    modelBox_ = new CreateField(l.localAgentsApiModel(), modelField_, nullptr, this);
    column->addWidget(modelBox_);
    column->addStretch(1);
    button_ = AppButton::primary(l.agentTemplateCreateButton(), [this] { fireAndForget("localAgents.create", create()); },
                                 {.fullWidth = true});
    button_->setObjectName(QStringLiteral("create-button"));
    column->addWidget(button_);
    // Keeps the model list and its default current when the service configuration changes while
    // the form is open.
    sub_ = scope_.listen(apiServiceConfigProvider, [this](const ApiServiceState&) { refresh(); });
    refresh();
    // Runs after the first refresh() because the declarations load asynchronously; the form is
    // usable meanwhile and is refreshed again if one matches.
    seedDeclaredDefaults();
}

// Fills the folder and name from the first stored declaration whose service id equals the selected
// host's id. Hosts of other adapters are left alone, and without a match the form stays as it is.
void CreateLocalAgentPage::seedDeclaredDefaults()
{
    if (!host_ || adapterIdOf(host_->id()) != QString::fromLatin1(kMachineChannelAdapterId)) return;
    // The lambda captures nothing on purpose: the closure is a temporary that dies after this
    // statement, while parameters are kept in the coroutine's frame across the await.
    fireAndForget("localAgents.create.declared", [](QPointer<CreateLocalAgentPage> self, QString hostId, QString supportDir) -> Task<void> {
        MachineServiceDeclarationStore store(std::move(supportDir));
        Task<MachineDeclarationList> loading = store.loadAll();
        const MachineDeclarationList declarations = co_await std::move(loading);
        // While the list was loading the page may have closed or another host may have been
        // picked; the values would then belong to the wrong service.
        if (!self || !self->host_ || self->host_->id() != hostId) co_return;
        for (const auto& [scope, declared] : declarations) {
            if (declared.serviceId != hostId) continue;
            // A session with a run command of its own works where that command says, not here.
            if (!self->directory_ && declared.runCommand.isEmpty() && !declared.workdir.isEmpty()) self->directory_ = declared.workdir;
            // Whatever the user entered during the load wins; only a blank name is filled.
            if (self->name_->text().trimmed().isEmpty()) self->name_->setText(declared.name);
            self->refresh();
            // The first match ends the search, so later declarations of the same service are not
            // looked at.
            co_return;
        }
    }(this, host_->id(), scope_.read(machineChannelSupportDirProvider)));
}

bool CreateLocalAgentPage::takesModel() const
{
    // True when the host also implements ApiModelHost. The cast of a null host gives null, so no
    // host means no model.
    return std::dynamic_pointer_cast<const ApiModelHost>(host_) != nullptr;
}

QList<QString> CreateLocalAgentPage::serviceMenuLabels() const
{
    QList<QString> labels;
    for (const HostPtr& h : hosts_) labels.append(h->displayName());
    return labels;
}

void CreateLocalAgentPage::openServiceMenu()
{
    QList<ContextMenuItem> items;
    // Each entry captures its own shared pointer, so the host stays alive for as long as the menu
    // holds the callback.
    for (const HostPtr& h : hosts_) items.append({.label = h->displayName(), .onTap = [this, h] { pickHost(h); }});
    // The menu opens at the lower left corner of the service field; a hidden field has no useful
    // screen position, so the default point is passed instead.
    const QPointF at = serviceBox_->isVisible() ? QPointF(serviceBox_->mapToGlobal(QPoint(0, serviceBox_->height()))) : QPointF();
    fireAndForget("localAgents.create.services", showDesktopContextMenu(this, at, std::move(items), {.alignLeft = true}));
}

void CreateLocalAgentPage::pickHost(const HostPtr& host)
{
    // Picking the current host again keeps the entries made so far; a null host is ignored.
    if (!host || (host_ && host->id() == host_->id())) return;
    host_ = host;
    // Folder, profile, model and name were chosen for the previous host. Clearing the name also
    // lets seedDeclaredDefaults() or the next pick fill it, as they only write into a blank field.
    directory_.reset();
    profile_.reset();
    model_.reset();
    name_->clear();
    refresh();
    seedDeclaredDefaults();
}

void CreateLocalAgentPage::pickDirectory()
{
    if (picking_ || creating_) return;
    // The dialog runs its own event loop, so another click can arrive while it is open; the flag
    // turns that second call away.
    picking_ = true;
    QPointer<CreateLocalAgentPage> self(this);
    const QString path = picker_ ? picker_(this) : QString();
    // That same event loop can also destroy the page, so no member may be touched before this
    // check.
    if (!self) return;
    picking_ = false;
    if (!path.isEmpty()) useDirectory(path);
}

void CreateLocalAgentPage::useDirectory(const QString& path)
{
    // A folder already bound to an agent is refused before any state changes, so the earlier
    // choice stays in place.
    if (const std::optional<LocalAgentBinding> taken = scope_.read(localAgentsProvider.notifier)->bindingForWorkdir(path)) {
        showAppSnack(this, appL10n().localAgentsDirectoryTaken(taken->nickname), AppSnackType::info);
        return;
    }
    directory_ = path;
    if (name_->text().trimmed().isEmpty()) name_->setText(LocalAgentBinding::defaultNicknameFor(path));
    refresh();
}

bool CreateLocalAgentPage::bindsProfile() const
{
    return host_ && localAgentsBindsProfiles(*host_);
}

std::optional<QString> CreateLocalAgentPage::profileTakenBy(const QString& profileId) const
{
    if (!host_) return std::nullopt;
    // Host and profile id must both match, because the same profile id under another host is a
    // different profile.
    for (const LocalAgentBinding& b : scope_.read(localAgentsProvider.notifier)->bindings())
        if (b.hostId == host_->id() && b.hostProfile == profileId) return b.nickname;
    return std::nullopt;
}

void CreateLocalAgentPage::pickProfile()
{
    if (creating_ || !bindsProfile()) return;
    QPointer<CreateLocalAgentPage> self(this);
    // The picker asks through self instead of this, so a query after the page is gone answers that
    // the profile is free rather than reaching a dead object.
    auto* picker = new SelectHostProfilePage(host_, [self](const QString& id) -> std::optional<QString> {
        return self ? self->profileTakenBy(id) : std::nullopt;
    });
    fireAndForget("localAgents.create.profile", [](QPointer<CreateLocalAgentPage> page, QWidget* picker) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(page.data(), picker, appL10n().localAgentsFieldProfile());
        const QVariant picked = co_await std::move(pushed);
        // A picker closed without a choice yields a value that does not convert, and the form
        // stays unchanged.
        if (page && picked.canConvert<HostProfileOption>()) page->useProfile(picked.value<HostProfileOption>());
    }(self, picker));
}

void CreateLocalAgentPage::useProfile(const HostProfileOption& option)
{
    // Profile and directory are set together, since create() passes the directory for profile
    // hosts too.
    profile_ = option.id;
    directory_ = option.homePath;
    if (name_->text().trimmed().isEmpty()) name_->setText(option.label);
    refresh();
}

void CreateLocalAgentPage::pickModel(const QString& model)
{
    model_ = model;
    refresh();
}

// Runs the creator once and closes the page on success; on failure the form becomes editable again
// with its entries intact.
Task<void> CreateLocalAgentPage::create()
{
    // The same condition enables the button in refresh(), but it is tested here as well because
    // create() is public and can be called directly.
    if (creating_ || !host_ || !(bindsProfile() ? profile_.has_value() : directory_.has_value())) co_return;
    // Set before the first await, so a second click during the creation returns at the check
    // above.
    creating_ = true;
    refresh();
    QPointer<CreateLocalAgentPage> self(this);
    // The local shared pointer keeps the creator alive until the awaited call has finished, even
    // if the page is gone by then.
    const std::shared_ptr<LocalAgentCreator> creator = scope_.read(localAgentCreatorProvider);
    // The format has whole seconds and carries no offset from UTC.
    const QString createdAt = Clock::current().now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    std::exception_ptr failure;
    LocalAgentBinding binding;
    try {
        // model_ is set only by a pick. Without one the creator gets no model, even though the
        // field displays the configured default.
        const std::optional<QString> model = takesModel() ? model_ : std::nullopt;
        Task<LocalAgentBinding> creating =
            creator->create(host_->id(), bindsProfile() ? profile_ : std::nullopt, model, name_->text().trimmed(), createdAt, *directory_);
        binding = co_await std::move(creating);
    } catch (...) {
        // The exception is stored so that one check of self after the try block covers both
        // success and failure before the page is used.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // Reset only on failure, to allow another try; after a success the page closes with the
        // flag still set.
        creating_ = false;
        refresh();
        showAppSnack(this, appL10n().localAgentsCreateFailed(humanError(failure)), AppSnackType::error);
        co_return;
    }
    popModalResult(this, QVariant::fromValue(binding));
}

void CreateLocalAgentPage::refresh()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    if (host_) {
        serviceName_->setText(host_->displayName());
        // The old mark is collected before the new one is added, otherwise the new one would be
        // removed too. deleteLater() postpones the deletion to the event loop.
        for (QWidget* old : serviceMarkSlot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
        serviceMarkSlot_->layout()->addWidget(new ServiceBrandMark(*host_, 20, std::nullopt, serviceMarkSlot_));
    }
    // Without a folder the label shows the slogan in the tertiary colour; a real path gets the
    // fixed-width font and the primary colour.
    directoryText_->setText(directory_.value_or(l.localAgentsDirectoryIntroSlogan()));
    directoryText_->setFont(directory_ ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : AppTextStyles::bodySmall().font());
    QPalette pal = directoryText_->palette();
    pal.setColor(QPalette::WindowText, directory_ ? p.textPrimary() : p.textTertiary());
    directoryText_->setPalette(pal);
    const bool profiles = bindsProfile();
    // The directory and profile fields exclude each other, so switching hosts swaps them.
    directoryBox_->setVisible(!profiles);
    directoryNote_->setVisible(!profiles);
    profileBox_->setVisible(profiles);
    profileBox_->setEnabled(!creating_);
    profileText_->setText(profile_.value_or(l.localAgentsProfileIntroTitle()));
    QPalette profilePal = profileText_->palette();
    profilePal.setColor(QPalette::WindowText, profile_ ? p.textPrimary() : p.textTertiary());
    profileText_->setPalette(profilePal);
    name_->setEnabled(!creating_);
    modelBox_->setVisible(takesModel());
    if (takesModel()) {
        const ApiServiceState api = scope_.read(apiServiceConfigProvider);
        // Points into the local api state and is null when the host has no configuration; the
        // model list and default are then empty.
        const ApiServiceConfig* config = api.configs.find(host_->id());
        ModelPickerOptions options;
        if (config) options.models = config->knownModels;
        // A picked model comes first, then the configured default, then an empty string.
        options.value = model_.value_or(config ? config->defaultModel : QString());
        // Without the callback a change in the field during a creation does not reach model_.
        if (!creating_) options.onChanged = [this](QString m) { pickModel(m); };
        modelField_->setOptions(std::move(options));
    }
    button_->setText(creating_ ? l.localAgentsCreating() : l.agentTemplateCreateButton());
    button_->setEnabled(!creating_ && (profiles ? profile_.has_value() : directory_.has_value()));
}
