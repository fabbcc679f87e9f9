/*
 * Shows the chat export as one page with three views: choosing chats, progress and result. The
 * view follows the phase of the application-wide export task, so the page can be closed and opened
 * again during a run without affecting it. Two subscriptions drive it: a change of phase or of the
 * chat list rebuilds the content, while progress within a run only updates the existing widgets.
 * The selection lives in the page and not in the list widget, so it survives a rebuild.
 */
#include "app/features/chat_archive/presentation/archive_export_desktop.h"

#include "app/core/files/finder_service.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/chat_archive/logic/archive_format.h"
#include "app/features/chat_archive/presentation/archive_notices.h"
#include "app/features/chat_archive/presentation/archive_pick_list.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QLabel>
#include <QVBoxLayout>

// Returned by reference, so a caller can replace the action for the whole program; the static
// keeps the replacement until exit.
std::function<bool(const QString& path)>& archiveFileRevealer()
{
    static std::function<bool(const QString&)> reveal = [](const QString& path) { return FinderService::revealInFinder(path); };
    return reveal;
}

// Idle, cancelled and error all lead back to the picker, where the export can be started again.
ArchiveExportDesktop::View archiveExportViewFor(ArchiveTaskPhase phase)
{
    if (phase == ArchiveTaskPhase::running) return ArchiveExportDesktop::View::running;
    if (phase == ArchiveTaskPhase::done) return ArchiveExportDesktop::View::done;
    return ArchiveExportDesktop::View::picker;
}

// No phase yet counts as the text phase, so the label is filled from the first moment of a run.
QString archivePhaseLabel(std::optional<ArchiveExportPhase> phase)
{
    const AppLocalizations& l10n = appL10n();
    if (phase == ArchiveExportPhase::media) return l10n.archivePhaseMedia();
    if (phase == ArchiveExportPhase::packing) return l10n.archivePhasePacking();
    return l10n.archivePhaseText();
}

namespace {

// The type decides first; the agent flag matters only for a chat that is neither a group nor the
// user's own. Any other chat gets an empty kind.
QString avatarKindOf(const ArchivableChat& chat)
{
    if (chat.type == u"group") return QStringLiteral("group");
    if (chat.type == u"self") return QStringLiteral("self");
    return chat.isAgent ? QStringLiteral("agent") : QString();
}

// The subtitle shows the count as prepared for display, while the item keeps the raw count for
// adding up the selection.
QList<ArchivePickItem> pickItemsOf(const std::vector<ArchivableChat>& chats)
{
    QList<ArchivePickItem> items;
    for (const ArchivableChat& c : chats)
        items.append({.entry = {.id = c.chatId,
                                .title = c.title,
                                .avatarUrl = c.avatarUrl,
                                .kind = avatarKindOf(c),
                                .subtitle = appL10n().archiveMessageCount(archiveShownCount(c.messageCount))},
                      .messageCount = c.messageCount});
    return items;
}

} // namespace

