#include "app/features/agents_cloud/presentation/management/agent_manage_mobile_page.h"

#include "app/core/providers/file_upload_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/utils/date_text.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/manage_config_renderer.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "app/features/agents_cloud/logic/agent_profile_refresh.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/logic/plugin_version_compare.h"
#include "app/features/agents_cloud/presentation/agent_permission_page.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page_parts.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_rules.h"
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"
#include "app/features/agents_cloud/presentation/management/agent_plugin_update_handoff.h"
#include "app/features/agents_cloud/presentation/management/agent_qr_card.h"
#include "app/features/agents_cloud/presentation/management/agent_text_editors.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr Logger agentManageMobileLog{"agents.manage.mobile"};

// The avatar group: a tap anywhere on it runs the change.
class AgentMobileAvatarGroup : public QWidget {
public:
    AgentMobileAvatarGroup(std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), onTap_(std::move(onTap))
    {
        setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    }

private:
    std::function<void()> onTap_;
};

QWidget* agentMobileCard(const QList<QWidget*>& rows)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("agent-mobile-card"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* line = new QFrame(card);
            line->setFrameShape(QFrame::HLine);
            line->setContentsMargins(16, 0, 0, 0);
            column->addWidget(line);
        }
        column->addWidget(rows[i]);
    }
    return card;
}

} // namespace

AgentManageMobilePage::AgentManageMobilePage(ProviderContainer& scope, QString agentId, AgentInfo initial, Close onClose, Open onOpen,
                                             QWidget* parent)
    : QWidget(parent), scope_(scope), agentId_(std::move(agentId)), initial_(std::move(initial)), onClose_(std::move(onClose)),
      onOpen_(std::move(onOpen))
{
    setObjectName(QStringLiteral("agent-manage-mobile-page"));
    lastSyncedName_ = initial_.nickname;
    behavior_ = initial_.behavior;
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    nameEdit_ = new QLineEdit(initial_.nickname, this);
    nameEdit_->setObjectName(QStringLiteral("agent-manage-mobile-name"));
    nameEdit_->setMaxLength(32);
    nameEdit_->setFrame(false);
    nameEdit_->setPlaceholderText(appL10n().agentNicknameLabel());
    connect(nameEdit_, &QLineEdit::textChanged, this, [this] { syncBar(); });
    subscriptions_.push_back(scope_.listen(agentPluginUpdateProvider(agentId_), [this](const auto&) { render(); }));
    if (!initial_.userId.isEmpty())
        subscriptions_.push_back(scope_.listen(userProfileProvider(initial_.userId), [this](const AsyncValue<UserProfile>& v) {
            if (const UserProfile* p = v.valueOrNull())
                if (agentNameFollowsProfile(nameEdit_->text(), lastSyncedName_, p->name)) {
                    lastSyncedName_ = p->name;
                    nameEdit_->setText(p->name);
                }
            render();
        }));
    render();
    if (initial_.isPlatformManaged())
        fireAndForget("agents.manage.mobile.config", loadConfig(QPointer<AgentManageMobilePage>(this), &scope_, agentId_));
    fireAndForget("agents.manage.mobile.detail", loadDetail(QPointer<AgentManageMobilePage>(this), &scope_, agentId_));
}

AgentManageMobilePage::~AgentManageMobilePage() = default;

QString AgentManageMobilePage::shadowUserId() const
{
    if (detail_ && !detail_->userId.isEmpty()) return detail_->userId;
    return initial_.userId;
}

std::optional<UserProfile> AgentManageMobilePage::profileNow() const
{
    const QString userId = shadowUserId();
    if (userId.isEmpty()) return std::nullopt;
    const AsyncValue<UserProfile> value = scope_.read(userProfileProvider(userId));
    if (const UserProfile* p = value.valueOrNull()) return *p;
    if (auto cached = scope_.read(userCacheProvider)->peekProfile(userId)) return cached->profile;
    return std::nullopt;
}

QString AgentManageMobilePage::displayName() const
{
    const std::optional<UserProfile> p = profileNow();
    return agentDisplayValue(savedName_, p ? std::optional<QString>(p->name) : std::nullopt, initial_.nickname);
}

QString AgentManageMobilePage::displayAvatarUrl() const
{
    const std::optional<UserProfile> p = profileNow();
    return agentDisplayValue(uploadedAvatarUrl_, p ? std::optional<QString>(p->avatarUrl) : std::nullopt, initial_.avatarUrl);
}

