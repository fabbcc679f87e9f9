/*
 * Keeps the page's state in two flags, whether encryption is on and whether a switch call runs,
 * and turns them into widgets by throwing the whole content away and building it anew. Rebuilds
 * are asked for from three sides: the archive busy provider, the one policy read made at opening,
 * and the two ends of a switch call. The policy read and the switch call are coroutines that may
 * finish after the page is gone, so both hold a shared flag that the destructor clears, and test
 * it before touching the page.
 */
#include "app/features/privacy/presentation/privacy_settings_page.h"

#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/chat_archive/logic/archive_busy.h"
#include "app/features/history_sync/logic/sync_busy_texts.h"
#include "app/features/privacy/presentation/e2ee_help_view.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QIcon>
#include <QScrollArea>
#include <QVBoxLayout>

std::optional<E2eeToggleSnack> e2eeToggleSnackFor(const E2eeToggleResult& result)
{
    const AppLocalizations& l10n = appL10n();
    // The error object wins over the plain text, which serves when no error was kept. As a lambda
    // it runs for the two failed outcomes alone.
    const auto reason = [&] { return result.error ? humanError(result.error) : result.errorText; };
    switch (result.status) {
    case E2eeToggleStatus::enabled: return E2eeToggleSnack{l10n.e2eeEnabledSnack(int(result.published)), AppSnackType::success};
    case E2eeToggleStatus::enableTimeout: return E2eeToggleSnack{l10n.e2eeEnableTimeout(), AppSnackType::warning};
    case E2eeToggleStatus::enableFailed: return E2eeToggleSnack{l10n.e2eeEnableFailed(reason()), AppSnackType::error};
    case E2eeToggleStatus::disabled: return std::nullopt;
    case E2eeToggleStatus::disableFailed: return E2eeToggleSnack{l10n.e2eeDisableFailed(reason()), AppSnackType::error};
    }
    // Reached when the status holds a value outside the cases above, which then stays quiet like a
    // plain switch-off.
    return std::nullopt;
}

PrivacySettingsPage::PrivacySettingsPage(ProviderContainer& scope, PrivacySettingsDoors doors, QWidget* parent)
    : QWidget(parent), scope_(scope), doors_(std::move(doors)), toggle_(setE2eeEnabled)
{
    setObjectName(QStringLiteral("privacy-settings"));
    // The layout must exist before the first rebuild(), which adds the content through layout().
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The handler ignores the value it is given, since rebuild() reads the provider again for the
    // row subtitles.
    busySub_ = scope_.listen(archiveBusyKindProvider, [this](const std::optional<SyncActivityKind>&) { rebuild(); });
    // Gives the page its content at once; until the policy answers, the switch stands at off.
    rebuild();
    // Read once: later changes (the encryption panel, the reconcile at connect) show on the next opening.
    if (std::shared_ptr<E2EEPolicy> policy = scope_.read(e2eePolicyProvider))
        fireAndForget("privacy.read_policy", [](PrivacySettingsPage* self, std::shared_ptr<bool> alive, std::shared_ptr<E2EEPolicy> policy) -> Task<void> {
            const bool on = co_await policy->isEnabled();
            if (!*alive) co_return;
            self->enabled_ = on;
            self->rebuild();
        }(this, alive_, policy));
}

// The coroutines own copies of the pointer, so the flag they test outlives the page that clears
// it.
PrivacySettingsPage::~PrivacySettingsPage() { *alive_ = false; }

QString PrivacySettingsPage::archiveRowsSubtitle() const
{
    const std::optional<SyncActivityKind> busy = scope_.read(archiveBusyKindProvider);
    return busy ? syncBusyMessage(*busy) : QString();
}

