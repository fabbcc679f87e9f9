#include "app/features/chat/presentation/downloads/downloads_page.h"

#include "app/core/files/finder_service.h"
#include "app/core/downloads/sticker_suggestion.h"
#include "app/core/providers/sticker_collection_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "app/core/widgets/shared/locate_ring.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

namespace {

constexpr int kCardHeight = 64;
constexpr int kLead = 40;
constexpr int kMetaWidth = 96;

// One filter chip: heavier and in the accent colour when selected.
class FilterChip : public QLabel {
public:
    FilterChip(const QString& text, bool selected, std::function<void()> onTap, QWidget* parent)
        : QLabel(text, parent), selected_(selected), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("downloads-filter-chip"));
        setProperty("selected", selected);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        QFont f = AppTextStyles::bodyMedium().font();
        f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        setFont(f);
        setContentsMargins(10, 4, 10, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && !selected_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(p.tintSubtle());
            painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        }
        painter.setPen(selected_ ? p.accent() : p.textSecondary());
        painter.setFont(font());
        painter.drawText(contentsRect(), Qt::AlignCenter, text());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    bool selected_;
    std::function<void()> onTap_;
};

QString progressLabel(const DownloadItem& item)
{
    if (item.totalBytes >= 1) {
        const int percent = static_cast<int>(std::lround(item.progress().value_or(0) * 100));
        return humanFileSize(item.receivedBytes) + QStringLiteral(" / ") + humanFileSize(item.totalBytes) +
               QStringLiteral(" · ") + QString::number(percent) + QLatin1Char('%');
    }
    return item.receivedBytes > 0 ? humanFileSize(item.receivedBytes) : appL10n().downloadsInProgress();
}

QImage thumbnailOf(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) reader.setScaledSize(size.scaled(kLead * 2, kLead * 2, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

} // namespace

DownloadCard::DownloadCard(DownloadItem item, bool sticker, Actions actions, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), sticker_(sticker), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("download-card"));
    setAccessibleName(item_.fileName);
    setFixedHeight(kCardHeight);
    setAttribute(Qt::WA_Hover);
    if (item_.status == DownloadStatus::completed) {
        setCursor(Qt::PointingHandCursor);
        if (downloadKindFromName(item_.fileName) == DownloadKind::image) thumb_ = thumbnailOf(item_.localPath);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16 + kLead + 12, 0, 16, 0);
    row->addStretch(1);
    if (item_.status == DownloadStatus::downloading) {
        auto* bar = new KitProgressBar(item_.progress(), this);
        bar->setObjectName(QStringLiteral("download-progress"));
        bar->setFixedHeight(3);
        bar_ = bar;
    }
    if (item_.status == DownloadStatus::failed) {
        const AppLocalizations& l = appL10n();
        if (!item_.remoteUrl.isEmpty()) textActions_ << AppButton::ghost(l.commonRetry(), [this] { if (actions_.retry) actions_.retry(); });
        textActions_ << AppButton::ghost(l.commonRemove(), [this] { if (actions_.remove) actions_.remove(); });
        for (QWidget* action : textActions_) row->addWidget(action);
    }
}

QString DownloadCard::metaText() const
{
    switch (item_.status) {
    case DownloadStatus::downloading: return progressLabel(item_);
    case DownloadStatus::failed: return appL10n().downloadsFailed();
    case DownloadStatus::completed: break;
    }
    return humanFileSize(item_.totalBytes) + QLatin1Char(' ') + downloadTimeLabel(item_.modifiedAtMs);
}

