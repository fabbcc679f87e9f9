/*
 * Lets the user choose an age and a category of cached files, previews how much that would free
 * and clears it after a confirmation. A scan fills entries_ and scannedAtMs_; preview computes the
 * size from them, and rebuild redraws the whole content from the current state. Every change of
 * state is therefore followed by rebuild. Both coroutines check the shared alive_ flag after each
 * wait, since the sheet may be closed while the service is working.
 */
#include "app/features/settings_pages/presentation/cache_cleanup_view.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/utils/file_size.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"
#include "platform/widgets/snack_host.h"

#include <QLabel>
#include <QVBoxLayout>

// Zero and negative counts both read "0 B"; only positive ones reach the shared formatter.
QString cleanupSizeText(int64_t bytes)
{
    return bytes <= 0 ? QStringLiteral("0 B") : formatFileSize(bytes);
}

CacheCleanupView::CacheCleanupView(std::shared_ptr<CacheCleanupService> service, std::function<void()> onCleared, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), onCleared_(std::move(onCleared)), column_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("cache-cleanup"));
    // The view sits in a sheet above the window's own snack place: its answers show at its foot.
    SnackHost::install(this);
    column_->setContentsMargins(20, 20, 20, 20);
    rebuild();
    fireAndForget("settings.cleanup.scan", scan());
}

CacheCleanupView::~CacheCleanupView()
{
    *alive_ = false;
}

int64_t CacheCleanupView::preview() const
{
    // Before the first scan has answered there is nothing to measure, so the size is 0. Afterwards
    // ages are taken relative to the time of the scan, not the present, so the figure does not
    // drift while the view stays open.
    return entries_ ? CacheCleanupService::previewBytes(*entries_, age_, category_, scannedAtMs_) : 0;
}

Task<void> CacheCleanupView::scan()
{
    // Held by the coroutine itself, so the flag can still be read after the view and its members
    // are gone.
    const std::shared_ptr<bool> alive = alive_;
    scanning_ = true;
    rebuild();
    std::vector<CacheFileEntry> entries = co_await service_->scan();
    if (!*alive) co_return;
    entries_ = std::move(entries);
    // The entries and their time are replaced together, because preview and clear use the two as a
    // pair.
    scannedAtMs_ = Clock::current().now().toMSecsSinceEpoch();
    scanning_ = false;
    rebuild();
}

void CacheCleanupView::rebuild()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    if (content_) {
        // The old content is hidden at once but deleted later: rebuild is often called from a
        // callback of a selector inside that content, which must not be destroyed while its
        // callback is still running.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QPointer<CacheCleanupView> self = this;

    column->addWidget(settingsText(l.storageCleanupAge(), AppTextStyles::bodySmall().font(), p.textSecondary()));
    const QList<TriStateSegment> ages{{cache_cleanup::key(CacheAge::day), l.storageCleanupAgeDay()},
                                      {cache_cleanup::key(CacheAge::week), l.storageCleanupAgeWeek()},
                                      {cache_cleanup::key(CacheAge::month), l.storageCleanupAgeMonth()},
                                      {cache_cleanup::key(CacheAge::halfYear), l.storageCleanupAgeHalfYear()}};
    ageSelector_ = new TriStateSegmented(ages, cache_cleanup::key(age_), [self](QString key) {
        if (!self || self->busy_) return;
        // A key that matches no age leaves the current one in place. The rebuild then recomputes
        // the size and the button for the chosen combination.
        if (const auto age = cache_cleanup::ageFromKey(key)) self->age_ = *age;
        self->rebuild();
    }, busy_);
    ageSelector_->setObjectName(QStringLiteral("cleanup-age"));
    column->addWidget(ageSelector_);
    column->addSpacing(8);

    column->addWidget(settingsText(l.storageCleanupCategory(), AppTextStyles::bodySmall().font(), p.textSecondary()));
    const QList<TriStateSegment> categories{{cache_cleanup::key(CacheCategory::all), l.storageCleanupCatAll()},
                                            {cache_cleanup::key(CacheCategory::attachments), l.storageCleanupCatAttachments()},
                                            {cache_cleanup::key(CacheCategory::video), l.storageCleanupCatVideo()},
                                            {cache_cleanup::key(CacheCategory::large), l.storageCleanupCatLarge()}};
    categorySelector_ = new TriStateSegmented(categories, cache_cleanup::key(category_), [self](QString key) {
        if (!self || self->busy_) return;
        if (const auto category = cache_cleanup::categoryFromKey(key)) self->category_ = *category;
        self->rebuild();
    }, busy_);
    categorySelector_->setObjectName(QStringLiteral("cleanup-category"));
    column->addWidget(categorySelector_);
    column->addSpacing(16);

    const int64_t bytes = preview();
    // With nothing to clear the button says so instead of offering a size of zero.
    const QString label = bytes < 1 ? l.storageCleanupNothing() : l.storageCleanupClearWithSize(cleanupSizeText(bytes));
    button_ = new AppButton(label, [self] {
        if (self) fireAndForget("settings.cleanup.clean", self->clean());
    }, {.kind = AppButtonKind::danger, .size = AppButtonSize::large, .loading = scanning_ || busy_, .fullWidth = true});
    button_->setObjectName(QStringLiteral("cleanup-button"));
    // Pressing is possible only after a scan has answered, when at least one byte matches and no
    // clearing is running. clean repeats these conditions for itself.
    button_->setEnabled(entries_.has_value() && bytes >= 1 && !busy_);
    column->addWidget(button_);
    column->addWidget(settingsText(l.storageCleanupTip(), AppTextStyles::labelSmall().font(), p.textTertiary()));
    column_->addWidget(content_);
}

