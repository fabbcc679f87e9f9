/*
 * Shows how much space the cache and the download folder take, and lets the user clear the cache
 * or open a finer clean-up dialog. Measuring and clearing run as coroutines that write their
 * results into a few fields, and one sync step turns those fields into label texts and button
 * state. An empty size means it is still being measured. Because the page can be destroyed while a
 * coroutine is suspended, each one keeps a shared flag and checks it before touching the page
 * again.
 */
#include "app/features/settings_pages/presentation/storage_management_desktop.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/settings_pages/logic/storage_size_text.h"
#include "app/features/settings_pages/presentation/cache_cleanup_view.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Icon, label, the value, and an optional trailing control.
QWidget* sizeRow(const char* name, KitIcon glyph, const QString& label, QLabel* value, QWidget* trailing)
{
    // The colour is read when the row is built, so a row keeps the palette it was created with.
    const AppPalette& p = AppPaletteContext::palette(nullptr);
    auto* row = new QWidget;
    row->setObjectName(QString::fromLatin1(name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH, PanelLook::kRowPaddingV);
    line->setSpacing(PanelLook::kIconGap);
    line->addWidget(panelRowIcon(kitIcon(glyph), row));
    auto* title = new QLabel(label, row);
    title->setFont(AppTextStyles::bodySmall().font());
    line->addWidget(title, 1);
    value->setFont(AppTextStyles::bodySmall().font());
    QPalette pal = value->palette();
    pal.setColor(QPalette::WindowText, p.textSecondary());
    value->setPalette(pal);
    // Adding the label to the layout makes the row its parent; the page keeps only a plain pointer
    // for updating the text.
    line->addWidget(value);
    if (trailing) line->addWidget(trailing);
    return row;
}

} // namespace

StorageManagementDesktop::StorageManagementDesktop(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), service_(scope.read(cacheCleanupServiceProvider))
{
    setObjectName(QStringLiteral("storage-settings"));
    const AppLocalizations& l = appL10n();
    cacheValue_ = new QLabel;
    cacheValue_->setObjectName(QStringLiteral("storage-cache-size"));
    downloadsValue_ = new QLabel;
    downloadsValue_->setObjectName(QStringLiteral("storage-downloads-size"));
    clear_ = AppButton::dangerTinted(l.storageClear(), [this] { fireAndForget("settings.storage.clear", clearAll()); });
    clear_->setObjectName(QStringLiteral("storage-clear"));
    // The tap handler and the dialog's callback can outlive the page, so they hold a QPointer,
    // which becomes null when the page is destroyed.
    QPointer<StorageManagementDesktop> self = this;
    auto* custom = new PanelActionRow({.icon = kitIcon(KitIcon::eraser),
                                       .title = l.storageCustomCleanup(),
                                       .subtitle = l.storageCleanupSubtitle(),
                                       .onTap = [self] {
                                           if (!self) return;
                                           // The page is passed as a parameter, not captured: a
                                           // coroutine copies its parameters into its own frame,
                                           // while captures live in the lambda object, which is
                                           // gone once the tap handler returns.
                                           auto open = [](QPointer<StorageManagementDesktop> page) -> Task<void> {
                                               if (!page) co_return;
                                               // Handed to the dialog so the sizes can be measured
                                               // again from there; it does nothing once the page is
                                               // gone.
                                               auto refresh = [page] {
                                                   if (page) fireAndForget("settings.storage.refresh", page->refresh());
                                               };
                                               co_await showCacheCleanupDialog(page.data(), page->service_, refresh);
                                           };
                                           fireAndForget("settings.storage.cleanup", open(self));
                                       }});
    custom->setObjectName(QStringLiteral("storage-custom-cleanup"));
    auto* card = new PanelCard({sizeRow("storage-cache-row", KitIcon::folder, l.storageCache(), cacheValue_, clear_),
                                new PanelRowDivider(),
                                sizeRow("storage-downloads-row", KitIcon::download, l.meDownloads(), downloadsValue_, nullptr),
                                new PanelRowDivider(), custom});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new PanelScaffold(new PanelHeader(l.settingsStorage()), {card, new PanelFootNote(l.storageFootnoteDesktop())}));
    sync();
    fireAndForget("settings.storage.refresh", refresh());
}

// Running coroutines hold their own reference to the flag, so they can still read it after the
// page's fields are gone.
StorageManagementDesktop::~StorageManagementDesktop()
{
    *alive_ = false;
}

// Has to be called after each change to the sizes or to `busy_`, as nothing else updates these
// widgets. Clear is enabled only when no clearing runs and the cache size is known, so it is also
// disabled during a measurement.
void StorageManagementDesktop::sync()
{
    const AppLocalizations& l = appL10n();
    cacheValue_->setText(cache_ ? storageSizeText(*cache_) : l.storageCalculating());
    downloadsValue_->setText(downloads_ ? storageSizeText(*downloads_) : l.storageCalculating());
    clear_->setLoading(busy_);
    clear_->setEnabled(!busy_ && cache_.has_value());
}

Task<void> StorageManagementDesktop::refresh()
{
    const std::shared_ptr<bool> alive = alive_;
    // Dropping the old sizes first makes both labels show the calculating text and disables Clear
    // until new numbers arrive.
    cache_.reset();
    downloads_.reset();
    sync();
    const QString downloadsDir = scope_.read(downloadServiceProvider)->currentDirPath();
    // Both measure at once; each answer waits for the other only here.
    Task<int64_t> cache = service_->measureCache();
    Task<int64_t> downloads = CacheCleanupService::measureFolder(downloadsDir);
    const int64_t cacheBytes = co_await std::move(cache);
    const int64_t downloadBytes = co_await std::move(downloads);
    // Both results sit in locals until this check, so nothing is written to a destroyed page.
    if (!*alive) co_return;
    cache_ = cacheBytes;
    downloads_ = downloadBytes;
    sync();
}

Task<void> StorageManagementDesktop::clearAll()
{
    // A second call while clearing is under way ends here without showing the dialog.
    if (busy_) co_return;
    const AppLocalizations& l = appL10n();
    const std::shared_ptr<bool> alive = alive_;
    const AppConfirmOptions destructive{.destructive = true};
    const bool confirmed = co_await showAppConfirmDialog(this, l.storageClearCache(), l.storageClearCacheConfirm(), l.storageClear(),
                                                         destructive);
    // The page may have been destroyed while the dialog was open, so the flag is checked along
    // with the answer.
    if (!confirmed || !*alive) co_return;
    // Set only after the user confirms, so cancelling leaves the button as it was.
    busy_ = true;
    sync();
    try {
        co_await service_->clearAll();
        if (!*alive) co_return;
        // Awaited inside the try, so the success message appears only after the new sizes are in,
        // and an error while measuring is reported like a failed clearing.
        co_await refresh();
        if (!*alive) co_return;
        showAppSnack(this, l.storageCacheCleared(), AppSnackType::success);
    } catch (...) {
        if (*alive) showAppSnack(this, l.storageClearFailed(humanError(std::current_exception())), AppSnackType::error);
    }
    // Success and failure both arrive here, so the button leaves its loading state either way.
    if (!*alive) co_return;
    busy_ = false;
    sync();
}
