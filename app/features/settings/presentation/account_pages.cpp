/*
 * Builds the account, device and blocked-user pages of the settings. The three list and account
 * pages listen to a provider and redraw their whole content on a change, so their actions alter
 * the provider's state and leave the redraw to the listener. The device detail page works on its
 * own copy of a device and redraws once the encryption policy has answered. Actions are coroutines
 * started with fireAndForget; since a page can be closed while one waits, they hold it through a
 * QPointer and test that before touching it again.
 */
#include "app/features/settings/presentation/account_pages.h"

#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/models/user_profile.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/devices_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/user_block_prefs_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/utils/date_text.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/blocking_loader.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/profile/data/account_repository.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/widgets/modal_route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const Logger kAccountPagesLog("settings.account");

constexpr int kBlockedAvatar = 44;
constexpr int kDeviceIcon = 22;


QLabel* line(const QString& text, const AppTextStyle& style, KitRole role, int weight = 0)
{
    auto* label = new QLabel(text);
    label->setFont(kitFont(style, weight));
    kitTint(label, role);
    return label;
}

// The settings window above context, or its own window.
QWidget* windowOf(QWidget* context)
{
    // The search begins with context itself, so a settings window passed in is returned as it is.
    // Without one among the parents, the top-level window serves instead.
    for (QWidget* at = context; at; at = at->parentWidget()) {
        if (auto* w = qobject_cast<DesktopSettingsWindow*>(at)) return w;
    }
    return context->window();
}

} // namespace

AccountManagementDesktop::AccountManagementDesktop(ProviderContainer& scope,
                                                   BindEmailOpener bindEmail,
                                                   QWidget* parent)
    : QWidget(parent), scope_(scope), bindEmail_(std::move(bindEmail))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The credential is read once and reused by each rebuild, so it has to be set before the first
    // one below.
    credential_ = AuthNotifier::lastLoginCredential(*scope_.read(preferenceStoreProvider));
    subs_.push_back(scope_.listen(authProvider, [this](const AuthState&) { rebuild(); }));
    rebuild();
}

// Draws the page from the current user and the stored credential. rows_ is filled alongside the
// cards with the same labels and values, so a new info row has to be added to both. With no user,
// the id row stays and shows an empty value.
void AccountManagementDesktop::rebuild()
{
    const AppLocalizations& l = appL10n();
    const std::optional<User> user = scope_.read(authProvider).user;
    const QString id = user ? user->id : QString();
    rows_ = {{l.commonImId(), id}};
    QList<QWidget*> card{new PanelInfoRow({.label = l.commonImId(), .value = id, .copyText = id})};
    // An account that resolves to no identity gets no second row and no divider for it.
    if (const std::optional<AccountIdentity> identity = resolveAccountIdentity(user, credential_)) {
        const QString label = identity->kind == AuthCredentialKind::email ? l.authCredentialEmail() : l.authCredentialPhone();
        rows_.append({label, identity->value});
        card.append(new PanelRowDivider());
        card.append(new PanelInfoRow({.label = label, .value = identity->value, .copyText = identity->value}));
    }
    // Binding is offered while there is no user or the user has no email. Once the auth state
    // carries an email, the listener's rebuild drops the row.
    offersBind_ = !user || user->email.isEmpty();
    if (offersBind_) {
        card.append(new PanelRowDivider());
        card.append(new PanelActionRow({.icon = kitIcon(KitIcon::mail),
                                        .title = l.accountBindEmail(),
                                        .onTap = [this] { fireAndForget("settings.account.bindEmail", startBindEmail()); }}));
    }
    auto* danger = new PanelCard({new PanelActionRow({.icon = kitIcon(KitIcon::trash, KitRoles::danger),
                                                      .title = l.accountDeleteAccount(),
                                                      .onTap = [this] { fireAndForget("settings.account.delete", confirmDeleteAccount()); },
                                                      .danger = true,
                                                      .showChevron = false})});
    swapSettingsContent(layout_, content_, new PanelScaffold(new PanelHeader(l.settingsAccount()), {new PanelCard(card), danger}));
}