Task<void> CacheCleanupView::clean()
{
    // Measured before the dialog opens, so the confirmation names the same size as the button.
    const int64_t bytes = preview();
    if (!entries_ || busy_ || bytes <= 0) co_return;
    const AppLocalizations& l = appL10n();
    const std::shared_ptr<bool> alive = alive_;
    const AppConfirmOptions destructive{.destructive = true};
    const bool confirmed = co_await showAppConfirmDialog(this, l.storageCustomCleanup(), l.storageCleanupConfirm(cleanupSizeText(bytes)),
                                                         l.storageCleanupClear(), destructive);
    // The view may have been closed while the dialog was open, so the flag is read before any
    // member is touched.
    if (!confirmed || !*alive) co_return;
    // Set only after the confirmation, so cancelling changes nothing. While it is set the
    // selectors ignore choices, which keeps age_ and category_ fixed for the clearing below.
    busy_ = true;
    rebuild();
    try {
        // Takes the same entries, age, category and scan time as preview, so the selection cleared
        // is the one whose size was shown. The amount reported afterwards is the service's own
        // answer and may differ from the preview.
        const int64_t freed = co_await service_->clear(*entries_, age_, category_, scannedAtMs_);
        if (!*alive) co_return;
        // The old entries still list the cleared files, so a new scan is needed before the preview
        // can be right again.
        std::vector<CacheFileEntry> entries = co_await service_->scan();
        if (!*alive) co_return;
        entries_ = std::move(entries);
        scannedAtMs_ = Clock::current().now().toMSecsSinceEpoch();
        // Runs after the new entries are in place, and only when both the clearing and the second
        // scan succeeded.
        if (onCleared_) onCleared_();
        showAppSnack(this, l.storageCleanupCleared(cleanupSizeText(freed)), AppSnackType::success);
    } catch (...) {
        if (*alive) showAppSnack(this, l.storageClearFailed(humanError(std::current_exception())), AppSnackType::error);
    }
    // Success and failure both arrive here, so the controls are released either way unless the
    // view is gone.
    if (!*alive) co_return;
    busy_ = false;
    rebuild();
}

// The caller stays suspended until the sheet's show completes. By then onCleared may have run
// several times, once for each completed cleanup, or not at all.
Task<void> showCacheCleanupDialog(QWidget* context, std::shared_ptr<CacheCleanupService> service, std::function<void()> onCleared)
{
    auto* view = new CacheCleanupView(std::move(service), std::move(onCleared));
    co_await DesktopModalSheet::show(context, view, appL10n().storageCustomCleanup(),
                                     {.size = DesktopModalSize::compact, .adaptiveHeight = true});
}
