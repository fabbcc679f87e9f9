/*
 * Runs the restore page as three views, picked from the import task's phase and built from scratch
 * by rebuild() whenever that view changes. What must outlive a rebuild (path, preview, selection)
 * sits in members, while the widget pointers belong to the current view alone. pick() stores the
 * path and starts a preview coroutine, which fills in the preview and selection and rebuilds.
 * restore() passes these to the import controller, whose state changes come back through the
 * subscription and move the page on. Progress within the running view is written into the existing
 * widgets.
 */
#include "app/features/chat_archive/presentation/archive_import_desktop.h"

#include "app/core/files/last_pick_directory.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/features/chat_archive/logic/archive_format.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/features/chat_archive/presentation/archive_notices.h"
#include "app/features/chat_archive/presentation/archive_pick_list.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Leaves 240 of the page's 560 minimum height for the file chip, the note, the spacing and the
// footer.
constexpr int kImportListHeight = 320;

QList<ArchivePickItem> pickItemsOf(const std::vector<ArchiveConversationEntry>& entries)
{
    QList<ArchivePickItem> items;
    for (const ArchiveConversationEntry& e : entries) {
        const QString kind = e.type == u"group" ? QStringLiteral("group") : e.type == u"self" ? QStringLiteral("self") : QString();
        // The subtitle takes its number through archiveShownCount, but the item keeps the
        // unconverted count, from which the list answers selectedMessages() for the footer.
        items.append({.entry = {.id = e.chatId,
                                .title = e.title,
                                .avatarUrl = e.avatarUrl,
                                .kind = kind,
                                .subtitle = appL10n().archiveMessageCount(archiveShownCount(e.messageCount))},
                      .messageCount = e.messageCount});
    }
    return items;
}

} // namespace

// Hands out a reference to one static function, so an assignment through it changes every later
// pick in the process. The dialog gives back a null string on cancel, which pick() treats as no
// choice.
std::function<QString(QWidget* parent, const QString& startFolder)>& archiveFilePicker()
{
    static std::function<QString(QWidget*, const QString&)> picker = [](QWidget* parent, const QString& startFolder) {
        return QFileDialog::getOpenFileName(parent, QString(), startFolder, QStringLiteral("Zip (*.zip)"));
    };
    return picker;
}

// Reads the value as milliseconds since the Unix epoch in UTC, then shifts it to the machine's
// zone: 5400000 is 01:30 on 1970-01-01 in UTC and 03:30 in a zone two hours ahead.
QString archiveExportedAtText(int64_t exportedAtMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(exportedAtMs).toLocalTime();
    return appL10n().archiveImportExportedAt(local.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

ArchiveImportDesktop::ArchiveImportDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("archive-import"));
    // The sheet takes its size from the page when it opens; the later views need the room.
    setMinimumSize(480, 560);
    // The layout has to exist before the first rebuild(), because replaceArchivePageContent adds
    // the new content to the page's layout.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    taskSub_ = scope_.listen(chatArchiveImportControllerProvider, [this](const ArchiveTaskState& s) {
        // Phases other than running and done all map to choosing, so a task that stops early lands
        // back on the file. Keep this mapping the same as the one in rebuild(), or the two would
        // disagree about the current view.
        const View next = s.phase == ArchiveTaskPhase::running ? View::running : s.phase == ArchiveTaskPhase::done ? View::done : View::choosing;
        // Rebuilding only on a change of view keeps the progress block and the Cancel button in
        // place while the counts move.
        if (next != view_) rebuild();
        else if (view_ == View::running) updateRunning(s);
    });
    rebuild();
}

// A preview coroutine may still be waiting when the page goes. It holds its own reference to this
// flag, so it can read it after the page is destroyed.
ArchiveImportDesktop::~ArchiveImportDesktop() { *alive_ = false; }

// isHidden() asks about the label itself, so the text is also returned while the page is not on
// screen yet.
QString ArchiveImportDesktop::summary() const { return summary_ && !summary_->isHidden() ? summary_->text() : QString(); }

void ArchiveImportDesktop::rebuild()
{
    const ArchiveTaskState state = scope_.read(chatArchiveImportControllerProvider);
    view_ = state.phase == ArchiveTaskPhase::running ? View::running : state.phase == ArchiveTaskPhase::done ? View::done : View::choosing;
    // The old widgets are about to be deleted, so each pointer is cleared first and the build step
    // sets only those its view has. The accessors then return null for the rest.
    hint_ = nullptr;
    fileChip_ = nullptr;
    blocked_ = nullptr;
    pickList_ = nullptr;
    summary_ = nullptr;
    primary_ = nullptr;
    progress_ = nullptr;
    doneHeader_ = nullptr;
    doneNotes_ = nullptr;
    QVBoxLayout* body = replaceArchivePageContent(this, content_);
    if (view_ == View::choosing) buildChoosing(body);
    else if (view_ == View::running) buildRunning(body);
    else buildDone(body);
    // A child added to a parent that is already visible stays hidden until it is shown.
    content_->show();
    // Fills the new block from the state just read, so it need not wait for the next change.
    if (view_ == View::running) updateRunning(state);
}