Task<void> AccountManagementDesktop::startBindEmail()
{
    if (!bindEmail_) co_return;
    // The bind flow can outlast this page, so the notice is shown only if the page still exists
    // when the flow ends.
    QPointer<AccountManagementDesktop> self(this);
    Task<bool> binding = bindEmail_(windowOf(this), scope_);
    const bool bound = co_await std::move(binding);
    if (bound && self) showAppSnack(self, appL10n().accountBindEmailSuccess(), AppSnackType::success);
}

// Deletes the account in a fixed order: confirm, block the window, call the service, unblock, then
// close the settings and log out. A failure stops after the unblocking and leaves the user logged
// in. Closing the page during the request does not cancel the rest, so a deleted account is still
// logged out.
Task<void> AccountManagementDesktop::confirmDeleteAccount()
{
    const AppLocalizations& l = appL10n();
    QPointer<AccountManagementDesktop> self(this);
    // Taken as a local pointer because scope_ is a member and cannot be reached once the page is
    // gone, while the logout still needs the container.
    ProviderContainer* scope = &scope_;
    AppConfirmOptions options;
    options.destructive = true;
    options.confirmPhrase = l.accountDeleteConfirmPhrase();
    Task<bool> asked = showAppConfirmDialog(this, l.accountDeleteAccount(), l.accountDeleteDialogContent(), l.commonDelete(), options);
    // A refusal and a page that vanished behind the dialog end the same way, before anything is
    // sent.
    if (!co_await std::move(asked) || !self) co_return;
    // Both windows are looked up while the page is known to be alive. After the request they can
    // no longer be found through it, and the guarded pointers turn null if the windows go first.
    QPointer<QWidget> root = window();
    QPointer<QWidget> settingsWindow = windowOf(this);
    showBlockingLoader(root);
    bool deleted = false;
    try {
        Task<void> deleting = scope->read(accountRepositoryProvider)->deleteMe();
        co_await std::move(deleting);
        deleted = true;
    } catch (const std::exception& e) {
        kAccountPagesLog.w(std::string("account not deleted: ") + e.what());
    }
    // The loader comes off before the outcome is examined, so success and failure both leave the
    // window usable.
    if (root) hideBlockingLoader(root);
    if (!deleted) {
        if (self) showAppSnack(self, l.accountDeleteFailed(), AppSnackType::error);
        co_return;
    }
    // The window is closed only if it is a settings window with a route. The fallback window that
    // windowOf may return is left open.
    if (auto* w = qobject_cast<DesktopSettingsWindow*>(settingsWindow.data()); w && w->route()) w->route()->close();
    // The account is gone at the service: nothing there to revoke.
    Task<void> out = scope->read(authProvider.notifier)->logout(false);
    co_await std::move(out);
}

// The match is exact and case-sensitive: "ios" is a phone, while "iOS", an empty string or an
// unlisted name falls to other.
DevicePlatformKind devicePlatformKind(const QString& platform)
{
    if (platform == u"android" || platform == u"ios") return DevicePlatformKind::phone;
    if (platform == u"macos" || platform == u"windows" || platform == u"linux") return DevicePlatformKind::computer;
    return DevicePlatformKind::other;
}

QIcon devicePlatformIcon(const QString& platform)
{
    switch (devicePlatformKind(platform)) {
    case DevicePlatformKind::phone: return kitIcon(KitIcon::phone);
    case DevicePlatformKind::computer: return kitIcon(KitIcon::computer);
    // Other kinds leave the switch and get the tablet icon below. Without a default label, the
    // compiler can warn when a new kind is not handled here.
    case DevicePlatformKind::other: break;
    }
    return kitIcon(KitIcon::tablet);
}

DeviceListDesktop::DeviceListDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(scope_.listen(myDevicesProvider, [this](const auto&) { rebuild(); }));
    rebuild();
}

