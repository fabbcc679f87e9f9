/*
 * Draws a cloud agent's settings as one scrolling column and redraws it whole when the editor or a
 * watched provider reports a change. Saved data is read and written through AgentProfileEditor,
 * while the page itself holds the nickname being typed, in nameEdit_. Typing refreshes just the
 * app bar through syncBar(), and render() ends with the same call, so bar and body stay in step.
 * nameEdit_ and configForm_ outlive a redraw and must be lifted out of the old body before it is
 * retired. Sub-pages are built here and handed to onOpen_; leaving goes through onClose_.
 */
#include "app/features/agents_cloud/presentation/management/agent_manage_mobile_page.h"

#include "app/core/providers/file_upload_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/utils/date_text.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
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
#include "app/features/agents_cloud/presentation/management/agent_profile_editor.h"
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

// The avatar group: a tap anywhere on it runs the change.
class AgentMobileAvatarGroup : public QWidget {
public:
    AgentMobileAvatarGroup(std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), onTap_(std::move(onTap))
    {
        // The cursor is chosen once. When an upload starts or ends, render() builds a new group
        // with or without a callback, so the hand and the tap change together.
        setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release, and just when the pointer is still inside, so pressing and then
        // dragging off the group cancels the tap.
        if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    }

private:
    std::function<void()> onTap_;
};

// Stacks the rows in the given order with a line before each one but the first: three rows get two
// lines, a single row gets none. The layout makes the card the parent of the rows.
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
    // The editor is a child of the page, so the hooks below can capture this: Qt deletes the
    // editor along with the page.
    editor_ = new AgentProfileEditor(scope_, agentId_, initial_, this);
    AgentProfileEditor::Hooks hooks;
    hooks.changed = [this] { render(); };
    // A change of the saving state rebuilds the bar alone; a full render() would pull the name
    // field out of the body and put it back for nothing.
    hooks.savingChanged = [this] { syncBar(); };
    // A save, or one that finds nothing changed, leaves the page.
    hooks.saved = [this](bool) {
        // Calls a copy of the callback. Closing may destroy this page and onClose_ with it, and a
        // std::function must not be destroyed while it runs.
        if (const Close close = onClose_) close();
    };
    hooks.deleted = [this] {
        // The message is shown before closing because window() and initial_ belong to the page and
        // may be gone afterwards. Hanging it on the window rather than on the page lets it outlast
        // the page.
        showAppSnack(window(), appL10n().agentDeactivatedSuccess(initial_.nickname), AppSnackType::success);
        if (const Close close = onClose_) close();
    };
    editor_->setHooks(std::move(hooks));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    nameEdit_ = new QLineEdit(initial_.nickname, this);
    nameEdit_->setObjectName(QStringLiteral("agent-manage-mobile-name"));
    // Qt applies this limit to text set from code as well, so a profile name of 40 characters
    // followed below would show its first 32.
    nameEdit_->setMaxLength(32);
    nameEdit_->setFrame(false);
    nameEdit_->setPlaceholderText(appL10n().agentNicknameLabel());
    // Each keystroke can turn the page dirty or clean again, which swaps the bar's button. The
    // body is left alone so that the field keeps its cursor and selection.
    connect(nameEdit_, &QLineEdit::textChanged, this, [this] { syncBar(); });
    subscriptions_.push_back(scope_.listen(agentPluginUpdateProvider(agentId_), [this](const auto&) { render(); }));
    // Without a user id there is no profile to follow, and the name stays as given until it is
    // edited.
    if (!initial_.userId.isEmpty())
        subscriptions_.push_back(scope_.listen(userProfileProvider(initial_.userId), [this](const AsyncValue<UserProfile>& v) {
            // nameToFollow() gets both the text in the field and the profile's name and decides
            // whether the field should change; with no result, what the user typed stays.
            // setText() fires textChanged, so the bar is refreshed as well.
            if (const UserProfile* p = v.valueOrNull())
                if (const std::optional<QString> name = editor_->nameToFollow(nameEdit_->text(), p->name)) nameEdit_->setText(*name);
            render();
        }));
    // The first drawing uses what initial_ and the editor already hold. start() comes last, so
    // that a hook it may fire finds the layout, the name field and the body in place.
    render();
    editor_->start();
}

AgentManageMobilePage::~AgentManageMobilePage() = default;