QString AgentManageMobilePage::displayBio() const
{
    const std::optional<UserProfile> p = profileNow();
    return agentDisplayValue(editedBio_, p ? std::optional<QString>(p->bio) : std::nullopt, initial_.bio);
}

bool AgentManageMobilePage::isDirty() const { return agentNameDirty(nameEdit_->text(), lastSyncedName_); }

Task<void> AgentManageMobilePage::loadDetail(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId)
{
    std::optional<AgentInfo> detail;
    try {
        auto task = scope->read(agentRepositoryProvider)->getAgent(agentId);
        detail = co_await std::move(task);
    } catch (const std::exception& e) {
        agentManageMobileLog.w("agent detail not loaded", e);
    }
    if (!self || !detail) co_return;
    self->behavior_ = detail->behavior;
    self->detail_ = std::move(detail);
    self->render();
}

Task<void> AgentManageMobilePage::loadConfig(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId)
{
    std::optional<QString> text;
    try {
        auto task = scope->read(agentRepositoryProvider)->getConfig(agentId);
        text = co_await std::move(task);
    } catch (const std::exception& e) {
        agentManageMobileLog.w("agent settings form not loaded", e);
    }
    if (!self || !text) co_return;
    self->configText_ = *text;
    self->render();
}

void AgentManageMobilePage::invalidateAgentCaches()
{
    refreshAgentUserCaches(scope_, uploadedAvatarUrl_, savedName_, shadowUserId());
    fireAndForget("agents.manage.mobile.reload", scope_.read(myAgentsProvider.notifier)->load());
}

void AgentManageMobilePage::save()
{
    if (saving_) return;
    switch (agentNameSaveStep(nameEdit_->text(), displayName())) {
    case AgentNameSaveStep::refuseEmpty: showAppSnack(this, appL10n().agentNameEmpty(), AppSnackType::warning); return;
    case AgentNameSaveStep::unchanged:
        if (onClose_) onClose_();
        return;
    case AgentNameSaveStep::send: break;
    }
    saving_ = true;
    syncBar();
    fireAndForget("agents.manage.mobile.save",
                  runSave(QPointer<AgentManageMobilePage>(this), &scope_, agentId_, nameEdit_->text().trimmed()));
}