ArchiveExportDesktop::ArchiveExportDesktop(ProviderContainer& scope, std::optional<QString> initialChatId, QWidget* parent)
    : QWidget(parent), scope_(scope), initialChatId_(std::move(initialChatId))
{
    setObjectName(QStringLiteral("archive-export"));
    // The sheet takes its size from the page when it opens; the later views need the room.
    setMinimumSize(480, 560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Rebuilding only when the view changes keeps the progress widgets alive through the many
    // updates of a run. Going from error to idle, for example, stays in the picker and rebuilds
    // nothing.
    taskSub_ = scope_.listen(chatArchiveExportControllerProvider, [this](const ArchiveTaskState& s) {
        if (archiveExportViewFor(s.phase) != view_) rebuild();
        else if (view_ == View::running) updateRunning(s);
    });
    listSub_ = scope_.listen(archivableConversationsProvider, [this](const AsyncValue<std::vector<ArchivableChat>>& value) {
        // A reload that brings the same list keeps the rows (and the search) as they are.
        const std::vector<ArchivableChat>* chats = value.valueOrNull();
        // Outside the picker the list is not shown; the next switch to it reads the current one.
        // An error always rebuilds, even with the old list still at hand.
        if (view_ != View::picker || (chats && shownChats_ && *chats == *shownChats_ && !value.hasError())) return;
        rebuild();
    });
    rebuild();
}

QString ArchiveExportDesktop::bodyNotice() const { return notice_ ? notice_->accessibleName() : QString(); }

QString ArchiveExportDesktop::summary() const { return summary_ ? summary_->text() : QString(); }

// Null unless the notice is an error: the empty state uses the same member but fails the cast.
AppButton* ArchiveExportDesktop::retryButton() const
{
    auto* error = qobject_cast<ErrorState*>(notice_);
    return error ? error->retryButton() : nullptr;
}

// Reads the state afresh, so it can be called from either subscription. The view is set before
// building because the footer update depends on it.
void ArchiveExportDesktop::rebuild()
{
    const ArchiveTaskState state = scope_.read(chatArchiveExportControllerProvider);
    view_ = archiveExportViewFor(state.phase);
    // These point into the content about to be replaced. Cleared first, they make the guards in
    // the update methods hold for parts the new view does not have.
    pickList_ = nullptr;
    summary_ = nullptr;
    primary_ = secondary_ = nullptr;
    notice_ = nullptr;
    progress_ = nullptr;
    doneHeader_ = nullptr;
    fileChip_ = nullptr;
    expired_ = nullptr;
    QVBoxLayout* body = replaceArchivePageContent(this, content_);
    if (view_ == View::picker) buildPicker(body);
    else if (view_ == View::running) buildRunning(body);
    else buildDone(body);
    content_->show();
    // The progress block is built empty; this fills it without waiting for the next report.
    if (view_ == View::running) updateRunning(state);
}

void ArchiveExportDesktop::buildPicker(QVBoxLayout* body)
{
    const AppLocalizations& l10n = appL10n();
    const AsyncValue<std::vector<ArchivableChat>> list = scope_.read(archivableConversationsProvider);
    const std::vector<ArchivableChat>* chats = list.valueOrNull();
    // A copy of what is on screen, which the list subscription compares with each reload.
    shownChats_ = chats ? std::optional(*chats) : std::nullopt;
    // Done once, with the first list that arrives. Later rebuilds, such as after a cancelled
    // export, keep what the user has chosen.
    if (chats && !seeded_) {
        seeded_ = true;
        // Only a listed conversation can be the one preselected.
        const bool listed = initialChatId_ && std::any_of(chats->begin(), chats->end(), [&](const ArchivableChat& c) {
            return c.chatId == *initialChatId_;
        });
        // A listed initial chat is selected alone. Without one, or when it is not in the list,
        // everything starts selected: with chats A, B and C, an initial B gives only B and an
        // unknown D gives all three.
        selected_.clear();
        if (listed) selected_.insert(*initialChatId_);
        else
            for (const ArchivableChat& c : *chats) selected_.insert(c.chatId);
    }
    // While a retry is loading, the error gives way to the old list if there is one, else to the
    // loading view.
    if (list.hasError() && !list.isLoading()) {
        // Forgets the shown list, so the next one rebuilds the page even if it equals the list
        // from before the error.
        shownChats_.reset();
        notice_ = new ErrorState([this] { scope_.invalidate(archivableConversationsProvider); });
        body->addWidget(notice_, 1);
    } else if (!chats) {
        body->addWidget(new AppLoadingView(24), 1);
    } else if (chats->empty()) {
        notice_ = new EmptyState(kitIcon(KitIcon::inbox), l10n.archiveNothingToExport());
        body->addWidget(notice_, 1);
    } else {
        // The member is null until the constructor has returned, so a call from within it is
        // ignored. Afterwards each change copies the selection back to the page and renews the
        // footer.
        pickList_ = new ArchivePickList(scope_, pickItemsOf(*chats), selected_, l10n.archiveSelectAllRow(), [this] {
            if (!pickList_) return;
            selected_ = pickList_->selected();
            updateFooter();
        });
        body->setContentsMargins(0, 8, 16, 0);
        body->addWidget(pickList_, 1);
    }
    // Created without an action; updateFooter decides whether it gets one.
    primary_ = AppButton::primary(l10n.archiveExportAction(), {}, {.size = AppButtonSize::medium, .fullWidth = false});
    primary_->setObjectName(QStringLiteral("archive-export-action"));
    QList<QWidget*> leading;
    if (chats) {
        summary_ = new QLabel(content_);
        summary_->setFont(kitFont(AppTextStyles::bodySmall()));
        kitTint(summary_, KitRoles::textSecondary);
        leading.append(summary_);
    }
    // Added to the outer layout of the content, below the body, so the footer stays in place
    // beside the stretching list.
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(new DesktopModalFooter(primary_, leading, content_));
    updateFooter();
}

// Without a pick list, while loading or after an error, both counts are 0 and the button gets no
// action.
void ArchiveExportDesktop::updateFooter()
{
    if (view_ != View::picker || !primary_) return;
    const int64_t messages = pickList_ ? pickList_->selectedMessages() : 0;
    const int chats = pickList_ ? int(pickList_->selected().size()) : 0;
    if (summary_) summary_->setText(appL10n().archiveSelectedSummary(chats, archiveShownCount(messages)));
    // The handler is set anew at each change, so the last chat deselected takes the export away
    // again.
    primary_->setOnTap(chats > 0 ? AppButton::OnTap([this] { exportSelected(); }) : AppButton::OnTap());
}

void ArchiveExportDesktop::exportSelected()
{
    const AsyncValue<std::vector<ArchivableChat>> list = scope_.read(archivableConversationsProvider);
    const std::vector<ArchivableChat>* chats = list.valueOrNull();
    if (!chats || !pickList_) return;
    std::vector<ArchiveChatSource> sources;
    // Goes through the current list and not the selection, so chats that have vanished since are
    // dropped and the sources follow the list's order.
    for (const ArchivableChat& c : *chats)
        if (selected_.contains(c.chatId)) sources.push_back(buildArchiveChatSource(c, appL10n(), scope_));
    if (sources.empty()) return;
    // The second argument is the number of chats on offer, not the number chosen. The page does
    // not wait for the task; its subscription brings the running view.
    fireAndForget("chat_archive.export", scope_.read(chatArchiveExportControllerProvider.notifier)->start(std::move(sources), int(chats->size())));
}

// Closing the sheet here leaves the export running, since the task belongs to the provider and not
// to this page. Only the second button asks it to stop, and the view changes once the task has
// ended.
void ArchiveExportDesktop::buildRunning(QVBoxLayout* body)
{
    const AppLocalizations& l10n = appL10n();
    progress_ = new ArchiveProgressBlock;
    body->addWidget(new PanelCard({archivePadded(progress_)}, true, content_));
    body->addStretch(1);
    primary_ = AppButton::primary(l10n.archiveKeepRunning(), [this] { popModalResult(this); },
                                  {.size = AppButtonSize::medium, .fullWidth = false});
    secondary_ = AppButton::neutral(l10n.archiveExportCancelAction(), [this] { scope_.read(chatArchiveExportControllerProvider.notifier)->cancel(); });
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(new DesktopModalFooter(primary_, {secondary_}, content_));
}

void ArchiveExportDesktop::updateRunning(const ArchiveTaskState& s)
{
    if (!progress_) return;
    // The chat title is shown only while text is written; in the later phases the subtitle is
    // empty.
    const bool textPhase = !s.exportPhase || *s.exportPhase == ArchiveExportPhase::text;
    const QString subtitle = textPhase && !s.currentTitle.isEmpty() ? appL10n().archiveExportingTitle(s.currentTitle) : QString();
    progress_->setTask(s.progress(), archivePhaseLabel(s.exportPhase), archiveCountsText(s.done, s.total), subtitle);
}

void ArchiveExportDesktop::buildDone(QVBoxLayout* body)
{
    const AppLocalizations& l10n = appL10n();
    const ArchiveTaskState s = scope_.read(chatArchiveExportControllerProvider);
    // Without an outcome the header has an empty summary, and the expired notice below is left
    // out.
    const std::optional<ArchiveManifest> manifest = s.exportOutcome ? std::optional(s.exportOutcome->manifest) : std::nullopt;
    const QString summary = manifest ? l10n.archiveImportDoneSummary(int(manifest->conversationCount), int(manifest->messageCount)) : QString();
    doneHeader_ = new ArchiveDoneHeader(l10n.archiveExportDoneTitle(), summary);
    body->addWidget(doneHeader_);
    if (s.landedPath) {
        fileChip_ = new ArchiveFileChip(*s.landedPath);
        body->addWidget(fileChip_);
    }
    // The notice appears only when at least one attachment could not be included.
    if (manifest && manifest->mediaExpired > 0) {
        expired_ = new ArchiveMediaExpiredNotice(int(manifest->mediaExpired));
        body->addWidget(expired_);
    }
    body->addStretch(1);
    primary_ = AppButton::primary(l10n.archiveViewInFiles(), [this] { viewInDownloads(); }, {.size = AppButtonSize::medium, .fullWidth = false});
    QList<QWidget*> leading;
    if (s.landedPath) {
        // Copied into the handler, which therefore needs neither the page nor the task state when
        // it runs.
        const QString path = *s.landedPath;
        secondary_ = AppButton::neutral(appL10n().downloadsRevealInExplorer(), [path] { archiveFileRevealer()(path); });
        leading.append(secondary_);
    }
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(new DesktopModalFooter(primary_, leading, content_));
}

// Puts the task back to idle first, so the finished result is not shown again. Without a router
// the sheets still close, only the tab stays.
void ArchiveExportDesktop::viewInDownloads()
{
    scope_.read(chatArchiveExportControllerProvider.notifier)->reset();
    if (auto router = scope_.read(appRouterProvider)) switchPrimaryTabByPath(*router, app_paths::downloads);
    // Closing the sheets deletes this page: nothing of it is touched afterwards.
    const QList<ModalRoute*> routes = ModalRoute::routesOf(window());
    // Goes through a list taken beforehand, as closing routes changes the set being walked.
    for (ModalRoute* route : routes) route->close();
}

// Drops a finished, failed or cancelled result, so the page opens on the picker. A running export
// is not reset, and the page then opens on its progress.
void openArchiveExportPage(ProviderContainer& scope, QWidget* context, std::optional<QString> initialChatId)
{
    scope.read(chatArchiveExportControllerProvider.notifier)->reset();
    openAsModal(context, new ArchiveExportDesktop(scope, std::move(initialChatId)), {.title = appL10n().archiveExportTitle()});
}