void PrivacySettingsPage::onToggle(bool on)
{
    // A second tap during a running call is dropped, not queued.
    if (busy_) return;
    busy_ = true;
    rebuild();
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The toggle is a copy too, so setToggle() during a call affects the next one. The
    // container is merely pointed to and must outlive the call.
    fireAndForget("privacy.e2ee_toggle", [](PrivacySettingsPage* self, std::shared_ptr<bool> alive, Toggle toggle, ProviderContainer* scope,
                                            bool on) -> Task<void> {
        const E2eeToggleResult result = co_await toggle(*scope, on);
        // A page closed meanwhile says nothing.
        if (!*alive) co_return;
        self->busy_ = false;
        // A timeout or failure leaves the flag as it was: after a tap to on that ends in
        // enableTimeout, enabled_ is still false and the rebuilt switch shows off.
        if (result.status == E2eeToggleStatus::enabled) self->enabled_ = true;
        if (result.status == E2eeToggleStatus::disabled) self->enabled_ = false;
        self->rebuild();
        // Shown over the page itself, as the row that was tapped has just been replaced.
        if (const std::optional<E2eeToggleSnack> snack = e2eeToggleSnackFor(result)) showAppSnack(self, snack->text, snack->type);
    }(this, alive_, toggle_, &scope_, on));
}

void PrivacySettingsPage::openArchivePage(bool exporting)
{
    // Asked again at the tap, for the export and import rows stay tappable while they show the
    // busy text.
    if (const std::optional<SyncActivityKind> busy = scope_.read(archiveBusyKindProvider)) {
        showAppSnack(this, syncBusyMessage(*busy), AppSnackType::warning);
        return;
    }
    if (exporting) {
        if (ArchiveExportOpener open = scope_.read(archiveExportOpenerProvider)) open(this, std::nullopt);
    } else if (ArchiveImportOpener open = scope_.read(archiveImportOpenerProvider)) {
        open(this);
    }
}

void PrivacySettingsPage::rebuild()
{
    const AppLocalizations& l10n = appL10n();
    // A tap inside the old rows can be what asked for this: they go on the next turn.
    if (content_) {
        // Deletion waits for the event loop, so without hiding, the old content would keep its
        // place in the layout beside the new one until then.
        content_->hide();
        content_->deleteLater();
    }
    // Row pointers handed out earlier go stale with each rebuild; callers must fetch them again
    // through the getters.
    actionRows_.clear();
    const QString busyText = archiveRowsSubtitle();
    // Copies the door into the tap handler, and tests it at the tap, because calling an empty
    // std::function throws.
    const auto door = [this](const std::function<void(QWidget*)>& open) {
        return [this, open] {
            if (open) open(this);
        };
    };
    switchRow_ = new PanelToggleRow({.title = l10n.e2eeToggleTitle(), .value = enabled_, .onChanged = [this](bool v) { onToggle(v); }, .busy = busy_});
    // The order is fixed by index: exportRow() takes 3, restoreRow() takes 4, and the cards below
    // pick their rows by number. A row put in between shifts all of these.
    actionRows_ = {
        new PanelActionRow({.icon = kitIcon(KitIcon::info), .title = l10n.e2eeLearnTitle(),
                            .onTap = [this] { openE2eeHelp(this); }}),
        new PanelActionRow({.icon = kitIcon(KitIcon::computer), .title = l10n.deviceListTitle(), .onTap = door(doors_.openDevices)}),
        new PanelActionRow({.icon = kitIcon(KitIcon::history), .title = l10n.syncHistoryEntry(),
                            .onTap = door(doors_.openSyncHistory)}),
        new PanelActionRow({.icon = kitIcon(KitIcon::archive), .title = l10n.archiveExportTitle(), .subtitle = busyText,
                            .onTap = [this] { openArchivePage(true); }}),
        new PanelActionRow({.icon = kitIcon(KitIcon::archiveImport), .title = l10n.archiveImportEntry(), .subtitle = busyText,
                            .onTap = [this] { openArchivePage(false); }}),
        new PanelActionRow({.icon = kitIcon(KitIcon::block), .title = l10n.settingsBlockedUsers(),
                            .onTap = door(doors_.openBlockedUsers)}),
    };
    auto* scaffold = new PanelScaffold(nullptr, {
        new PanelCard({switchRow_, new PanelRowDivider(), actionRows_[0]}),
        new PanelCard({actionRows_[1], new PanelRowDivider(), actionRows_[2], new PanelRowDivider(), actionRows_[3], new PanelRowDivider(), actionRows_[4]}),
        new PanelCard({actionRows_[5]}),
        new PanelFootNote(l10n.privacyE2eeFootnote()),
    });
    content_ = scaffold;
    // The scaffold was made without a parent; adding it to the layout makes it a child of the
    // page, which then owns it.
    layout()->addWidget(content_);
}