Task<void> AgentManageMobilePage::runSave(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId, QString name)
{
    std::exception_ptr failure;
    try {
        AgentProfileChanges changes;
        changes.name = name;
        auto task = scope->read(agentRepositoryProvider)->updateAgent(agentId, changes);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    self->saving_ = false;
    if (failure) {
        showAppSnack(self, appL10n().agentNicknameUpdateFailed(), AppSnackType::error);
        self->syncBar();
        co_return;
    }
    self->savedName_ = name;
    self->lastSyncedName_ = name;
    self->invalidateAgentCaches();
    self->syncBar();
    if (self->onClose_) self->onClose_();
}

void AgentManageMobilePage::editAvatar()
{
    if (uploading_ || !scope_.read(agentManagePortsProvider).pickAvatarImage) return;
    fireAndForget("agents.manage.mobile.avatar", runAvatar(QPointer<AgentManageMobilePage>(this), &scope_, agentId_));
}

Task<void> AgentManageMobilePage::runAvatar(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId)
{
    std::exception_ptr failure;
    try {
        auto picking = scope->read(agentManagePortsProvider).pickAvatarImage(QPointer<QWidget>(self.data()));
        std::optional<QByteArray> bytes = co_await std::move(picking);
        if (!self || !bytes) co_return;
        self->uploading_ = true;
        self->render();
        auto uploading = scope->read(fileUploadProvider.notifier)->uploadRaw(std::move(*bytes), QStringLiteral("agent_avatar.jpg"));
        const QString url = co_await std::move(uploading);
        if (!self) co_return;
        self->uploadedAvatarUrl_ = url;
        self->render();
        AgentProfileChanges changes;
        changes.avatarUrl = url;
        auto updating = scope->read(agentRepositoryProvider)->updateAgent(agentId, changes);
        co_await std::move(updating);
        if (self) self->invalidateAgentCaches();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        self->uploadedAvatarUrl_.reset();
        showAppSnack(self, appL10n().profileAvatarUpdateFailed(humanError(failure)), AppSnackType::error);
    }
    self->uploading_ = false;
    self->render();
}

void AgentManageMobilePage::openBioEditor()
{
    QPointer<AgentManageMobilePage> self(this);
    auto* page = new AgentBioEditorPage(scope_, agentId_, displayBio(), [self](const QString& bio) {
        if (!self) return;
        self->editedBio_ = bio;
        self->invalidateAgentCaches();
        self->render();
    });
    fireAndForget("agents.manage.mobile.bio", [](QPointer<AgentManageMobilePage> c, QWidget* p) -> Task<void> {
        if (!c) {
            delete p;
            co_return;
        }
        auto pushed = pushModalSubPage(c, p, appL10n().agentBioLabel());
        co_await std::move(pushed);
    }(self, page));
}

void AgentManageMobilePage::openBehaviorEditor()
{
    QPointer<AgentManageMobilePage> self(this);
    auto* page = new AgentBehaviorEditorPage(scope_, agentId_, behavior_, [self](const QString& text) {
        if (!self) return;
        self->behavior_ = text;
        self->render();
    });
    fireAndForget("agents.manage.mobile.behavior", [](QPointer<AgentManageMobilePage> c, QWidget* p) -> Task<void> {
        if (!c) {
            delete p;
            co_return;
        }
        auto pushed = pushModalSubPage(c, p, appL10n().agentBehaviorTitle());
        co_await std::move(pushed);
    }(self, page));
}

void AgentManageMobilePage::openPermissions()
{
    if (!onOpen_) return;
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto* page = new AgentPermissionPage(scope_, agentId_, [holder] {
        if (*holder) (*holder)->deleteLater();
    });
    *holder = page;
    onOpen_(page);
}

void AgentManageMobilePage::openQrPage()
{
    if (shadowUserId().isEmpty() || !onOpen_) return;
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto* page = new AgentQrPage(scope_, shadowUserId(), displayName(), displayAvatarUrl(), displayBio(), [holder] {
        if (*holder) (*holder)->deleteLater();
    });
    *holder = page;
    onOpen_(page);
}

void AgentManageMobilePage::deleteAgent()
{
    if (deleting_) return;
    fireAndForget("agents.manage.mobile.delete",
                  runDelete(QPointer<AgentManageMobilePage>(this), &scope_, agentId_, initial_, shadowUserId()));
}

Task<void> AgentManageMobilePage::runDelete(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId,
                                            AgentInfo initial, QString shadowUserId)
{
    const AppLocalizations& l = appL10n();
    auto asking = showAppConfirmDialog(self, l.agentDeleteTitle(), l.agentDeactivateContent(initial.nickname),
                                       l.agentDeactivateConfirm(), {.destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || self->deleting_) co_return;
    self->deleting_ = true;
    self->render();
    std::exception_ptr failure;
    try {
        QStringList urls;
        if (const auto zandels = scope->read(agentZandelProvider(agentId)); const QList<Zandel>* apps = zandels.valueOrNull())
            for (const Zandel& app : *apps) urls.append(app.url);
        const QStringList hosts = agentZandelHostsOf(urls);
        auto deleting = scope->read(agentRepositoryProvider)->deleteAgent(agentId);
        co_await std::move(deleting);
        auto friends = scope->read(friendsProvider.notifier)->load();
        auto mine = scope->read(myAgentsProvider.notifier)->load();
        auto chats = scope->read(chatListProvider.notifier)->loadFirstPage();
        const auto removeZandels = scope->read(agentManagePortsProvider).removeAgentZandels;
        co_await std::move(friends);
        co_await std::move(mine);
        co_await std::move(chats);
        if (removeZandels) {
            auto closing = removeZandels(initial.userId, hosts);
            co_await std::move(closing);
        }
        if (!shadowUserId.isEmpty()) scope->invalidate(userProfileProvider(shadowUserId));
        scope->invalidate(agentZandelProvider(agentId));
        if (!self) co_return;
        showAppSnack(self->window(), l.agentDeactivatedSuccess(initial.nickname), AppSnackType::success);
        if (self->onClose_) self->onClose_();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    agentManageMobileLog.w("agent not deleted", failure);
    if (!self) co_return;
    self->deleting_ = false;
    self->render();
    showAppSnack(self, l.agentDeactivateFailed(), AppSnackType::error);
}

void AgentManageMobilePage::syncBar()
{
    if (barSlot_) {
        layout_->removeWidget(barSlot_);
        barSlot_->deleteLater();
    }
    const AppLocalizations& l = appL10n();
    QWidget* action = nullptr;
    if (isDirty()) {
        auto* save = new QToolButton;
        save->setObjectName(QStringLiteral("agent-manage-mobile-save"));
        save->setText(saving_ ? QStringLiteral("…") : l.commonSave());
        save->setAutoRaise(true);
        save->setEnabled(!saving_);
        connect(save, &QToolButton::clicked, this, [this] { this->save(); });
        action = save;
    } else if (!shadowUserId().isEmpty()) {
        auto* qr = new QToolButton;
        qr->setObjectName(QStringLiteral("agent-manage-mobile-qr"));
        qr->setAutoRaise(true);
        qr->setIcon(QIcon::fromTheme(QStringLiteral("view-barcode-qr"), QIcon::fromTheme(QStringLiteral("insert-image"))));
        // Without an icon theme the button still says what it opens.
        if (qr->icon().isNull()) qr->setText(QStringLiteral("QR"));
        qr->setToolTip(l.agentQrCardTitle());
        connect(qr, &QToolButton::clicked, this, [this] { openQrPage(); });
        action = qr;
    }
    barSlot_ = new AgentMobileAppBar(l.agentMyAgents(), [this] {
        if (onClose_) onClose_();
    }, action);
    layout_->insertWidget(0, barSlot_);
}

void AgentManageMobilePage::render()
{
    const bool nameHadFocus = nameEdit_->hasFocus();
    nameEdit_->setParent(this);
    nameEdit_->hide();
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    const AppLocalizations& l = appL10n();
    const QColor muted = KitRoles::textTertiary(AppPaletteContext::palette(this));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 16, 0, 24);
    column->setSpacing(8);

    const QString name = displayName();
    auto* group = new AgentMobileAvatarGroup(uploading_ ? std::function<void()>() : [this] { editAvatar(); });
    group->setObjectName(QStringLiteral("agent-manage-mobile-avatar"));
    auto* groupColumn = new QVBoxLayout(group);
    auto* avatarBox = new QWidget(group);
    avatarBox->setFixedSize(80, 80);
    auto* avatar = new UnifiedAvatar(scope_, {.name = name.isEmpty() ? QStringLiteral("A") : name, .agent = true, .size = 80,
                                              .avatarUrl = displayAvatarUrl()}, avatarBox);
    avatar->setGeometry(0, 0, 80, 80);
    if (uploading_) (new AvatarUploadingOverlay(80, std::nullopt, avatarBox))->setGeometry(0, 0, 80, 80);
    groupColumn->addWidget(avatarBox, 0, Qt::AlignHCenter);
    auto* caption = new QLabel(l.agentTapToChangeAvatar(), group);
    caption->setFont(AppTextStyles::bodySmall().font());
    caption->setAlignment(Qt::AlignCenter);
    groupColumn->addWidget(caption);
    column->addWidget(group, 0, Qt::AlignHCenter);
    if (QWidget* pill = agentPlatformPill(initial_.platform)) column->addWidget(pill, 0, Qt::AlignHCenter);
    if (!initial_.userId.isEmpty()) column->addWidget(new PresenceIndicator(scope_, initial_.userId), 0, Qt::AlignHCenter);

    auto* nameBox = new QWidget;
    auto* nameColumn = new QVBoxLayout(nameBox);
    nameColumn->setContentsMargins(16, 8, 16, 0);
    nameColumn->addWidget(new QLabel(l.agentNicknameLabel()));
    nameEdit_->setParent(nameBox);
    nameColumn->addWidget(nameEdit_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    nameColumn->addWidget(line);
    column->addWidget(nameBox);

    const QString bio = displayBio();
    AgentInfoRowOptions bioRow{.label = l.agentBioLabel(), .value = bio.isEmpty() ? l.commonNotSet() : bio,
                               .onTap = [this] { openBioEditor(); }};
    if (bio.isEmpty()) bioRow.valueColor = muted;
    auto* bioWidget = new AgentInfoRow(bioRow);
    bioWidget->setObjectName(QStringLiteral("agent-manage-mobile-bio"));
    column->addWidget(bioWidget);

    QList<QWidget*> platformRows;
    auto* idRow = new AgentInfoRow({.label = QStringLiteral("IM ID"), .value = agentId_, .copyable = true});
    idRow->setObjectName(QStringLiteral("agent-manage-mobile-id"));
    platformRows << idRow;
    AgentInfoRowOptions behaviorRow{.label = l.agentBehaviorTitle(), .value = behavior_.isEmpty() ? l.commonNotSet() : behavior_,
                                    .onTap = [this] { openBehaviorEditor(); }, .maxLines = 2};
    if (behavior_.isEmpty()) behaviorRow.valueColor = muted;
    auto* behaviorWidget = new AgentInfoRow(behaviorRow);
    behaviorWidget->setObjectName(QStringLiteral("agent-manage-mobile-behavior"));
    platformRows << behaviorWidget;
    auto* permissions = new AgentInfoRow({.label = l.agentPermissionSettings(), .onTap = [this] { openPermissions(); }});
    permissions->setObjectName(QStringLiteral("agent-manage-mobile-permissions"));
    platformRows << permissions;
    if (detail_) {
        if (const std::optional<QString> plugin = detail_->pluginVersionDisplay()) {
            platformRows << new AgentInfoRow({.label = l.agentPluginVersion(), .value = *plugin, .valueColor = muted});
            if (detail_->pluginLastReportAtMs)
                platformRows << new AgentInfoRow({.label = l.agentPluginLastReportAt(),
                                                  .value = formatLastSeen(QDateTime::fromMSecsSinceEpoch(*detail_->pluginLastReportAtMs)),
                                                  .valueColor = muted});
        }
        if (detail_->agentVersion && !detail_->agentVersion->isEmpty())
            platformRows << new AgentInfoRow({.label = l.agentVersion(), .value = *detail_->agentVersion, .valueColor = muted});
    }
    column->addWidget(new AgentSectionTitle(l.agentSectionPlatform()));
    column->addWidget(agentMobileCard(platformRows));

    const AsyncValue<std::optional<AgentPluginUpdate>> update = scope_.read(agentPluginUpdateProvider(agentId_));
    const std::optional<AgentPluginUpdate> offer = update.valueOrNull() ? *update.valueOrNull() : std::nullopt;
    const AgentPluginUpdateRowState state = agentPluginUpdateRowStateOf(offer);
    if (state != AgentPluginUpdateRowState::hidden && offer) {
        column->addWidget(new AgentSectionTitle(l.agentPluginUpdateSectionTitle()));
        if (state == AgentPluginUpdateRowState::updateAvailable) {
            const AgentPluginUpdate shown = *offer;
            column->addWidget(new AgentPluginUpdateCard(shown, [this, shown] {
                fireAndForget("agents.manage.mobile.plugin_update",
                              applyAgentPluginUpdatePrompt(this, &scope_, agentId_, initial_.userId, agentPluginUpdatePromptFor(shown)));
            }));
        } else {
            column->addWidget(new AgentInfoRow({.label = l.agentPluginUpdateUpToDate(), .value = offer->currentVersion, .valueColor = muted}));
        }
    }
    if (initial_.isPlatformManaged()) {
        QPointer<AgentManageMobilePage> self(this);
        ProviderContainer* s = &scope_;
        const QString id = agentId_;
        column->addWidget(new ManageConfigRenderer(configText_, [self, s, id](QString key, Json value) {
            return changeAgentConfigItem(QPointer<QWidget>(self.data()), s, id, std::move(key), std::move(value));
        }));
    }
    column->addWidget(new AgentSectionTitle(l.agentDangerZone()));
    DangerActionCell::Options cell;
    cell.icon = QIcon::fromTheme(QStringLiteral("edit-delete"));
    cell.label = l.agentDeleteTitle();
    cell.busy = deleting_;
    cell.busyLabel = l.agentDeletingLabel();
    if (!deleting_) cell.onTap = [this] { deleteAgent(); };
    auto* danger = new DangerActionCell(cell);
    danger->setObjectName(QStringLiteral("agent-manage-mobile-delete"));
    column->addWidget(danger);
    column->addStretch();

    scroll->setWidget(body);
    content_ = scroll;
    layout_->addWidget(scroll, 1);
    nameEdit_->show();
    syncBar();
    if (nameHadFocus) nameEdit_->setFocus();
}