QString AgentManageMobilePage::shadowUserId() const { return editor_->shadowUserId(); }
QString AgentManageMobilePage::displayName() const { return editor_->displayName(); }
QString AgentManageMobilePage::displayAvatarUrl() const { return editor_->displayAvatarUrl(); }
QString AgentManageMobilePage::displayBio() const { return editor_->displayBio(); }
// The editor has no access to the text field, so the live text is passed in on each question; the
// same text goes to saveName().
bool AgentManageMobilePage::isDirty() const { return editor_->isDirty(nameEdit_->text()); }
bool AgentManageMobilePage::saving() const { return editor_->saving(); }
bool AgentManageMobilePage::deleting() const { return editor_->deleting(); }
const QString& AgentManageMobilePage::behaviorText() const { return editor_->behavior(); }

void AgentManageMobilePage::save() { editor_->saveName(this, nameEdit_->text()); }

void AgentManageMobilePage::editAvatar() { editor_->changeAvatar(this); }

void AgentManageMobilePage::openBioEditor() { openAgentBioEditor("agents.manage.mobile.bio", this, scope_, editor_); }

void AgentManageMobilePage::openBehaviorEditor() { openAgentBehaviorEditor("agents.manage.mobile.behavior", this, scope_, editor_); }

// Checks onOpen_ before building anything, since without it nobody would take over the new page.
// The close callback has to name a page that does not exist yet, so it captures a shared slot that
// is filled right after construction.
void AgentManageMobilePage::openPermissions()
{
    if (!onOpen_) return;
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto* page = new AgentPermissionPage(scope_, agentId_, [holder] {
        // The QPointer turns null if the page was deleted some other way, which makes a late close
        // harmless. deleteLater() waits for the event loop, because the callback may be running
        // inside one of that page's own handlers.
        if (*holder) (*holder)->deleteLater();
    });
    *holder = page;
    onOpen_(page);
}

void AgentManageMobilePage::openQrPage()
{
    // The card is built around the user id, so an empty one opens nothing. The shared slot works
    // as in openPermissions().
    if (shadowUserId().isEmpty() || !onOpen_) return;
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto* page = new AgentQrPage(scope_, shadowUserId(), displayName(), displayAvatarUrl(), displayBio(), [holder] {
        if (*holder) (*holder)->deleteLater();
    });
    *holder = page;
    onOpen_(page);
}

void AgentManageMobilePage::deleteAgent() { editor_->deleteAccount(this); }

// Replaces the whole app bar instead of altering it. The action depends on the state: unsaved
// changes bring the save button, otherwise an agent with a user id gets the QR button, otherwise
// the place is empty.
void AgentManageMobilePage::syncBar()
{
    if (barSlot_) {
        layout_->removeWidget(barSlot_);
        // Deletion is deferred because this can run from a click on the old bar itself: its save
        // button calls save(), and a change of the saving state leads back here.
        barSlot_->deleteLater();
    }
    const AppLocalizations& l = appL10n();
    QWidget* action = nullptr;
    if (isDirty()) {
        auto* save = new QToolButton;
        save->setObjectName(QStringLiteral("agent-manage-mobile-save"));
        save->setText(saving() ? QStringLiteral("…") : l.commonSave());
        save->setAutoRaise(true);
        // The button stays in place but disabled during a save, which blocks a second save from
        // here.
        save->setEnabled(!saving());
        connect(save, &QToolButton::clicked, this, [this] { this->save(); });
        action = save;
    } else if (!shadowUserId().isEmpty()) {
        action = agentQrButton(QStringLiteral("agent-manage-mobile-qr"), this, [this] { openQrPage(); });
    }
    barSlot_ = new AgentMobileAppBar(l.agentMyAgents(), [this] {
        if (onClose_) onClose_();
    }, action);
    // Index 0 keeps the bar above the body, whichever of the two was replaced last.
    layout_->insertWidget(0, barSlot_);
}