// Builds one row and also records its texts and widget in rowTexts_ and rowWidgets_. Call it once
// for each device in display order, after rebuild has cleared both lists, so that an index means
// the same device in each. The fingerprint and last-seen lines are left out when the device lacks
// them, so the number of texts varies from one to three.
QWidget* DeviceListDesktop::deviceRow(const DeviceListItem& device)
{
    const AppLocalizations& l = appL10n();
    QStringList texts{devicePlatformLabel(device.platform) + (device.isCurrent ? QStringLiteral(" ") + l.deviceCurrent() : QString())};
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH, PanelLook::kRowPaddingV);
    row->setSpacing(PanelLook::kIconGap);
    auto* icon = new QLabel;
    icon->setPixmap(devicePlatformIcon(device.platform).pixmap(kDeviceIcon, kDeviceIcon));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(line(devicePlatformLabel(device.platform), AppTextStyles::bodyMedium(), KitRoles::textPrimary, 600));
    if (device.isCurrent) title->addWidget(line(l.deviceCurrent(), AppTextStyles::bodyMedium(), KitRoles::accent));
    title->addStretch(1);
    lines->addLayout(title);
    if (!device.identityKeyFingerprint.isEmpty()) {
        const QString text = l.deviceFingerprintLine(device.identityKeyFingerprint);
        texts.append(text);
        lines->addWidget(line(text, AppTextStyles::bodySmall(), KitRoles::textSecondary));
    }
    if (device.lastSeenAt) {
        const QString text = l.deviceLastSeenLine(formatLastSeen(*device.lastSeenAt));
        texts.append(text);
        lines->addWidget(line(text, AppTextStyles::bodySmall(), KitRoles::textTertiary));
    }
    row->addLayout(lines, 1);
    row->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary));
    rowTexts_.append(texts);
    // The device is captured by value, because the list it came from need not live as long as the
    // row.
    auto* ink = new DesktopRowInk(content, {.onTap = [this, device] { openDetail(device); }});
    rowWidgets_.append(ink);
    return ink;
}

void DeviceListDesktop::rebuild()
{
    const AppLocalizations& l = appL10n();
    // deviceRow appends to these lists, so they are emptied before a new view is made; otherwise
    // entries of the previous drawing would stay in front.
    rowTexts_.clear();
    rowWidgets_.clear();
    ProviderContainer* scope = &scope_;
    auto* view = new AsyncValueView<QList<DeviceListItem>>(
        scope_.read(myDevicesProvider),
        {.data = [this](const QList<DeviceListItem>& devices) -> QWidget* {
             QList<QWidget*> rows;
             for (const DeviceListItem& d : devices) {
                 // Dividers go between rows only: three devices give five widgets.
                 if (!rows.isEmpty()) rows.append(new PanelRowDivider());
                 rows.append(deviceRow(d));
             }
             return new PanelScaffold(nullptr, {new PanelCard(rows)});
         },
         .isEmpty = [](const QList<DeviceListItem>& devices) { return devices.isEmpty(); },
         .empty = [&l]() -> QWidget* { return new EmptyState(kitIcon(KitIcon::computer), l.deviceListEmpty()); },
         .onRetry = [scope] { scope->invalidate(myDevicesProvider); }});
    swapSettingsContent(layout_, content_, view);
}

void DeviceListDesktop::openDetail(const DeviceListItem& device)
{
    // The lambda captures nothing and takes the widgets as parameters, which are copied into the
    // coroutine's frame. Captures would live in the temporary lambda object, which is gone after
    // this statement while the coroutine may still be waiting.
    fireAndForget("settings.devices.detail", [](QWidget* c, QWidget* p) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(c, p, appL10n().deviceDetailTitle());
        co_await std::move(pushed);
    }(this, new DeviceDetailDesktop(scope_, device)));
}

DeviceDetailDesktop::DeviceDetailDesktop(ProviderContainer& scope, DeviceListItem device, QWidget* parent)
    : QWidget(parent), scope_(scope), device_(std::move(device))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The page is drawn at once, without waiting for the policy, and drawn again when the answer
    // arrives.
    rebuild();
    QPointer<DeviceDetailDesktop> self(this);
    // The page travels as a guarded pointer and the policy as a shared one, so the policy stays
    // alive through the wait even if the page is closed. In that case the answer is dropped.
    fireAndForget("settings.devices.policy", [](QPointer<DeviceDetailDesktop> page, std::shared_ptr<E2EEPolicy> policy) -> Task<void> {
        Task<bool> asking = policy->isEnabled();
        const bool on = co_await std::move(asking);
        if (!page) co_return;
        page->encryptionOn_ = on;
        page->encryptionKnown_ = true;
        page->rebuild();
    }(self, scope_.read(e2eePolicyProvider)));
}