void DownloadCard::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(8, 4, -8, -4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hovered_ && item_.status == DownloadStatus::completed ? p.desktopSelectedRow() : p.desktopCard());
    painter.drawRoundedRect(card, 10, 10);

    const QRectF lead(16, (height() - kLead) / 2.0, kLead, kLead);
    if (item_.status == DownloadStatus::failed) {
        painter.setBrush(p.dangerSoft());
        painter.drawRoundedRect(lead, 8, 8);
        QFont bang = AppTextStyles::titleMedium().font();
        bang.setBold(true);
        painter.setFont(bang);
        painter.setPen(p.danger());
        painter.drawText(lead, Qt::AlignCenter, QStringLiteral("!"));
    } else if (!thumb_.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(lead, 8, 8);
        painter.save();
        painter.setClipPath(clip);
        const QSizeF shown = QSizeF(thumb_.size()).scaled(lead.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(lead.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), thumb_);
        painter.restore();
    } else {
        paintFileTypeIcon(painter, lead, item_.fileName, std::nullopt, AppPaletteContext::theme(this).brightness() == Brightness::dark);
    }
    if (sticker_) {
        const QRectF badge(lead.right() - 12, lead.bottom() - 12, 16, 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.accent());
        painter.drawEllipse(badge);
        painter.setPen(p.onAccent());
        painter.setFont(AppTextStyles::labelXs().font());
        painter.drawText(badge, Qt::AlignCenter, QStringLiteral("★"));
    }

    const int x = 16 + kLead + 12;
    int textRight = width() - 16;
    for (QWidget* action : textActions_) textRight = std::min(textRight, action->x() - 8);
    const bool completed = item_.status == DownloadStatus::completed;
    if (completed) textRight -= 2 * kMetaWidth;
    const QFont nameFont = AppTextStyles::bodyMedium().font();
    const QFont metaFont = AppTextStyles::labelSmall().font();
    const QFontMetrics nm(nameFont);
    const QFontMetrics mm(metaFont);
    const int nameWidth = std::max(0, textRight - x);
    painter.setFont(nameFont);
    painter.setPen(p.textPrimary());
    if (completed) {
        painter.drawText(QRect(x, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(item_.fileName, Qt::ElideRight, nameWidth));
        painter.setFont(metaFont);
        painter.setPen(p.textTertiary());
        painter.drawText(QRect(textRight, 0, kMetaWidth, height()), Qt::AlignRight | Qt::AlignVCenter, humanFileSize(item_.totalBytes));
        painter.drawText(QRect(textRight + kMetaWidth, 0, kMetaWidth, height()), Qt::AlignRight | Qt::AlignVCenter,
                         downloadTimeLabel(item_.modifiedAtMs));
        return;
    }
    const int top = (height() - nm.height() - 8 - mm.height()) / 2;
    painter.drawText(QRect(x, top, nameWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(item_.fileName, Qt::ElideRight, nameWidth));
    if (bar_) bar_->setGeometry(x, top + nm.height() + 2, nameWidth, 3);
    painter.setFont(metaFont);
    painter.setPen(item_.status == DownloadStatus::failed ? p.danger() : p.textTertiary());
    painter.drawText(QRect(x, top + nm.height() + 8, nameWidth, mm.height()), Qt::AlignLeft | Qt::AlignVCenter, metaText());
}

void DownloadCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && item_.status == DownloadStatus::completed && actions_.open) actions_.open();
}

void DownloadCard::contextMenuEvent(QContextMenuEvent* event)
{
    if (item_.status == DownloadStatus::completed && actions_.menu) actions_.menu(event->globalPos());
}

void DownloadCard::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void DownloadCard::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

DownloadsPageDesktop::FolderPicker& DownloadsPageDesktop::folderPicker()
{
    static FolderPicker picker = [](QWidget* parent) -> std::optional<QString> {
        const QString path = QFileDialog::getExistingDirectory(parent, appL10n().downloadsChangeDir());
        if (path.isEmpty()) return std::nullopt;
        return path;
    };
    return picker;
}

DownloadsPageDesktop::DownloadsPageDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("downloads-page"));
    const AppLocalizations& l = appL10n();
    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    auto* openDir = AppButton::neutral(l.downloadsOpenDir(), [this] {
        desktopFileRevealer()(scope_.read(downloadDirPathProvider));
    });
    openDir->setObjectName(QStringLiteral("downloads-open-dir"));
    openDir_ = openDir;
    auto* changeDir = AppButton::neutral(QStringLiteral("✎"), [this] { changeDownloadDir(); });
    changeDir->setObjectName(QStringLiteral("downloads-change-dir"));
    changeDir->setToolTip(l.downloadsChangeDir());
    changeDir_ = changeDir;
    actionRow->addWidget(openDir);
    actionRow->addWidget(changeDir);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DesktopFeedHeader(l.downloadsTitle(), actions, this));
    filterBar_ = new QWidget(this);
    filterBar_->setObjectName(QStringLiteral("downloads-filter-bar"));
    auto* chipRow = new QHBoxLayout(filterBar_);
    chipRow->setContentsMargins(16, 6, 16, 6);
    layout->addWidget(filterBar_);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    feedHost_ = new QWidget(scroll);
    feed_ = new QVBoxLayout(feedHost_);
    feed_->setContentsMargins(16, 8, 16, 16);
    feed_->setSpacing(0);
    scroll->setWidget(feedHost_);
    layout->addWidget(scroll, 1);

    subs_.push_back(scope_.listen(downloadsProvider, [this](const std::vector<DownloadItem>&) { rebuild(); }));
    subs_.push_back(scope_.listen(downloadFilterProvider, [this](const DownloadCategory&) { rebuild(); }));
    subs_.push_back(scope_.listen(collectedStickerMarksProvider, [this](const QStringList&) { rebuild(); }));
    subs_.push_back(scope_.listen(downloadLocateProvider, [this](const DownloadLocateTarget&) { locateChanged(); }));
    subs_.push_back(scope_.listen(downloadsUnseenProvider, [this](bool unseen) {
        if (unseen && firstFrameSeen_ && isVisible()) scope_.read(downloadsUnseenProvider.notifier)->markSeen();
    }));
    openDir->setToolTip(scope_.read(downloadDirPathProvider));
    rebuild();
}