void ArchiveImportDesktop::buildChoosing(QVBoxLayout* body)
{
    const AppLocalizations& l10n = appL10n();
    if (path_.isEmpty()) {
        hint_ = new QLabel(l10n.archiveImportPickHint(), content_);
        hint_->setFont(kitFont(AppTextStyles::bodyMedium()));
        hint_->setWordWrap(true);
        kitTint(hint_, KitRoles::textSecondary);
        body->addWidget(hint_);
    } else {
        // The date depends on the manifest alone, not on the status, so a refused archive still
        // shows when it was exported if its manifest could be read.
        const bool dated = preview_ && preview_->manifest;
        fileChip_ = new ArchiveFileChip(path_, dated ? archiveExportedAtText(preview_->manifest->exportedAt) : QString());
        body->addWidget(fileChip_);
        if (!previewing_ && preview_) {
            switch (preview_->status) {
            case ArchivePreviewStatus::wrongAccount:
                blocked_ = new ArchiveBlockedNotice(l10n.archiveWrongAccountTitle(), l10n.archiveWrongAccountBody());
                break;
            case ArchivePreviewStatus::tooNew:
                blocked_ = new ArchiveBlockedNotice(l10n.archiveTooNewTitle(), l10n.archiveTooNewBody());
                break;
            case ArchivePreviewStatus::notAnArchive:
                blocked_ = new ArchiveBlockedNotice(l10n.archiveNotAnArchiveTitle(), l10n.archiveNotAnArchiveBody());
                break;
            case ArchivePreviewStatus::ok: {
                // Starting from selected_ brings back the user's ticks when the view is rebuilt
                // after a restore that did not finish.
                pickList_ = new ArchivePickList(scope_, pickItemsOf(preview_->conversations), selected_, l10n.archiveImportListTitle(), [this] {
                    // The pointer is still null while the list's constructor runs, so a call from
                    // inside it is ignored.
                    if (!pickList_) return;
                    selected_ = pickList_->selected();
                    updateFooter();
                });
                pickList_->setFixedHeight(kImportListHeight);
                body->addWidget(pickList_);
                auto* note = new QLabel(l10n.archiveImportHint(), content_);
                note->setFont(kitFont(AppTextStyles::bodySmall()));
                note->setWordWrap(true);
                kitTint(note, KitRoles::textTertiary);
                body->addWidget(note);
                break;
            }
            }
            if (blocked_) body->addWidget(blocked_);
        }
    }
    body->addStretch(1);
    primary_ = AppButton::primary(QString(), {}, {.size = AppButtonSize::medium, .fullWidth = false});
    primary_->setObjectName(QStringLiteral("archive-import-action"));
    summary_ = new QLabel(content_);
    summary_->setFont(kitFont(AppTextStyles::bodySmall()));
    kitTint(summary_, KitRoles::textSecondary);
    // The footer goes into the outer column, below the padded body. The cast holds because
    // replaceArchivePageContent gives the content a QVBoxLayout.
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(new DesktopModalFooter(primary_, {summary_}, content_));
    updateFooter();
}

// Sets the button from path, preview and selection: no file means pick, a finished preview that
// cannot be restored means pick another, and otherwise it is the import action. The view check
// protects the Cancel and Done buttons, which share primary_.
void ArchiveImportDesktop::updateFooter()
{
    if (view_ != View::choosing || !primary_) return;
    const AppLocalizations& l10n = appL10n();
    const bool restorable = preview_ && preview_->isRestorable();
    summary_->setVisible(restorable && !previewing_);
    if (restorable && pickList_)
        summary_->setText(l10n.archiveSelectedSummary(int(selected_.size()), archiveShownCount(pickList_->selectedMessages())));
    if (path_.isEmpty()) {
        primary_->setText(l10n.archiveImportPickAction());
        primary_->setLoading(false);
        primary_->setOnTap([this] { pick(); });
    } else if (!previewing_ && !restorable) {
        primary_->setText(l10n.archivePickAnotherAction());
        primary_->setLoading(false);
        primary_->setOnTap([this] { pick(); });
    } else {
        primary_->setText(l10n.archiveImportAction());
        primary_->setLoading(previewing_);
        // With nothing ticked, or while the preview loads, the button gets an empty handler.
        primary_->setOnTap(restorable && !previewing_ && !selected_.isEmpty() ? AppButton::OnTap([this] { restore(); }) : AppButton::OnTap());
    }
}

