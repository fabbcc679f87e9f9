/*
 * Lists the files of one conversation as rows under a filter strip and carries out what the user
 * does with a file. The provider's updates enter at onFiles(), which stores them and has rebuild()
 * make a new body: a loading view, an empty state, or a filter view that asks buildFilterPage()
 * for its pages. filter_ survives a rebuild, and currentPage_ follows the selected filter's page
 * for rows() and showsEmptyState(). Actions run as coroutines that hold the page in a QPointer
 * wherever they use it after a wait.
 */
#include "app/features/chat/presentation/conversation_tools/conversation_files_page.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/env.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/swipe_filter_view.h"
#include "app/features/chat/logic/attachments/attachment_clipboard.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/features/chat/logic/attachments/media_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/core/files/finder_service.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr Logger kFilesPageLog{"chat.files_page"};

QString filesPageKindSlug(DownloadKind kind)
{
    switch (kind) {
    case DownloadKind::image: return QStringLiteral("IMG");
    case DownloadKind::audio: return QStringLiteral("♪");
    case DownloadKind::video: return QStringLiteral("▶");
    case DownloadKind::pdf: return QStringLiteral("PDF");
    case DownloadKind::doc: return QStringLiteral("DOC");
    case DownloadKind::sheet: return QStringLiteral("XLS");
    case DownloadKind::slides: return QStringLiteral("PPT");
    case DownloadKind::archive: return QStringLiteral("ZIP");
    case DownloadKind::other: return QStringLiteral("FILE");
    }
    // Reached only by a value outside the enum; leaving out a default label lets the compiler warn
    // when a new kind has no case.
    return {};
}

} // namespace

// ---- row ----

ConversationFileRow::ConversationFileRow(ConversationFile file, QString subtitle, std::function<void()> onOpen,
                                         std::function<void()> onActions, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), subtitle_(std::move(subtitle)), onOpen_(std::move(onOpen)), onActions_(std::move(onActions))
{
    setObjectName(QStringLiteral("conversation-file-row"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title());
    // Two text lines with a 4 pixel gap, or the 36 pixel tile if that is taller, plus 12 above and
    // below. Lines of 20 and 16 give 40 and a row of 64; lines of 16 and 12 give 32, so the tile
    // decides and the row is 60.
    const int text = QFontMetrics(AppTextStyles::bodyMedium().font()).height() + 4 + QFontMetrics(AppTextStyles::labelSmall().font()).height();
    setFixedHeight(std::max(36, text) + 24);
}

QString ConversationFileRow::title() const
{
    const QString name = file_.name();
    return name.isEmpty() ? appL10n().chatMediaUnnamedFile() : name;
}

void ConversationFileRow::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), p.surface());
    if (hovered_) painter.fillRect(rect(), p.tintSubtle());
    // Starts at 64, the same left edge as the text: 16 margin, 36 tile and 12 gap.
    if (dividerAbove_) painter.fillRect(QRectF(64, 0, width() - 64, 0.5), p.divider());
    const QRectF lead(16, (height() - 36) / 2.0, 36, 36);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.surfaceMuted());
    painter.drawRoundedRect(lead, 8, 8);
    QFont slugFont = AppTextStyles::labelXs().font();
    slugFont.setBold(true);
    painter.setFont(slugFont);
    painter.setPen(p.fileChipIcon());
    painter.drawText(lead, Qt::AlignCenter, filesPageKindSlug(conversationFileKind(file_)));

    const int x = 16 + 36 + 12;
    // Keeps a 16 pixel margin on the right; a row 400 wide leaves 320 for the text before it is
    // elided.
    const int w = width() - x - 16;
    const QFont titleFont = AppTextStyles::bodyMedium().font();
    const QFont subFont = AppTextStyles::labelSmall().font();
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(subFont);
    // Centres the two lines as one block: in a row of 64 with lines of 20 and 16 the title starts
    // at 12 and the subtitle at 36.
    const int top = (height() - (tm.height() + 4 + sm.height())) / 2;
    painter.setFont(titleFont);
    painter.setPen(p.textPrimary());
    painter.drawText(QRect(x, top, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, tm.elidedText(title(), Qt::ElideRight, w));
    painter.setFont(subFont);
    painter.setPen(p.textTertiary());
    painter.drawText(QRect(x, top + tm.height() + 4, w, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     sm.elidedText(subtitle_, Qt::ElideRight, w));
}

void ConversationFileRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed, even when the pointer has left it;
    // letting go outside cancels the click.
    if (!rect().contains(event->position().toPoint())) return;
    if (event->button() == Qt::LeftButton && onOpen_) onOpen_();
    if (event->button() == Qt::RightButton && onActions_) onActions_();
}

