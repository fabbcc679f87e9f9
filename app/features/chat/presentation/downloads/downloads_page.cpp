/*
 * Builds the downloads page and ties it to the provider scope: folder pills and filter chips on
 * top, below them either the feed or an empty state. Chips, buttons and menu entries send changes
 * to notifiers; the subscriptions made in the constructor hear the result, and showList() brings
 * model, chips and body up to date. Model signals then give failed rows their buttons. Dialogs,
 * menus and ring animations can outlast the call that started them, so they hold the page through
 * a QPointer. The sticker prompt at the end needs only the scope, not the page.
 */
#include "app/features/chat/presentation/downloads/downloads_page.h"

#include "app/core/downloads/sticker_suggestion.h"
#include "app/core/files/finder_service.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/sticker_collection_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/viewer/desktop_file_open.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/shared/locate_ring.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/presentation/downloads/downloads_feed.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One filter chip: heavier and in the accent colour when selected.
class FilterChip : public QLabel {
public:
    FilterChip(const QString& text, std::function<void()> onTap, QWidget* parent) : QLabel(text, parent), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("downloads-filter-chip"));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setContentsMargins(10, 4, 10, 4);
        setFont(AppTextStyles::bodyMedium().font());
        setSelected(false);
    }
    // The weight is painted, not set: the style sheet puts back the font a widget had when it
    // was polished, and a chip keeps its place across many selections.
    void setSelected(bool selected)
    {
        selected_ = selected;
        setProperty("selected", selected);
        // The heavier weight can make the text wider, so the layout has to ask for the size again
        // as well as repaint.
        updateGeometry();
        QLabel::update();
    }
    QSize sizeHint() const override
    {
        // Measured with the painted font, not font(), or a selected chip could be too narrow for
        // its text. A text 40 wide and 16 high gives 60 by 24 with the margins of 10 and 4.
        const QFontMetrics fm(shownFont());
        const QMargins m = contentsMargins();
        return {fm.horizontalAdvance(text()) + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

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
        painter.setFont(shownFont());
        painter.drawText(contentsRect(), Qt::AlignCenter, text());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release and only inside the chip, so a press can be called off by
        // dragging away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    QFont shownFont() const
    {
        QFont f = font();
        f.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
        return f;
    }

    bool selected_ = false;
    std::function<void()> onTap_;
};

// A folder action in the feed header: a pill as tall as the header's content leaves room for,
// so it keeps clear of the window's top edge; an icon, a label or both. Tab reaches it and
// Space presses it.
class HeaderPillButton : public QAbstractButton {
public:
    static constexpr int kHeight = 24;
    static constexpr int kPad = 10;
    static constexpr int kIcon = 16;
    static constexpr int kGap = 6;

    HeaderPillButton(QIcon icon, QString label, const QString& name, std::function<void()> onTap, QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setIcon(icon);
        setText(label);
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFont(AppTextStyles::bodySmall().font());
        // The callback is called without a check, so a pill must be given a callable one; a chip
        // may go without.
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }
    QSize sizeHint() const override
    {
        int w = 2 * kPad;
        if (!icon().isNull()) w += kIcon;
        // The gap is added only between an icon and a label. An icon alone gives 20 + 16 = 36, an
        // icon with a label 40 wide gives 20 + 16 + 40 + 6 = 82. This has to agree with the steps
        // of x in paintEvent().
        if (!text().isEmpty()) w += QFontMetrics(font()).horizontalAdvance(text()) + (icon().isNull() ? 0 : kGap);
        // Never narrower than tall, so the round ends always fit.
        return {std::max(w, kHeight), kHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side keeps the one pixel outline within the widget: a height of
        // 24 draws a pill 23 high with a radius of 11.5.
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = pill.height() / 2;
        painter.setPen(QPen(p.hairline(), 1));
        painter.setBrush(underMouse() || isDown() ? p.desktopSeparator() : QColor(Qt::transparent));
        painter.drawRoundedRect(pill, radius, radius);
        if (hasFocus()) {
            painter.setPen(QPen(p.accent(), 1.5));
            painter.setBrush(Qt::NoBrush);
            // The focus ring lies one pixel further in with a radius smaller by one, so it runs
            // parallel to the outline.
            painter.drawRoundedRect(pill.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
        int x = kPad;
        if (!icon().isNull()) {
            icon().paint(&painter, QRect(x, (height() - kIcon) / 2, kIcon, kIcon));
            x += kIcon + kGap;
        }
        if (text().isEmpty()) return;
        painter.setPen(p.textPrimary());
        painter.drawText(QRect(x, 0, width() - x - kPad, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(e);
    }
};

// A failed row's Retry (with a source address) and Remove, at its card's right end.
class FailedRowActions : public QWidget {
public:
    FailedRowActions(const DownloadItem& item, std::function<void()> retry, std::function<void()> remove, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("download-failed-actions"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const AppLocalizations& l = appL10n();
        // Without an address there is nothing to fetch again, so Remove is then the first and only
        // action.
        if (!item.remoteUrl.isEmpty()) actions_ << AppButton::ghost(l.commonRetry(), std::move(retry));
        actions_ << AppButton::ghost(l.commonRemove(), std::move(remove));
        for (QWidget* action : actions_) row->addWidget(action);
    }
    QList<QWidget*> actions() const { return actions_; }

private:
    QList<QWidget*> actions_;
};

} // namespace

DownloadsPageDesktop::FolderPicker& DownloadsPageDesktop::folderPicker()
{
    // A function-local static handed out by reference: assigning to the result replaces the dialog
    // for every later call. An empty path is a cancelled dialog and becomes nullopt.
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
    const auto addPill = [actionRow](const QString& objectName, KitIcon icon, const QString& label, const QString& name,
                                     std::function<void()> onTap) {
        auto* pill = new HeaderPillButton(kitIcon(icon), label, name, std::move(onTap));
        pill->setObjectName(objectName);
        // The pill is made without a parent; adding it to the row gives it to the actions widget,
        // which then owns it.
        actionRow->addWidget(pill);
        return pill;
    };
    openDir_ = addPill(QStringLiteral("downloads-open-dir"), KitIcon::folder, l.downloadsOpenDir(), l.downloadsOpenDir(),
                       [this] { desktopFileRevealer()(scope_.read(downloadDirPathProvider)); });
    // An icon alone: its name shows on hover too.
    changeDir_ = addPill(QStringLiteral("downloads-change-dir"), KitIcon::edit, QString(), l.downloadsChangeDir(),
                         [this] { changeDownloadDir(); });
    changeDir_->setToolTip(l.downloadsChangeDir());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DesktopFeedHeader(l.downloadsTitle(), actions, this));
    filterBar_ = new QWidget(this);
    filterBar_->setObjectName(QStringLiteral("downloads-filter-bar"));
    auto* chipRow = new QHBoxLayout(filterBar_);
    chipRow->setContentsMargins(16, 6, 16, 6);
    chipRow->addStretch(1);
    // The chips are appended in the order of kDownloadCategories, and syncChips() pairs the two
    // lists by index. A chip only sets the filter; its selected look comes back through the filter
    // subscription.
    for (DownloadCategory category : kDownloadCategories) {
        auto* chip = new FilterChip(downloadCategoryLabel(l, category), [this, category] {
            scope_.read(downloadFilterProvider.notifier)->setState(category);
        }, filterBar_);
        chipRow->addWidget(chip);
        chips_ << chip;
    }
    chipRow->addStretch(1);
    layout->addWidget(filterBar_);

    auto* body = new QWidget(this);
    body_ = new QStackedLayout(body);
    model_ = new DownloadsListModel(this);
    feed_ = new DownloadsFeedView(body);
    std::shared_ptr<NetworkImageCache> images;
    // The image cache is optional: if reading it throws, images stays null and the page is still
    // built.
    try {
        images = scope_.read(networkImageCacheProvider);
    } catch (const std::exception& e) {
        debugPrint(std::string("[downloads] no image cache, file-type icons only: ") + e.what());
    }
    delegate_ = new DownloadRowDelegate(*model_, feed_, std::move(images), [this](const QString& id) { return ringAt(id); });
    feed_->setItemDelegate(delegate_);
    // The view gets the model before the page connects to it. Qt calls slots in the order of
    // connection, so the view already knows new rows when syncFailedActions() puts widgets on
    // them.
    feed_->setModel(model_);
    QPointer<DownloadsPageDesktop> self(this);
    feed_->onOpen = [self](const DownloadRow& row) { if (self) self->open(row.item); };
    feed_->onMenu = [self](const DownloadRow& row, QPoint at) {
        if (self) fireAndForget("downloads.menu", showDesktopContextMenu(self, at, self->menuFor(row.item)));
    };
    empty_ = new EmptyState(kitIcon(KitIcon::folder), QString(), std::nullopt, {}, body);
    empty_->setObjectName(QStringLiteral("downloads-empty"));
    body_->addWidget(feed_);
    body_->addWidget(empty_);
    layout->addWidget(body, 1);
    // Only the rows that came in or changed: a progress step of one download touches one row.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) { syncFailedActions(first, last); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) { syncFailedActions(from.row(), to.row()); });

    // The list as published, not a copy: a progress step of one download must stay cheap.
    subs_.push_back(scope_.listen(downloadsProvider, [this](const std::vector<DownloadItem>& all) { showList(all); }));
    // A new filter or new marks leave the list itself as it was, but can change which entries are
    // kept, so the current list goes through showList() again.
    subs_.push_back(scope_.listen(downloadFilterProvider, [this](const DownloadCategory&) { showList(scope_.read(downloadsProvider)); }));
    subs_.push_back(scope_.listen(collectedStickerMarksProvider, [this](const QStringList&) { showList(scope_.read(downloadsProvider)); }));
    subs_.push_back(scope_.listen(downloadLocateProvider, [this](const DownloadLocateTarget&) { locateChanged(); }));
    subs_.push_back(scope_.listen(downloadsUnseenProvider, [this](bool unseen) {
        // firstFrameSeen_ stays true once set, so visibility is asked for too: a download that
        // lands while the page is hidden keeps its unseen mark until the next showEvent().
        if (unseen && firstFrameSeen_ && isVisible()) scope_.read(downloadsUnseenProvider.notifier)->markSeen();
    }));
    // The first fill comes after the connections above, so failed rows already in the list get
    // their buttons through rowsInserted like later ones.
    showList(scope_.read(downloadsProvider));
}

DownloadsPageDesktop::~DownloadsPageDesktop() = default;

void DownloadsPageDesktop::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QPointer<DownloadsPageDesktop> self(this);
    // Put off to the next turn of the event loop, so the unseen state does not change in the
    // middle of showing the widget. Until then firstFrameSeen_ keeps the unseen subscription from
    // marking on a first show.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->firstFrameSeen_ = true;
        self->scope_.read(downloadsUnseenProvider.notifier)->markSeen();
    });
}

bool DownloadsPageDesktop::showsFilterBar() const
{
    // Asks for the bar's own flag. isVisible() would also be false whenever the page or its window
    // is not on screen.
    return !filterBar_->isHidden();
}

QString DownloadsPageDesktop::emptyText() const
{
    return body_->currentWidget() == empty_ ? emptyText_ : QString();
}

QListView* DownloadsPageDesktop::feed() const
{
    return feed_;
}

std::optional<DownloadRow> DownloadsPageDesktop::rowNamed(const QString& fileName) const
{
    // Names need not be unique: the first shown row with the name wins. The result is a copy, so
    // it stays usable after the list changes.
    for (int r = 0; r < model_->rowCount(); ++r)
        if (model_->item(r).fileName == fileName) return model_->row(r);
    return std::nullopt;
}

QRect DownloadsPageDesktop::showRow(const QString& fileName)
{
    const std::optional<DownloadRow> row = rowNamed(fileName);
    if (!row || body_->currentWidget() != feed_) return {};
    const QModelIndex index = model_->index(model_->rowOf(row->item.id));
    // The scroll comes first because visualRect() answers in viewport coordinates for the current
    // scroll position.
    feed_->scrollTo(index);
    return feed_->visualRect(index);
}

QList<QWidget*> DownloadsPageDesktop::textActions(const QString& fileName) const
{
    const std::optional<DownloadRow> row = rowNamed(fileName);
    if (!row) return {};
    // A row without an index widget gives null here, and so an empty list of actions.
    auto* actions = dynamic_cast<FailedRowActions*>(feed_->indexWidget(model_->index(model_->rowOf(row->item.id))));
    return actions ? actions->actions() : QList<QWidget*>{};
}

bool DownloadsPageDesktop::hasThumbnail(const QString& fileName) const
{
    const std::optional<DownloadRow> row = rowNamed(fileName);
    const std::optional<QImage> thumb = row ? delegate_->thumbnail(row->item) : std::nullopt;
    return thumb && !thumb->isNull();
}

void DownloadsPageDesktop::syncChips(DownloadCategory filter)
{
    // Goes by position: chip i stands for kDownloadCategories[i]. The cast holds because the
    // constructor puts nothing but FilterChip objects into chips_.
    for (qsizetype i = 0; i < chips_.size(); ++i)
        static_cast<FilterChip*>(chips_[i])->setSelected(kDownloadCategories[i] == filter);
}

void DownloadsPageDesktop::showList(const std::vector<DownloadItem>& all)
{
    const DownloadCategory filter = scope_.read(downloadFilterProvider);
    openDir_->setToolTip(scope_.read(downloadDirPathProvider));
    syncChips(filter);
    // Depends on the whole list, not on the rows left by the filter. A filter that matches nothing
    // keeps its bar, so the user can still choose another one.
    filterBar_->setVisible(!all.empty());
    model_->show(all, filter, scope_.read(collectedStickerMarksProvider));
    // Asked after show(), since the row count depends on the filter and marks just applied.
    if (model_->rowCount() > 0) {
        body_->setCurrentWidget(feed_);
        return;
    }
    const AppLocalizations& l = appL10n();
    // Two kinds of empty: no downloads at all, or some that the filter leaves out.
    const QString text = all.empty() ? l.downloadsEmpty() : l.downloadsEmptyFiltered();
    // emptyText_ remembers what the present widget says, so repeated updates with the same text
    // keep it. The first empty list always builds a new one, unless its text is empty too.
    if (text != emptyText_) {
        // The kit's empty state takes its title once; a new text is a new one.
        auto* empty = new EmptyState(kitIcon(KitIcon::folder), text, std::nullopt, {}, empty_->parentWidget());
        empty->setObjectName(QStringLiteral("downloads-empty"));
        // The replacement is made before this point because it takes its parent from the old
        // widget, which is gone after the delete.
        body_->removeWidget(empty_);
        delete empty_;
        body_->addWidget(empty);
        empty_ = empty;
        emptyText_ = text;
    }
    body_->setCurrentWidget(empty_);
}

void DownloadsPageDesktop::syncFailedActions(int first, int last)
{
    QPointer<DownloadsPageDesktop> self(this);
    // The range is cut to the rows that exist, so an invalid index, whose row is -1, starts at 0
    // and a last row past the end does no harm.
    for (int r = std::max(first, 0); r <= last && r < model_->rowCount(); ++r) {
        const DownloadItem& item = model_->item(r);
        if (item.status != DownloadStatus::failed) continue;
        const QModelIndex index = model_->index(r);
        // A row that already has its buttons keeps them. dataChanged can come many times for one
        // row, and setting a widget again would destroy the one in use.
        if (feed_->indexWidget(index)) continue;
        // The view takes ownership of the widget. The callbacks carry the id, not the row or the
        // item, because both can change before a button is pressed.
        feed_->setIndexWidget(index, new FailedRowActions(item, [self, id = item.id] {
            if (self) self->scope_.read(downloadsProvider.notifier)->retry(id);
        }, [self, id = item.id] {
            if (self) self->scope_.read(downloadsProvider.notifier)->dismiss(id);
        }, feed_->viewport()));
    }
}

void DownloadsPageDesktop::locateChanged()
{
    const DownloadLocateTarget target = scope_.read(downloadLocateProvider);
    for (int r = 0; r < model_->rowCount(); ++r) {
        // Only shown rows are looked at: a target that the filter leaves out starts no ring.
        if (!target.matches(model_->item(r).id)) continue;
        const QString id = model_->item(r).id;
        ++rings_[id];
        // One tween per id, made on the first locate and used again later. The reference points
        // into the hash, so nothing may be inserted into ringTweens_ while it is in use.
        std::shared_ptr<KitTween>& tween = ringTweens_[id];
        QPointer<DownloadsPageDesktop> self(this);
        const auto repaint = [self, id] {
            if (!self) return;
            // The row is looked up anew at each step. If a new download comes in above it during
            // the ring, row 3 becomes row 4 and the repaint follows; an entry no longer shown
            // gives -1 and is passed over.
            if (const int r = self->model_->rowOf(id); r >= 0) self->feed_->update(self->model_->index(r));
        };
        if (!tween) tween = std::make_shared<KitTween>(repaint);
        tween->setOnDone(repaint);
        // Back to the start before running to 1, so locating the same entry during its ring plays
        // the ring from the beginning.
        tween->set(0);
        tween->animateTo(1, LocateRingTarget::kRingMs);
    }
}

std::optional<double> DownloadsPageDesktop::ringAt(const QString& id) const
{
    // value() gives a null pointer for an unknown id and adds nothing to the hash, unlike the []
    // in locateChanged(). Without a running tween the delegate is told there is no ring.
    const std::shared_ptr<KitTween> tween = ringTweens_.value(id);
    if (!tween || !tween->running()) return std::nullopt;
    return tween->value();
}

void DownloadsPageDesktop::open(const DownloadItem& item)
{
    // The file may have been moved or deleted outside the app. Then no viewer opens, and the list
    // is asked to refresh instead.
    if (!QFileInfo::exists(item.localPath)) {
        scope_.read(downloadsProvider.notifier)->refresh();
        return;
    }
    const bool image = downloadKindFromName(item.fileName) == DownloadKind::image;
    fireAndForget("downloads.open", openFileViewer(this, scope_, {.type = image ? ViewerContentType::image : ViewerContentType::file,
                                                                  .localPath = item.localPath,
                                                                  .fileName = item.fileName}));
}

QList<ContextMenuItem> DownloadsPageDesktop::menuFor(const DownloadItem& item)
{
    const AppLocalizations& l = appL10n();
    QPointer<DownloadsPageDesktop> self(this);
    // Copied because the menu entries run later, when the item passed in may no longer exist.
    const QString path = item.localPath;
    const QString name = item.fileName;
    QList<ContextMenuItem> items{
        {.label = l.commonForward(), .onTap = [self, path] {
             if (self) fireAndForget("downloads.forward", forwardLocalFile(self->scope_, forwardHostFor(self, self->scope_), path));
         }},
        {.label = FinderService::revealLabel(l), .onTap = [path] { desktopFileRevealer()(path); }},
    };
    if (downloadKindFromName(name) == DownloadKind::image) {
        // Marks are kept by file name, not by path or id. The label is settled when the menu is
        // built, while the tap toggles whatever state holds by then.
        const bool marked = scope_.read(collectedStickerMarksProvider).contains(name);
        items.append({.label = marked ? l.stickerUnmark() : l.stickerMark(), .onTap = [self, name] {
                          // The coroutine lambda captures nothing and takes the store and the name
                          // as parameters. Parameters are kept in the coroutine frame, while
                          // captures would go with the temporary lambda at the first suspension.
                          if (self) fireAndForget("downloads.sticker", [](std::shared_ptr<CollectedStickerStore> store, QString n) -> Task<void> {
                              co_await store->toggle(std::move(n));
                          }(self->scope_.read(collectedStickerMarksProvider.notifier), name));
                      }});
    }
    items.append(ContextMenuItem::divider());
    items.append({.label = l.commonDelete(), .onTap = [self, path, name] {
                      if (!self) return;
                      // A failed delete is logged and ends here, so the success message appears
                      // only when deleteFile() returned normally.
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
    // The page pointer is a parameter, not a capture, so that it lives in the coroutine frame
    // across the co_await.
    fireAndForget("downloads.changeDir", [](QPointer<DownloadsPageDesktop> self) -> Task<void> {
        const std::optional<QString> picked = folderPicker()(self);
        // The folder dialog runs its own event loop, so the page can be gone when it returns, just
        // as after the co_await below.
        if (!picked || !self) co_return;
        const AppLocalizations& l = appL10n();
        // Options are listed before the co_await, here and below: GCC 12 cannot keep a braced
        // list's array in the coroutine frame.
        QList<AppDialogOption<bool>> options;
        options.append({l.downloadsMigrateKeep(), false});
        options.append({l.downloadsMigrateMove(), true, true});
        const std::optional<bool> move =
            co_await showAppChoiceDialog<bool>(self, l.downloadsMigrateTitle(), l.downloadsMigratePrompt(), std::move(options));
        // No answer is not the same as false: closing the dialog drops the picked folder and
        // changes nothing, while false changes the folder and leaves the files where they are.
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
    // The callbacks were taken by value, so they are still there when the dialog is answered,
    // however long that takes.
    const std::optional<QString> answer =
        co_await showAppChoiceDialog<QString>(context, l.stickerSuggestTitle(), l.stickerSuggestNudge(), std::move(options));
    // One of the three runs for each answer. A closed dialog gives nullopt, which equals neither
    // word and so ends in dismiss().
    if (answer == u"add") accept();
    else if (answer == u"never") never();
    else dismiss();
}

ProviderSubscription installStickerSuggestionPrompt(ProviderContainer& scope, std::function<QWidget*()> currentScreen)
{
    // The listener keeps the address of the scope, so the scope has to outlive the subscription
    // returned here.
    ProviderContainer* s = &scope;
    return scope.listen(stickerSuggestionProvider, [s, currentScreen](const std::optional<StickerSuggestion>& suggestion) {
        // The screen is asked for at each suggestion, since it may differ from the one at
        // installation. With no screen, or when the suggestion is cleared, no prompt opens.
        QWidget* screen = currentScreen ? currentScreen() : nullptr;
        if (!suggestion || !screen) return;
        // The three callbacks share ownership of the notifier, which keeps it alive while the
        // dialog is open.
        std::shared_ptr<StickerSuggestionNotifier> n = s->read(stickerSuggestionProvider.notifier);
        fireAndForget("stickers.prompt", showStickerSuggestionPrompt(screen, [n] { n->accept(); }, [n] { n->dismiss(); },
                                                                     [n] { n->disableForever(); }));
    });
}