void DeviceDetailDesktop::rebuild()
{
    const AppLocalizations& l = appL10n();
    // The fingerprint is shown only if encryption is on, the device is registered for it and a
    // fingerprint exists. A registered device with a fingerprint still gets the "off" text while
    // the policy is off, and that row has no copy text.
    const bool shown = encryptionOn_ && device_.encryptionRegistered && !device_.identityKeyFingerprint.isEmpty();
    fingerprint_ = shown ? device_.identityKeyFingerprint : l.deviceEncryptionOff();
    QList<QWidget*> first{new PanelInfoRow({.label = l.deviceId(), .value = device_.deviceId, .copyText = device_.deviceId}),
                          new PanelRowDivider()};
    if (shown)
        first.append(new PanelInfoRow({.label = l.deviceKeyFingerprint(), .value = fingerprint_, .copyText = fingerprint_, .monospace = true}));
    else
        first.append(new PanelInfoRow({.label = l.deviceKeyFingerprint(), .value = fingerprint_}));
    QList<QWidget*> children{new PanelCard(first)};
    QList<QWidget*> times;
    if (device_.registeredAt) times.append(new PanelInfoRow({.label = l.deviceRegisteredAt(), .value = formatLastSeen(*device_.registeredAt)}));
    if (device_.lastSeenAt) {
        // The divider is needed only when both times are known. With one there is a single row,
        // and with none the whole card is left out.
        if (!times.isEmpty()) times.append(new PanelRowDivider());
        times.append(new PanelInfoRow({.label = l.deviceLastActive(), .value = formatLastSeen(*device_.lastSeenAt)}));
    }
    if (!times.isEmpty()) children.append(new PanelCard(times));
    // The device in use cannot be removed from here: it gets no remove row, and remove() checks
    // the same condition again.
    if (!device_.isCurrent) {
        children.append(new PanelCard({new PanelActionRow({.icon = kitIcon(KitIcon::trash, KitRoles::danger),
                                                           .title = l.deviceRemove(),
                                                           .onTap = [this] { if (!removing_) fireAndForget("settings.devices.remove", remove()); },
                                                           .danger = true,
                                                           .showChevron = false})}));
    }
    swapSettingsContent(layout_, content_, new PanelScaffold(nullptr, children));
}

// Asks, removes the device at the service, refreshes the list and closes this page. removing_ is
// set after the confirmation and blocks further taps during the request. A failure clears it so
// that the user can try again; success leaves it set because the page is closing.
Task<void> DeviceDetailDesktop::remove()
{
    const AppLocalizations& l = appL10n();
    if (removing_ || device_.isCurrent) co_return;
    QPointer<DeviceDetailDesktop> self(this);
    ProviderContainer* scope = &scope_;
    AppConfirmOptions options;
    options.destructive = true;
    Task<bool> asked = showAppConfirmDialog(this, l.deviceRemove(), l.deviceRemoveConfirm(), l.deviceRemoveConfirmButton(), options);
    if (!co_await std::move(asked) || !self) co_return;
    removing_ = true;
    // The id is copied into the coroutine, so it stays valid if the page and its device_ go away
    // during the request.
    const QString id = device_.deviceId;
    try {
        Task<void> removing = scope->read(deviceApiProvider)->removeDevice(id);
        co_await std::move(removing);
    } catch (const std::exception& e) {
        kAccountPagesLog.w(std::string("device not removed: ") + e.what());
        if (!self) co_return;
        removing_ = false;
        showAppSnack(this, l.deviceRemoveFailed(), AppSnackType::error);
        co_return;
    }
    // This comes before the page check on purpose: the device is gone at the service, so the list
    // must reload even if this page was closed meanwhile.
    scope->invalidate(myDevicesProvider);
    if (!self) co_return;
    // The sheet's notice outlives the detail page it closes.
    showAppSnack(this, l.deviceRemoved(), AppSnackType::success);
    popModalResult(this);
}

BlockedUsersDesktop::BlockedUsersDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // This subscription must be the first in subs_ and be added before the first rebuild, which
    // cuts the vector down to one entry and would otherwise drop it.
    subs_.push_back(scope_.listen(userBlockPrefsProvider, [this](const UserBlockPrefsState&) { rebuild(); }));
    rebuild();
}