void ArchiveImportDesktop::pick()
{
    const LastPickDirectory folder(scope_.read(preferenceStoreProvider), LastPickDirectory::chatArchive);
    const QString chosen = archiveFilePicker()(this, folder.read().value_or(QString()));
    // A cancelled dialog leaves the current file, preview and selection as they were.
    if (chosen.isEmpty()) return;
    folder.remember(chosen);
    path_ = chosen;
    preview_.reset();
    previewing_ = true;
    selected_.clear();
    rebuild();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would die with the temporary lambda at the first suspension.
    fireAndForget("chat_archive.preview", [](ArchiveImportDesktop* self, std::shared_ptr<bool> alive, QString owner, QString path) -> Task<void> {
        ArchivePreview preview = co_await previewArchive(owner, path);
        // A later pick owns the page now.
        if (!*alive || self->path_ != path) co_return;
        self->previewing_ = false;
        self->selected_.clear();
        // Every chat starts out ticked. This loop must come before the move below, which empties
        // the preview it reads.
        for (const ArchiveConversationEntry& e : preview.conversations) self->selected_.insert(e.chatId);
        self->preview_ = std::move(preview);
        if (self->view_ == View::choosing) self->rebuild();
    }(this, alive_, scope_.read(archiveOwnerUserIdProvider), path_));
}

// Only starts the task; the page turns to the running view when the controller reports that phase.
void ArchiveImportDesktop::restore()
{
    if (!preview_ || !preview_->isRestorable() || selected_.isEmpty()) return;
    fireAndForget("chat_archive.import",
                  scope_.read(chatArchiveImportControllerProvider.notifier)->start(selected_, preview_->conversations, path_));
}

void ArchiveImportDesktop::buildRunning(QVBoxLayout* body)
{
    progress_ = new ArchiveProgressBlock;
    body->addWidget(new PanelCard({archivePadded(progress_)}, true, content_));
    body->addStretch(1);
    // Cancel only asks the controller to stop. The view stays until the phase leaves running.
    primary_ = AppButton::neutral(appL10n().commonCancel(), [this] { scope_.read(chatArchiveImportControllerProvider.notifier)->cancel(); });
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(new DesktopModalFooter(primary_, {}, content_));
}

void ArchiveImportDesktop::updateRunning(const ArchiveTaskState& s)
{
    if (progress_) progress_->setTask(s.progress(), appL10n().archiveImportingTitle(), archiveCountsText(s.done, s.total), QString());
}

void ArchiveImportDesktop::buildDone(QVBoxLayout* body)
{
    const AppLocalizations& l10n = appL10n();
    // Read once at build time, since the listener does not refresh a done view that is already
    // showing.
    const ArchiveTaskState s = scope_.read(chatArchiveImportControllerProvider);
    const std::optional<ArchiveImportOutcome>& outcome = s.importOutcome;
    const QString summary = outcome ? l10n.archiveImportDoneSummary(archiveShownCount(outcome->conversations),
                                                                    archiveShownCount(outcome->messages))
                                    : QString();
    doneHeader_ = new ArchiveDoneHeader(l10n.archiveImportDoneTitle(), summary);
    body->addWidget(doneHeader_);
    // What the restore left alone or out, said where its outcome is.
    QStringList notes;
    // Each note appears only for a count above zero: 3 skipped and 0 damaged gives a single line.
    if (outcome && outcome->skipped > 0) notes << l10n.archiveImportSkippedNote(archiveShownCount(outcome->skipped));
    if (outcome && outcome->damagedMedia > 0) notes << l10n.archiveImportDamagedNote(archiveShownCount(outcome->damagedMedia));
    if (!notes.isEmpty()) {
        doneNotes_ = new QLabel(notes.join(u'\n'), content_);
        doneNotes_->setObjectName(QStringLiteral("archive-import-notes"));
        doneNotes_->setFont(kitFont(AppTextStyles::bodySmall()));
        doneNotes_->setWordWrap(true);
        doneNotes_->setAlignment(Qt::AlignHCenter);
        kitTint(doneNotes_, KitRoles::textSecondary);
        body->addWidget(doneNotes_);
    }
    body->addStretch(1);
    primary_ = AppButton::primary(l10n.commonDone(), [this] { popModalResult(this); }, {.size = AppButtonSize::medium, .fullWidth = false});
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(new DesktopModalFooter(primary_, {}, content_));
}

void openArchiveImportPage(ProviderContainer& scope, QWidget* context)
{
    // The reset must come before the page is constructed, because the constructor reads the phase
    // and would open on the done view of an earlier restore.
    scope.read(chatArchiveImportControllerProvider.notifier)->reset();
    openAsModal(context, new ArchiveImportDesktop(scope), {.title = appL10n().archiveImportEntry()});
}
