/*
 * Asks for confirmation before files are sent, with a list that can still grow by drops and shrink
 * by removals. append and removeAt change files_ and then call rebuildRows, which renews the rows,
 * the button's label and whether it can be tapped. The caption's submit, the button and the Enter
 * key all end in send, which stores the answer in result and accepts the dialog. show delivers
 * that answer to its callback when the dialog finishes.
 */
#include "app/features/chat/presentation/composer/desktop_attach_confirm_dialog.h"

#include "app/core/utils/file_size.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/composer/composer_session.h"
#include "app/core/widgets/shared/input_focus_fill.h"
#include "app/features/chat/presentation/media/attachment_caption_field.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/features/chat/presentation/writing_aids/mention_overlay_controller.h"
#include "app/l10n/app_localizations.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kAttachRowLeading = 36;
} // namespace

DesktopAttachConfirmDialog::DesktopAttachConfirmDialog(QList<PickedFile> files, const QString& caption, QWidget* parent,
                                                       ProviderContainer* scope, std::optional<QString> mentionScope)
    : QDialog(parent), files_(std::move(files))
{
    setObjectName(QStringLiteral("attach-confirm-dialog"));
    setWindowTitle(appL10n().chatAttachSendTitle());
    setAcceptDrops(true);
    setMinimumWidth(420);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(16, 16, 16, 12);
    outer->addLayout(column, 1);
    auto* title = new QLabel(appL10n().chatAttachSendTitle(), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    column->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(list);
    scroll->setMinimumHeight(120);
    column->addWidget(scroll, 1);
    caption_ = new AttachmentCaptionField(this);
    caption_->setPlainText(caption);
    caption_->onSubmit = [this] { send(); };
    column->addWidget(caption_->frame());
    // The member picker needs both the container and a group that is not empty. Otherwise
    // mentions_ stays null, and the code that uses it checks for that.
    if (scope && mentionScope && !mentionScope->isEmpty()) {
        mentions_ = new MentionOverlayController(*scope, caption_, caption_->frame(), *mentionScope, {.mention = true, .slash = false}, this);
        connect(caption_, &QPlainTextEdit::textChanged, mentions_, &MentionOverlayController::maybeUpdateTrigger);
        // The picker sees the caption's keys before the field does.
        caption_->installEventFilter(this);
    }
    // The kit's sheet footer: Cancel, then the send button at the right end.
    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    auto* cancel = AppButton::neutral(appL10n().commonCancel(), [this] {
        // A result left empty is what tells the callback that the dialog was cancelled.
        result.reset();
        reject();
    });
    cancel->setObjectName(QStringLiteral("attach-confirm-cancel"));
    actionRow->addWidget(cancel);
    // Born in the state it opens in, so the first frame shows no cross-fade.
    send_ = AppButton::primary(QString(), sendEnabled() ? AppButton::OnTap([this] { send(); }) : AppButton::OnTap(),
                               {.size = AppButtonSize::medium, .fullWidth = false});
    send_->setObjectName(QStringLiteral("attach-confirm-send"));
    actionRow->addWidget(send_);
    outer->addWidget(new DesktopModalFooter(actions, {}, this));
    // Comes last because it writes to both rows_ and send_, which must exist by then.
    rebuildRows();
}

// Returns at once; the answer arrives later through onResult, with no value unless send stored
// one. The dialog deletes itself after closing, so the returned pointer must not be kept beyond
// that.
DesktopAttachConfirmDialog* DesktopAttachConfirmDialog::show(QWidget* context, QList<PickedFile> files, const QString& caption,
                                                             std::function<void(std::optional<AttachConfirmResult>)> onResult,
                                                             ProviderContainer* scope, std::optional<QString> mentionScope)
{
    auto* dialog = new DesktopAttachConfirmDialog(std::move(files), caption, context ? context->window() : nullptr, scope,
                                                  std::move(mentionScope));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for accept and reject alike, so one connection covers both ways out. The
    // result is read while the dialog still exists.
    connect(dialog, &QDialog::finished, dialog, [dialog, onResult](int) {
        if (onResult) onResult(dialog->result);
    });
    dialog->open();
    dialog->send_->setFocus();
    return dialog;
}

QString DesktopAttachConfirmDialog::sendLabel() const
{
    return appL10n().chatAttachSendCount(int(files_.size()));
}

bool DesktopAttachConfirmDialog::sendEnabled() const
{
    return !files_.isEmpty();
}

// Rebuilds the whole list instead of patching it, because each remove button captures its row's
// index: after row 1 of three is removed, the old row 2 has to become row 1.
void DesktopAttachConfirmDialog::rebuildRows()
{
    // The stretch at the end is a layout item without a widget; deleting its null widget pointer
    // does nothing.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < files_.size(); ++i) {
        const PickedFile& file = files_[i];
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("attach-confirm-row"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 4, 4, 4);
        auto* leading = new FileTypeLeading(file.name, isAttachDialogImageName(file.name) ? std::optional<QString>(file.path) : std::nullopt,
                                            kAttachRowLeading, row);
        h->addWidget(leading);
        auto* name = new QLabel(row);
        name->setText(name->fontMetrics().elidedText(file.name, Qt::ElideRight, 260));
        h->addWidget(name, 1);
        // When the pick carries no size, the length is read from disk. QFileInfo gives 0 for a
        // missing file, and the label is then left out.
        const int64_t length = file.size > 0 ? file.size : QFileInfo(file.path).size();
        if (length > 0) h->addWidget(new QLabel(formatFileSize(length), row));
        auto* remove = new QToolButton(row);
        remove->setText(QStringLiteral("×"));
        remove->setAccessibleName(appL10n().commonRemove());
        connect(remove, &QToolButton::clicked, this, [this, i] { removeAt(i); });
        h->addWidget(remove);
        rows_->addWidget(row);
    }
    rows_->addStretch(1);
    send_->setText(sendLabel());
    // An empty tap handler is passed when no files are left, matching how the constructor creates
    // the button.
    send_->setOnTap(sendEnabled() ? AppButton::OnTap([this] { send(); }) : AppButton::OnTap());
}