// Reads the names back from the property that rebuild sets on each row. Rows destroyed since then
// have turned null in rows_ and are skipped.
QStringList BlockedUsersDesktop::names() const
{
    QStringList out;
    for (const QPointer<QWidget>& row : rows_) {
        if (row) out.append(row->property("shownName").toString());
    }
    return out;
}

// Redraws the list from the blocked ids and takes fresh subscriptions for the profiles still
// loading. With five blocked users of whom two are loading, subs_ ends up with three entries. It
// drops the earlier profile subscriptions, so it must not run directly inside one of their
// callbacks.
void BlockedUsersDesktop::rebuild()
{
    const AppLocalizations& l = appL10n();
    rows_.clear();
    subs_.resize(1); // the blocked set's; the profiles' are taken again below
    const QSet<QString> blocked = scope_.read(userBlockPrefsProvider).blockedIds;
    if (blocked.isEmpty()) {
        swapSettingsContent(layout_, content_,
                    new EmptyState(kitIcon(KitIcon::block), l.blockedUsersEmpty()));
        return;
    }
    QList<QWidget*> rows;
    for (const QString& id : blocked) {
        if (!rows.isEmpty()) rows.append(new PanelRowDivider());
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH, PanelLook::kRowPaddingV);
        h->setSpacing(PanelLook::kIconGap);
        const AsyncValue<UserProfile> profile = scope_.read(userProfileProvider(id));
        const UserProfile* loaded = profile.valueOrNull();
        // The id stands in until the profile has loaded, and stays if loading fails or the name is
        // empty.
        const QString name = loaded && !loaded->name.isEmpty() ? loaded->name : id;
        h->addWidget(new UnifiedAvatar(scope_, {.name = name,
                                                .agent = loaded && loaded->isAgent(),
                                                .size = kBlockedAvatar,
                                                .avatarUrl = loaded ? loaded->avatarUrl : QString()}));
        h->addWidget(line(name, AppTextStyles::bodyMedium(), KitRoles::textPrimary), 1);
        h->addWidget(AppButton::tonal(l.profileUnblockUser(), [this, id] { fireAndForget("settings.blocked.unblock", unblock(id)); }));
        row->setProperty("shownName", name);
        rows_.append(row);
        rows.append(row);
        // Only a profile with neither a value nor an error is watched. Loaded and failed rows take
        // no subscription and change with the next rebuild.
        if (!loaded && !profile.hasError())
            subs_.push_back(scope_.listen(userProfileProvider(id), [this](const AsyncValue<UserProfile>& v) {
                // The rebuild is queued because it destroys the very subscription whose callback
                // is running. With the page as context, Qt also discards the queued call if the
                // page is destroyed first.
                if (!v.isLoading()) QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
            }));
    }
    swapSettingsContent(layout_, content_, new PanelScaffold(nullptr, {new PanelCard(rows)}));
}

// Only changes the preference. The row disappears through the listener on the blocked set, so no
// rebuild is asked for here. The id is taken by value, since the button that supplied it may be
// destroyed during the wait.
Task<void> BlockedUsersDesktop::unblock(QString userId)
{
    QPointer<BlockedUsersDesktop> self(this);
    Task<void> setting = scope_.read(userBlockPrefsProvider.notifier)->setBlocked(userId, false);
    co_await std::move(setting);
    if (self) showAppSnack(self, appL10n().profileUnblocked(), AppSnackType::success);
}

void openDeviceList(QWidget* context, ProviderContainer& scope)
{
    // The page is built before the coroutine starts and is passed as a parameter, for the same
    // lifetime reason as in openDetail. The modal's result is not used.
    fireAndForget("settings.devices", [](QWidget* c, QWidget* p) -> Task<void> {
        Task<QVariant> opened = pushAsModal(c, p, {.title = appL10n().deviceListTitle()});
        co_await std::move(opened);
    }(context, new DeviceListDesktop(scope)));
}

void openBlockedUsers(QWidget* context, ProviderContainer& scope)
{
    fireAndForget("settings.blocked", [](QWidget* c, QWidget* p) -> Task<void> {
        Task<QVariant> opened = pushAsModal(c, p, {.title = appL10n().settingsBlockedUsers()});
        co_await std::move(opened);
    }(context, new BlockedUsersDesktop(scope)));
}