void DownloadsPageDesktop::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QPointer<DownloadsPageDesktop> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->firstFrameSeen_ = true;
        self->scope_.read(downloadsUnseenProvider.notifier)->markSeen();
    });
}

bool DownloadsPageDesktop::showsFilterBar() const
{
    return !filterBar_->isHidden();
}

QString DownloadsPageDesktop::emptyText() const
{
    return empty_ ? emptyText_ : QString();
}

QList<DownloadCard*> DownloadsPageDesktop::cards() const
{
    return feedHost_->findChildren<DownloadCard*>();
}

DownloadCard* DownloadsPageDesktop::cardNamed(const QString& fileName) const
{
    for (DownloadCard* card : cards())
        if (card->item().fileName == fileName) return card;
    return nullptr;
}

void DownloadsPageDesktop::rebuild()
{
    const std::vector<DownloadItem> all = scope_.read(downloadsProvider);
    const DownloadCategory filter = scope_.read(downloadFilterProvider);
    const QStringList marks = scope_.read(collectedStickerMarksProvider);
    const AppLocalizations& l = appL10n();
    if (auto* button = qobject_cast<AppButton*>(openDir_)) button->setToolTip(scope_.read(downloadDirPathProvider));

    qDeleteAll(chips_);
    chips_.clear();
    auto* chipRow = static_cast<QHBoxLayout*>(filterBar_->layout());
    while (chipRow->count() > 0) delete chipRow->takeAt(0);
    chipRow->addStretch(1);
    for (DownloadCategory category : kDownloadCategories) {
        auto* chip = new FilterChip(downloadCategoryLabel(l, category), category == filter, [this, category] {
            scope_.read(downloadFilterProvider.notifier)->setState(category);
        }, filterBar_);
        chipRow->addWidget(chip);
        chips_ << chip;
    }
    chipRow->addStretch(1);
    filterBar_->setVisible(!all.empty());

    while (QLayoutItem* item = feed_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    empty_ = nullptr;
    ringControllers_.clear();
    std::vector<DownloadItem> shown;
    for (const DownloadItem& item : all)
        if (filter == DownloadCategory::sticker ? isCollectedSticker(item, marks) : categoryMatchesName(filter, item.fileName))
            shown.push_back(item);
    if (shown.empty()) {
        emptyText_ = all.empty() ? l.downloadsEmpty() : l.downloadsEmptyFiltered();
        auto* empty = new EmptyState(kitIcon(KitIcon::folder), emptyText_, std::nullopt, {}, feedHost_);
        empty->setObjectName(QStringLiteral("downloads-empty"));
        empty_ = empty;
        feed_->addWidget(empty, 1);
        return;
    }
    QPointer<DownloadsPageDesktop> self(this);
    for (const DownloadItem& item : shown) {
        DownloadCard::Actions actions;
        actions.open = [self, item] { if (self) self->open(item); };
        actions.menu = [self, item](QPoint at) {
            if (self) fireAndForget("downloads.menu", showDesktopContextMenu(self, at, self->menuFor(item)));
        };
        actions.retry = [self, id = item.id] { if (self) self->scope_.read(downloadsProvider.notifier)->retry(id); };
        actions.remove = [self, id = item.id] { if (self) self->scope_.read(downloadsProvider.notifier)->dismiss(id); };
        auto* card = new DownloadCard(item, isCollectedSticker(item, marks), std::move(actions));
        auto* controller = new LocateRingController(card);
        ringControllers_.insert(item.id, controller);
        feed_->addWidget(new LocateRingTarget(6, controller, card, feedHost_));
    }
    feed_->addStretch(1);
}

void DownloadsPageDesktop::locateChanged()
{
    const DownloadLocateTarget target = scope_.read(downloadLocateProvider);
    for (auto it = ringControllers_.cbegin(); it != ringControllers_.cend(); ++it)
        if (it.value() && target.matches(it.key())) {
            ++rings_[it.key()];
            it.value()->flash();
        }
}

void DownloadsPageDesktop::open(const DownloadItem& item)
{
    if (!QFileInfo::exists(item.localPath)) {
        scope_.read(downloadsProvider.notifier)->refresh();
        return;
    }
    openFileOnDesktop(this, item.localPath);
}

QList<ContextMenuItem> DownloadsPageDesktop::menuFor(const DownloadItem& item)
{
    const AppLocalizations& l = appL10n();
    QPointer<DownloadsPageDesktop> self(this);
    const QString path = item.localPath;
    const QString name = item.fileName;
    QList<ContextMenuItem> items{
        {.label = l.commonForward(), .onTap = [self, path] {
             if (self) fireAndForget("downloads.forward", forwardLocalFile(self->scope_, forwardHostFor(self, self->scope_), path));
         }},
        {.label = FinderService::revealLabel(l), .onTap = [path] { desktopFileRevealer()(path); }},
    };
    if (downloadKindFromName(name) == DownloadKind::image) {
        const bool marked = scope_.read(collectedStickerMarksProvider).contains(name);
        items.append({.label = marked ? l.stickerUnmark() : l.stickerMark(), .onTap = [self, name] {
                          if (self) fireAndForget("downloads.sticker", [](std::shared_ptr<CollectedStickerStore> store, QString n) -> Task<void> {
                              co_await store->toggle(std::move(n));
                          }(self->scope_.read(collectedStickerMarksProvider.notifier), name));
                      }});
    }
    items.append(ContextMenuItem::divider());
    items.append({.label = l.commonDelete(), .onTap = [self, path, name] {
                      if (!self) return;
                      try {
                          self->scope_.read(downloadsProvider.notifier)->deleteFile(path);
                      } catch (const std::exception& e) {
                          debugPrint(std::string("[downloads] delete failed: ") + e.what());
                          return;
                      }
                      showAppSnack(self, appL10n().downloadsDeleted(name), AppSnackType::success);
                  },
                  .destructive = true});
    return items;
}

void DownloadsPageDesktop::changeDownloadDir()
{
    QPointer<DownloadsPageDesktop> self(this);
    fireAndForget("downloads.changeDir", [](QPointer<DownloadsPageDesktop> self) -> Task<void> {
        const std::optional<QString> picked = folderPicker()(self);
        if (!picked || !self) co_return;
        const AppLocalizations& l = appL10n();
        // Options are listed before the co_await, here and below: GCC 12 cannot keep a braced
        // list's array in the coroutine frame.
        QList<AppDialogOption<bool>> options;
        options.append({l.downloadsMigrateKeep(), false});
        options.append({l.downloadsMigrateMove(), true, true});
        const std::optional<bool> move =
            co_await showAppChoiceDialog<bool>(self, l.downloadsMigrateTitle(), l.downloadsMigratePrompt(), std::move(options));
        if (!move || !self) co_return;
        try {
            self->scope_.read(downloadsProvider.notifier)->changeDirectory(*picked, *move);
        } catch (const std::exception& e) {
            debugPrint(std::string("[downloads] folder change failed: ") + e.what());
            co_return;
        }
        if (self) showAppSnack(self, appL10n().downloadsDirChanged(), AppSnackType::success);
    }(self));
}

Task<void> showStickerSuggestionPrompt(QWidget* context, std::function<void()> accept, std::function<void()> dismiss,
                                       std::function<void()> never)
{
    const AppLocalizations& l = appL10n();
    QList<AppDialogOption<QString>> options;
    options.append({l.stickerSuggestNever(), QStringLiteral("never")});
    options.append({l.stickerSuggestAdd(), QStringLiteral("add"), true});
    const std::optional<QString> answer =
        co_await showAppChoiceDialog<QString>(context, l.stickerSuggestTitle(), l.stickerSuggestNudge(), std::move(options));
    if (answer == u"add") accept();
    else if (answer == u"never") never();
    else dismiss();
}

ProviderSubscription installStickerSuggestionPrompt(ProviderContainer& scope, std::function<QWidget*()> currentScreen)
{
    ProviderContainer* s = &scope;
    return scope.listen(stickerSuggestionProvider, [s, currentScreen](const std::optional<StickerSuggestion>& suggestion) {
        QWidget* screen = currentScreen ? currentScreen() : nullptr;
        if (!suggestion || !screen) return;
        std::shared_ptr<StickerSuggestionNotifier> n = s->read(stickerSuggestionProvider.notifier);
        fireAndForget("stickers.prompt", showStickerSuggestionPrompt(screen, [n] { n->accept(); }, [n] { n->dismiss(); },
                                                                     [n] { n->disableForever(); }));
    });
}