// Rebuilds the body from the current state. The order matters: note the focus, move the kept
// widgets back to the page, retire the old content, build the new one, then show the name field
// and return the focus. A kept widget left in the old body would be deleted with it as its child.
void AgentManageMobilePage::render()
{
    // Read before anything moves, because hiding or reparenting a widget takes its focus away.
    const bool nameHadFocus = nameEdit_->hasFocus();
    nameEdit_->setParent(this);
    nameEdit_->hide();
    if (configForm_) {
        configForm_->setParent(this);
        configForm_->hide();
    }
    retireAgentManageContent(layout_, content_);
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
    // During an upload the group gets an empty function, so a tap cannot start a second change.
    auto* group = new AgentMobileAvatarGroup(editor_->uploading() ? std::function<void()>() : [this] { editAvatar(); });
    group->setObjectName(QStringLiteral("agent-manage-mobile-avatar"));
    auto* groupColumn = new QVBoxLayout(group);
    auto* avatarBox = new QWidget(group);
    avatarBox->setFixedSize(80, 80);
    auto* avatar = new UnifiedAvatar(scope_, {.name = name.isEmpty() ? QStringLiteral("A") : name, .agent = true, .size = 80,
                                              .avatarUrl = displayAvatarUrl()}, avatarBox);
    avatar->setGeometry(0, 0, 80, 80);
    // Created after the avatar in the same box, so Qt stacks it on top.
    if (editor_->uploading()) (new AvatarUploadingOverlay(80, std::nullopt, avatarBox))->setGeometry(0, 0, 80, 80);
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
    AgentInfoRowOptions behaviorRow{.label = l.agentBehaviorTitle(), .value = behaviorText().isEmpty() ? l.commonNotSet() : behaviorText(),
                                    .onTap = [this] { openBehaviorEditor(); }, .maxLines = 2};
    if (behaviorText().isEmpty()) behaviorRow.valueColor = muted;
    auto* behaviorWidget = new AgentInfoRow(behaviorRow);
    behaviorWidget->setObjectName(QStringLiteral("agent-manage-mobile-behavior"));
    platformRows << behaviorWidget;
    auto* permissions = new AgentInfoRow({.label = l.agentPermissionSettings(), .onTap = [this] { openPermissions(); }});
    permissions->setObjectName(QStringLiteral("agent-manage-mobile-permissions"));
    platformRows << permissions;
    // Version rows appear once the editor holds a detail record. The last report time is nested
    // under the plug-in version, so it is not shown without one.
    if (const std::optional<AgentInfo>& detail = editor_->detail()) {
        if (const std::optional<QString> plugin = detail->pluginVersionDisplay()) {
            platformRows << new AgentInfoRow({.label = l.agentPluginVersion(), .value = *plugin, .valueColor = muted});
            if (detail->pluginLastReportAtMs)
                platformRows << new AgentInfoRow({.label = l.agentPluginLastReportAt(),
                                                  .value = formatLastSeen(QDateTime::fromMSecsSinceEpoch(*detail->pluginLastReportAtMs)),
                                                  .valueColor = muted});
        }
        if (detail->agentVersion && !detail->agentVersion->isEmpty())
            platformRows << new AgentInfoRow({.label = l.agentVersion(), .value = *detail->agentVersion, .valueColor = muted});
    }
    column->addWidget(new AgentSectionTitle(l.agentSectionPlatform()));
    column->addWidget(agentMobileCard(platformRows));

    // A plain read is enough here, since the constructor's listener calls render() on each change.
    const AsyncValue<std::optional<AgentPluginUpdate>> update = scope_.read(agentPluginUpdateProvider(agentId_));
    // Two layers are flattened: no value from the provider, and a value that says there is no
    // offer, both end as nullopt.
    const std::optional<AgentPluginUpdate> offer = update.valueOrNull() ? *update.valueOrNull() : std::nullopt;
    const AgentPluginUpdateRowState state = agentPluginUpdateRowStateOf(offer);
    if (state != AgentPluginUpdateRowState::hidden && offer) {
        column->addWidget(new AgentSectionTitle(l.agentPluginUpdateSectionTitle()));
        if (state == AgentPluginUpdateRowState::updateAvailable) {
            // The card's callback runs long after this function has returned, so it captures its
            // own copy of the offer rather than a reference to the local.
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
        // The form from the previous render is passed in and the result stored again, so that the
        // next render can lift it out in turn.
        configForm_ = agentConfigForm(this, scope_, editor_, configForm_);
        column->addWidget(configForm_);
        // The form was hidden explicitly above, and Qt does not show such a child along with its
        // parent. The name field needs its own show() below for the same reason.
        configForm_->show();
    }
    column->addWidget(new AgentSectionTitle(l.agentDangerZone()));
    DangerActionCell::Options cell;
    cell.icon = kitIcon(KitIcon::trash, KitRoles::danger);
    cell.label = l.agentDeleteTitle();
    cell.busy = deleting();
    cell.busyLabel = l.agentDeletingLabel();
    // While a deletion runs the cell has no callback, so it cannot be started twice from here.
    if (!deleting()) cell.onTap = [this] { deleteAgent(); };
    auto* danger = new DangerActionCell(cell);
    danger->setObjectName(QStringLiteral("agent-manage-mobile-delete"));
    column->addWidget(danger);
    column->addStretch();

    scroll->setWidget(body);
    content_ = scroll;
    layout_->addWidget(scroll, 1);
    nameEdit_->show();
    // Runs after the body is built because the display name, the user id or the dirty state may
    // have changed together with it.
    syncBar();
    if (nameHadFocus) nameEdit_->setFocus();
}