void ConversationFileRow::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void ConversationFileRow::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

// ---- page ----

ConversationFilesPage::ConversationFilesPage(ProviderContainer& scope, QString chatId, std::function<void(QString)> locate, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId)), locate_(std::move(locate))
{
    setObjectName(QStringLiteral("conversation-files-page"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    clipboard_ = scope_.read(attachmentClipboardProvider);
    QPointer<ConversationFilesPage> self(this);
    subs_.push_back(scope_.listen(
        conversationFilesProvider(chatId_),
        [self](const AsyncValue<QList<ConversationFile>>& value) {
            if (self) self->onFiles(value);
        },
        true));
    // A download elsewhere may turn a row's download into a reveal.
    subs_.push_back(scope_.listen(downloadsProvider, [](const std::vector<DownloadItem>&) {}));
}

ConversationFilesPage::~ConversationFilesPage() = default;

void ConversationFilesPage::onFiles(const AsyncValue<QList<ConversationFile>>& value)
{
    // A refresh that still carries the earlier value does not count as loading, so the list stays
    // on screen instead of giving way to the loading view.
    loading_ = value.isLoading() && !value.hasValue();
    files_ = value.valueOrNull() ? *value.valueOrNull() : QList<ConversationFile>();
    rebuild();
}

void ConversationFilesPage::rebuild()
{
    if (body_) body_->deleteLater();
    body_ = nullptr;
    // Cleared before the new view exists, because buildFilterPage() sets it when it makes the
    // selected filter's page.
    currentPage_ = nullptr;
    const AppLocalizations& l = appL10n();
    if (loading_) {
        body_ = new AppLoadingView(24, this);
    } else if (files_.isEmpty()) {
        body_ = new EmptyState(QIcon(), l.conversationFilesEmpty(), std::nullopt, {}, this);
        body_->setObjectName(QStringLiteral("conversation-files-empty"));
    } else {
        QPointer<ConversationFilesPage> self(this);
        body_ = new SwipeFilterView<DownloadCategory>(
            {.filters = conversationFileFilters(),
             .selected = filter_,
             .label = [](const DownloadCategory& c) { return downloadCategoryLabel(c); },
             .onSelect = [self](const DownloadCategory& c) {
                 if (self) self->setFilter(c);
             },
             .page = [self](const DownloadCategory& c) { return self ? self->buildFilterPage(c) : new QWidget; },
             // Inside the sheet the strip alone changes the filter.
             .swipeEnabled = false},
            this);
        body_->setObjectName(QStringLiteral("conversation-files-filters"));
    }
    layout_->addWidget(body_);
}

QWidget* ConversationFilesPage::buildFilterPage(DownloadCategory filter)
{
    // The empty case is handled for each filter on its own, so a filter without matches shows a
    // notice while the strip stays in place.
    const QList<ConversationFile> shown = filterConversationFiles(files_, filter);
    if (shown.isEmpty()) {
        auto* empty = new EmptyState(QIcon(), appL10n().conversationFilesEmpty());
        empty->setObjectName(QStringLiteral("conversation-files-empty"));
        // Only the selected filter's page is recorded; pages made for other filters are found
        // later by setFilter().
        if (filter == filter_) currentPage_ = empty;
        return empty;
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("conversation-files-list"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const int64_t now = Clock::current().nowMs();
    QPointer<ConversationFilesPage> self(this);
    for (int i = 0; i < shown.size(); ++i) {
        // Copied into the callbacks, since files_ is replaced by the next update while a menu may
        // still be open.
        const ConversationFile file = shown[i];
        auto* row = new ConversationFileRow(
            file, conversationFileSubtitle(file, now),
            [self, file] {
                if (self) self->open(file);
            },
            [self, file] {
                if (self) fireAndForget("files_page.actions", self->showActions(file));
            },
            list);
        // Painted by the row: a widget with a style sheet per divider made long lists slow to open.
        row->setDividerAbove(i > 0);
        column->addWidget(row);
    }
    // Takes the spare height, so a short list stays at the top instead of spreading its rows.
    column->addStretch(1);
    scroll->setWidget(list);
    // Records the inner list and not the scroll area, because rows() looks at direct children
    // only.
    if (filter == filter_) currentPage_ = list;
    return scroll;
}

void ConversationFilesPage::setFilter(DownloadCategory filter)
{
    if (filter == filter_) return;
    // Set before the view is told: a page built during setSelected() then compares against the new
    // filter, and a call back into this method ends at the check above.
    filter_ = filter;
    // While the body is a loading view or the empty state there is no strip to move; filter_ is
    // kept and the next rebuild() starts from it.
    if (auto* view = dynamic_cast<SwipeFilterView<DownloadCategory>*>(body_)) {
        view->setSelected(filter);
        // Pages are built once; find the selected one's list again.
        const int index = static_cast<int>(conversationFileFilters().indexOf(filter));
        currentPage_ = nullptr;
        if (QWidget* page = view->pageAt(index)) {
            // A page with rows is wrapped in a scroll area, an empty one is the notice itself;
            // both end up as buildFilterPage() would have recorded them.
            if (auto* scroll = qobject_cast<QScrollArea*>(page)) currentPage_ = scroll->widget();
            else currentPage_ = page;
        }
    }
}

QList<ConversationFileRow*> ConversationFilesPage::rows() const
{
    if (!currentPage_) return {};
    // Children come in the order they were created, which is the order of the filtered files.
    return currentPage_->findChildren<ConversationFileRow*>(Qt::FindDirectChildrenOnly);
}

bool ConversationFilesPage::showsEmptyState() const
{
    if (body_ && body_->objectName() == u"conversation-files-empty") return true;
    return currentPage_ && currentPage_->objectName() == u"conversation-files-empty";
}

QString ConversationFilesPage::downloadName(const ConversationFile& file) const
{
    // The name is part of how a saved copy is found, so download() and downloadedPath() both take
    // it from here; two different names would hide an earlier download.
    const QList<Chat> chats = scope_.read(chatListProvider).items;
    return conversationFileDownloadName(chats, chatId_, file);
}

std::optional<QString> ConversationFilesPage::downloadedPath(const ConversationFile& file) const
{
    return downloadedCopyPath(scope_.read(downloadsProvider), Env::resolveFileUrl(file.fragment.url), downloadName(file));
}

QList<AppSheetAction> ConversationFilesPage::actionsFor(const ConversationFile& file)
{
    const AppLocalizations& l = appL10n();
    // Looked up each time the actions are made, so a download finished since the page opened
    // already changes the menu.
    const std::optional<QString> saved = downloadedPath(file);
    QPointer<ConversationFilesPage> self(this);
    QList<AppSheetAction> out;
    for (const ConversationFileAction action : conversationFileActions(file, saved.has_value())) {
        switch (action) {
        case ConversationFileAction::copyFile:
            out << AppSheetAction{.label = l.commonCopyFile(), .onTap = [self, file] {
                                      if (self) fireAndForget("files_page.copy", self->copyFile(file));
                                  }};
            break;
        case ConversationFileAction::forward:
            out << AppSheetAction{.label = l.commonForward(), .onTap = [self, file] {
                                      if (self) fireAndForget("files_page.forward", self->forwardFile(file));
                                  }};
            break;
        case ConversationFileAction::reveal:
            // Needs a saved path: conversationFileActions() must offer reveal only when it was
            // told that a copy exists. The path is copied, so this action works without the page.
            out << AppSheetAction{.label = FinderService::revealLabel(appL10n()), .onTap = [path = *saved] { FinderService::revealInFinder(path); }};
            break;
        case ConversationFileAction::download:
            out << AppSheetAction{.label = l.convToolsDownloadAction(), .onTap = [self, file] {
                                      if (self) fireAndForget("files_page.download", self->download(file));
                                  }};
            break;
        case ConversationFileAction::locate:
            out << AppSheetAction{.label = l.conversationFilesLocate(), .onTap = [self, file] {
                                      if (self) self->locate(file);
                                  }};
            break;
        }
    }
    return out;
}

// Takes the file by value, as the other coroutines here do, because a reference could dangle once
// the menu waits.
Task<void> ConversationFilesPage::showActions(ConversationFile file)
{
    auto show = showAdaptiveActionMenu(this, actionsFor(file));
    co_await std::move(show);
}

void ConversationFilesPage::open(const ConversationFile& file)
{
    const QString url = Env::resolveFileUrl(file.fragment.url);
    const QString local = file.fragment.localPath.value_or(QString());
    // The message may name a local file that has since been moved or deleted; only one that exists
    // is opened directly, else the remote file is used.
    if (!local.isEmpty() && QFileInfo::exists(local)) {
        openFileOnDesktop(this, local);
        return;
    }
    if (url.isEmpty()) return;
    fireAndForget("files_page.open", openRemoteFileOnDesktop(QPointer<QWidget>(this), scope_.read(openFileCacheProvider), url, file.fragment.name));
}

Task<void> ConversationFilesPage::copyFile(ConversationFile file)
{
    QPointer<ConversationFilesPage> self(this);
    ClipboardCopyRequest request{.downloadedCopy = downloadedPath(file), .fileName = file.fragment.name,
                                 .localPath = file.fragment.localPath, .url = Env::resolveFileUrl(file.fragment.url)};
    // Held by this coroutine, so the clipboard helper outlives the page if the page closes during
    // the copy.
    std::shared_ptr<AttachmentClipboard> clipboard = clipboard_;
    auto copy = clipboard->copy(std::move(request));
    const bool done = co_await std::move(copy);
    if (done && self) showAppSnack(self, appL10n().commonCopied(), AppSnackType::success);
}

Task<void> ConversationFilesPage::forwardFile(ConversationFile file)
{
    // A saved copy, or the message's own local file, is sent as it is; else it is fetched first.
    std::optional<QString> local = downloadedPath(file);
    // The saved download is preferred; the message's own file is tried only without one, and only
    // if it is still on disk. If both are missing, local stays empty and the URL is what is left
    // to send from.
    if (!local && file.fragment.localPath && QFileInfo::exists(*file.fragment.localPath)) local = file.fragment.localPath;
    auto forwarding = forwardRemoteFile(scope_, forwardHostFor(this, scope_), file.name(), local, Env::resolveFileUrl(file.fragment.url));
    co_await std::move(forwarding);
}

Task<void> ConversationFilesPage::download(ConversationFile file)
{
    QPointer<ConversationFilesPage> self(this);
    const AppLocalizations& l = appL10n();
    const QString url = Env::resolveFileUrl(file.fragment.url);
    if (url.isEmpty()) {
        showAppSnack(this, l.convToolsNoDownloadLink(), AppSnackType::error);
        co_return;
    }
    const QString name = downloadName(file);
    std::shared_ptr<DownloadsNotifier> downloads = scope_.read(downloadsProvider.notifier);
    // Asks the current state again, because the copy may have arrived after the menu was made; a
    // second request then only gets a notice.
    if (downloadedCopyPath(downloads->state(), url, name)) {
        showAppSnack(this, l.viewerAlreadyInDownloads(), AppSnackType::info);
        co_return;
    }
    // Up to the first wait the page can be used directly; after it only through self.
    showAppSnack(this, l.chatDownloadStarted(), AppSnackType::info);
    try {
        auto fetch = downloads->download(url, name);
        co_await std::move(fetch);
        if (self) showAppSnack(self, l.convToolsDownloadedFile(name), AppSnackType::success);
    } catch (const std::exception& e) {
        kFilesPageLog.w("download failed", e);
        if (self) showAppSnack(self, l.chatDownloadFailedReason(humanError(e)), AppSnackType::error);
    }
}

void ConversationFilesPage::locate(const ConversationFile& file)
{
    // Both are copied first: closing the sheet may destroy the page, and with it locate_ and the
    // file behind the reference.
    const QString id = file.messageId;
    std::function<void(QString)> locate = locate_;
    popModalResult(this);
    if (locate) locate(id);
}