// Folders are refused with a warning, but plain files from the same drop are still added. With 8
// files listed and a limit of 10, a drop of 5 goes past the limit, which the second notice
// reports.
void DesktopAttachConfirmDialog::append(const QList<PickedFile>& dropped)
{
    if (dropped.isEmpty()) return;
    const auto [folders, plain] = partitionDroppedEntries(dropped);
    if (!folders.isEmpty()) showAppSnack(this, appL10n().chatFolderDropUnsupported(), AppSnackType::warning);
    if (plain.isEmpty()) return;
    const StagedResult staged = stageWithinLimit(files_, plain);
    if (staged.cutOff) showAppSnack(this, appL10n().chatAttachmentCapNotice(kComposerMaxAttachments), AppSnackType::info);
    // The returned list replaces files_ as a whole, since the current files were passed in
    // together with the new ones.
    files_ = staged.staged;
    rebuildRows();
}

void DesktopAttachConfirmDialog::removeAt(int index)
{
    if (index < 0 || index >= files_.size()) return;
    files_.removeAt(index);
    rebuildRows();
}

// result must be set before accept, because accept emits finished and the handler in show reads
// result right then. An empty list is refused here too, as Enter reaches this method without going
// through the button.
void DesktopAttachConfirmDialog::send()
{
    if (files_.isEmpty()) return;
    if (mentions_) mentions_->closePicker();
    result = AttachConfirmResult{captionContent(), files_};
    accept();
}

// The picker's composed text is used only if it equals the field's text and holds at least one
// run. In other cases the plain field text is taken, so mentions from an outdated composition are
// not sent.
CaptionContent DesktopAttachConfirmDialog::captionContent() const
{
    const QString text = caption_->toPlainText();
    if (mentions_ && mentions_->text().text() == text && !mentions_->text().runs().empty())
        return captionFromComposed(mentions_->text().toFragments(), mentions_->text().toMentionFragments());
    return captionFromText(text);
}

bool DesktopAttachConfirmDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the event here, so a key the picker has used does not also edit or
    // submit the caption.
    if (watched == caption_ && mentions_ && event->type() == QEvent::KeyPress
        && mentions_->handlePickerNavKey(*static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

// Reached only when the focused child has not used the key. Return with a modifier such as Shift
// goes on to QDialog's own handling.
void DesktopAttachConfirmDialog::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        send();
        return;
    }
    QDialog::keyPressEvent(e);
}

void DesktopAttachConfirmDialog::dragEnterEvent(QDragEnterEvent* e)
{
    // Without accepting here, Qt would not deliver the drop. The test is wider than the one in
    // dropEvent: a web link is accepted but yields an empty list, which append ignores.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void DesktopAttachConfirmDialog::dropEvent(QDropEvent* e)
{
    QList<PickedFile> dropped;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) dropped.push_back(pickedFileForPath(url.toLocalFile()));
    e->acceptProposedAction();
    append(dropped);
}
