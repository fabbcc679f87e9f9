/*
 * Builds and drives a Markdown editing sheet whose parts depend on two choices: editable or
 * read-only, and modal or page. The constructor makes only the editor and its bookkeeping; build()
 * runs once, in the constructor when the caller fixed the modal choice, otherwise at the first
 * show. Typing and the formatting actions both change the editor's document, so both pass through
 * onTextChanged(), which enforces the length limit and then refreshes the counter and Save. save()
 * hands the text to a detached coroutine that may outlive the sheet.
 */
#include "app/core/widgets/shared/markdown_text_sheet.h"

#include "app/core/network/api_exception.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/editor_toolbar.h"
#include "app/core/widgets/shared/markdown_editor.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Looks at ancestors only, starting with the parent, so the answer is right only once the sheet
// has its place in the widget tree.
bool sheetSitsInModal(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const ModalRoute*>(p))
            return true;
    return false;
}

// Returned without a parent; the layout it is added to takes it over. A plain QWidget paints its
// window colour only with auto-fill on.
QWidget* sheetDivider(const AppPalette& p)
{
    auto* line = new QWidget();
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, p.divider());
    line->setPalette(pal);
    return line;
}

// A 16-pixel padlock, drawn so that it does not depend on an emoji font.
class SheetLockIcon : public QWidget {
public:
    explicit SheetLockIcon(QColor color) : color_(color) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color_, 1.5));
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
        // ellipse. Its box is centred at y = 5.5, where the two legs start; they run down to the
        // body at 7.5.
        painter.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        painter.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
        painter.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
        painter.setBrush(color_);
        painter.drawRoundedRect(QRectF(3, 7.5, 10, 7), 1.5, 1.5);
    }

private:
    QColor color_;
};

} // namespace

// Fills the editor before any signal is connected, so an initial text beyond the limit is taken as
// it is and becomes the first accepted text. Count and accepted text must be set before build(),
// which already shows the count.
MarkdownTextSheet::MarkdownTextSheet(MarkdownTextSheetOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("markdownTextSheet"));
    editor_ = new MarkdownEditor();
    editor_->setPlainText(options_.initialText);
    editor_->setReadOnly(!editable());
    editor_->setPlaceholderText(options_.hint);
    count_ = graphemeCount(options_.initialText);
    acceptedText_ = options_.initialText;
    // Tests whether a choice was given, not what it is: an explicit false also builds at once.
    // Without a choice the parent chain decides, so building waits for showEvent().
    if (options_.inModal)
        build();
}

void MarkdownTextSheet::showEvent(QShowEvent* event)
{
    // A widget can be shown many times, but the layout may be built only once. Colours are renewed
    // at each show, since the sheet may sit under another palette by then.
    if (!built_)
        build();
    applyColors();
    QWidget::showEvent(event);
}

// The editor joins the layout only when the sheet is first shown: one never shown still owns it.
MarkdownTextSheet::~MarkdownTextSheet()
{
    // Once in the layout, the editor has a parent that deletes it, so only a parentless one is
    // deleted here.
    if (editor_ && !editor_->parent()) delete editor_;
}

// Stacks the parts from top to bottom in the order they are added: app bar (page), inline toolbar
// (modal), text, divider, bottom bar, floating toolbar (page). The members for parts that do not
// apply stay null, and the other methods rely on that to tell which exist.
void MarkdownTextSheet::build()
{
    built_ = true;
    inModal_ = options_.inModal.value_or(sheetSitsInModal(this));
    const AppPalette& p = AppPaletteContext::palette(this);
    const AppLocalizations& l10n = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (!inModal_) {
        auto* bar = new QWidget();
        bar->setObjectName(QStringLiteral("sheetAppBar"));
        bar->setFixedHeight(48);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(4, 0, 8, 0);
        auto* back = new QToolButton();
        back->setObjectName(QStringLiteral("sheetBack"));
        back->setText(QStringLiteral("\u2039"));
        back->setAutoRaise(true);
        connect(back, &QToolButton::clicked, this, [this] {
            if (options_.onBack) options_.onBack();
        });
        auto* title = new QLabel(options_.title);
        title->setObjectName(QStringLiteral("sheetTitle"));
        title->setAlignment(Qt::AlignCenter);
        row->addWidget(back);
        row->addWidget(title, 1);
        if (editable()) {
            saveAction_ = new AppButton(l10n.commonSave(), [this] { save(); },
                                        {.kind = AppButtonKind::ghost, .size = AppButtonSize::small});
            saveAction_->setObjectName(QStringLiteral("sheetSaveAction"));
            row->addWidget(saveAction_);
        } else {
            // Stands in for the missing Save action with the width of the back button, so the
            // title stays near the middle.
            row->addSpacing(back->sizeHint().width());
        }
        column->addWidget(bar);
    }

    // The order matters: the inline toolbar and the context menu below pick entries by index. 0
    // and 1 are undo and redo, 2 has no callback, 3 to 9 are the formatting actions.
    std::vector<EditorAction> all{
        {QStringLiteral("\u21B6"), l10n.menuUndo(), [this] { editor_->undo(); }},
        {QStringLiteral("\u21B7"), l10n.menuRedo(), [this] { editor_->redo(); }},
        {{}, {}, {}, true},
        {QStringLiteral("H"), l10n.markdownHeading(), [this] { insertLinePrefix(QStringLiteral("## ")); }},
        {QStringLiteral("B"), l10n.markdownBold(), [this] { wrapSelection(QStringLiteral("**"), QStringLiteral("**")); }},
        {QStringLiteral("I"), l10n.markdownItalic(), [this] { wrapSelection(QStringLiteral("*"), QStringLiteral("*")); }},
        {QStringLiteral("\u2022"), l10n.markdownList(), [this] { insertLinePrefix(QStringLiteral("- ")); }},
        {QStringLiteral("\u275D"), l10n.markdownQuote(), [this] { insertLinePrefix(QStringLiteral("> ")); }},
        {QStringLiteral("</>"), l10n.markdownInlineCode(), [this] { wrapSelection(QStringLiteral("`"), QStringLiteral("`")); }},
        {QStringLiteral("\u2197"), l10n.markdownLink(), [this] { insertLink(); }},
    };

    if (editable() && inModal_) {
        // Positions shift in this shorter list: bold stays at 4, but link moves from 9 to 6. The
        // shortcut hints below use the new positions.
        std::vector<EditorAction> inlineActions{all[0], all[1], all[2], all[3], all[4], all[6], all[9]};
        inlineActions[0].label += QStringLiteral("  ") + editorShortcutHint(QStringLiteral("Z"));
        inlineActions[1].label += QStringLiteral("  ") + editorShortcutHint(QStringLiteral("Z"), true);
        inlineActions[4].label += QStringLiteral("  ") + editorShortcutHint(QStringLiteral("B"));
        inlineActions[6].label += QStringLiteral("  ") + editorShortcutHint(QStringLiteral("K"));
        toolbar_ = new EditorToolbar(inlineActions, EditorToolbarVariant::inlineBar);
        column->addWidget(toolbar_);
    }

    auto* area = new QWidget();
    auto* areaRow = new QHBoxLayout(area);
    areaRow->setContentsMargins(20, inModal_ ? 16 : 8, 20, 12);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setCursorWidth(2);
    editor_->document()->setDocumentMargin(0);
    if (inModal_) {
        // Centred at a readable width: the stretches take what is beyond 640.
        editor_->setMaximumWidth(640);
        areaRow->addStretch(1);
        // With a stretch of 1000 against 1 on each side, the editor takes nearly all the width
        // until it reaches its maximum. In a row 960 wide inside the margins it gets 640, and
        // about 160 is left on each side.
        areaRow->addWidget(editor_, 1000);
        areaRow->addStretch(1);
    } else {
        areaRow->addWidget(editor_, 1);
    }
    column->addWidget(area, 1);

    column->addWidget(sheetDivider(p));
    auto* bottom = new QWidget();
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 8, 20, 8);
    if (editable()) {
        counter_ = new QLabel();
        counter_->setObjectName(QStringLiteral("sheetCounter"));
        bottomRow->addWidget(counter_);
    } else {
        auto* lock = new SheetLockIcon(p.textSecondary());
        lockNote_ = new QLabel(options_.lockNote);
        lockNote_->setObjectName(QStringLiteral("sheetLockNote"));
        bottomRow->addWidget(lock);
        bottomRow->addWidget(lockNote_);
    }
    bottomRow->addStretch(1);
    if (editable() && inModal_) {
        saveButton_ = AppButton::primary(l10n.commonSave(), [this] { save(); }, {.size = AppButtonSize::medium});
        saveButton_->setObjectName(QStringLiteral("sheetSaveButton"));
        bottomRow->addWidget(saveButton_);
    }
    column->addWidget(bottom);

    if (editable() && !inModal_) {
        toolbar_ = new EditorToolbar(all, EditorToolbarVariant::floating,
                                     EditorAction{QStringLiteral("\u2328"), l10n.markdownHideKeyboard(),
                                                  [this] { editor_->clearFocus(); }});
        column->addWidget(toolbar_);
    }

    // Read-only sheets get no change handling, shortcuts or menu entries.
    if (editable()) {
        connect(editor_, &QPlainTextEdit::textChanged, this, &MarkdownTextSheet::onTextChanged);
        // The caret is remembered only while the document holds the accepted text. The signal can
        // also come in the middle of an edit that is about to be refused, and that caret would be
        // the wrong one to return to.
        connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
            if (!restoring_ && editor_->toPlainText() == acceptedText_) acceptedCaret_ = editor_->textCursor().position();
        });
        // On macOS Qt reports Command as CTRL and Control as META, so each shortcut is registered
        // for both. Qt::WidgetShortcut limits them to the time the editor itself has the focus.
        const std::pair<QKeySequence, std::function<void()>> keys[] = {
            {QKeySequence(Qt::CTRL | Qt::Key_B), [this] { wrapSelection(QStringLiteral("**"), QStringLiteral("**")); }},
            {QKeySequence(Qt::META | Qt::Key_B), [this] { wrapSelection(QStringLiteral("**"), QStringLiteral("**")); }},
            {QKeySequence(Qt::CTRL | Qt::Key_I), [this] { wrapSelection(QStringLiteral("*"), QStringLiteral("*")); }},
            {QKeySequence(Qt::META | Qt::Key_I), [this] { wrapSelection(QStringLiteral("*"), QStringLiteral("*")); }},
            {QKeySequence(Qt::CTRL | Qt::Key_K), [this] { insertLink(); }},
            {QKeySequence(Qt::META | Qt::Key_K), [this] { insertLink(); }},
        };
        for (const auto& [seq, act] : keys) {
            auto* shortcut = new QShortcut(seq, editor_, nullptr, nullptr, Qt::WidgetShortcut);
            connect(shortcut, &QShortcut::activated, this, act);
        }
        if (inModal_) {
            // The list is captured by value because the menu is filled long after this function
            // has returned. Entries 0 to 2 are left out; 2 has no callback to run.
            editor_->setContextMenuExtras([this, all](QMenu* menu) {
                for (int i : {3, 4, 5, 6, 7, 8, 9}) {
                    auto tap = all[static_cast<size_t>(i)].onTap;
                    menu->addAction(all[static_cast<size_t>(i)].label, this, [tap] { tap(); });
                }
            });
        }
    }
    // Comes last because it colours the labels and refreshes the buttons created above.
    applyColors();
}

// Needs inModal_ and the built parts, so it runs only after build() has set them. The editor's
// base differs by place: surface in a modal, background on a page.
void MarkdownTextSheet::applyColors()
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPalette ep = editor_->palette();
    ep.setColor(QPalette::Base, inModal_ ? p.surface() : p.background());
    ep.setColor(QPalette::Text, p.textPrimary());
    ep.setColor(QPalette::PlaceholderText, p.textTertiary());
    editor_->setPalette(ep);
    // Formats already applied to the text keep their old colours until the highlighter runs again.
    editor_->highlighter()->rehighlight();
    if (lockNote_)
        lockNote_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(p.textSecondary().name()));
    // The title label is not kept as a member, so it is found by its object name; a modal has none
    // and the loop does nothing.
    for (auto* label : findChildren<QLabel*>(QStringLiteral("sheetTitle")))
        label->setStyleSheet(QStringLiteral("color: %1;").arg(p.textPrimary().name()));
    refreshControls();
}

// Null while the sheet is not built and when it is read-only; otherwise exactly one of the two
// buttons exists.
QAbstractButton* MarkdownTextSheet::saveControl() const
{
    return saveButton_ ? static_cast<QAbstractButton*>(saveButton_) : saveAction_;
}

// Compares with the opening text instead of keeping a flag, so typing or undoing back to that text
// makes the sheet clean again.
bool MarkdownTextSheet::dirty() const
{
    return editor_->toPlainText() != options_.initialText;
}

bool MarkdownTextSheet::canCommit() const
{
    return editable() && dirty();
}

void MarkdownTextSheet::onTextChanged()
{
    // Writing the accepted text back below emits textChanged again. Without this return the nested
    // call would overwrite acceptedCaret_ before it is used to place the caret.
    if (restoring_) return;
    const QString text = editor_->toPlainText();
    const int next = graphemeCount(text);
    // An edit that grows the text past the limit is refused; a text already longer (given
    // so) may still shrink.
    if (options_.maxLength && next > *options_.maxLength && next > count_) {
        restoring_ = true;
        // Puts back the text and caret from before the edit. count_ is left alone because it still
        // belongs to acceptedText_. The caret is capped, as QTextCursor does not accept a position
        // beyond the end.
        QTextCursor c(editor_->document());
        c.select(QTextCursor::Document);
        c.insertText(acceptedText_);
        c.setPosition(std::min(acceptedCaret_, static_cast<int>(acceptedText_.size())));
        editor_->setTextCursor(c);
        restoring_ = false;
        return;
    }
    acceptedText_ = text;
    acceptedCaret_ = editor_->textCursor().position();
    count_ = next;
    // Dirtiness can change with the count unchanged (a replaced character), so Save is
    // refreshed on every edit.
    refreshControls();
}

// Called after each accepted edit, on a colour change and when saving starts or ends. It copes
// with missing parts, since a read-only sheet has neither counter nor Save.
void MarkdownTextSheet::refreshControls()
{
    if (counter_) {
        const AppPalette& p = AppPaletteContext::palette(this);
        // True only for a text that was already too long when given, because growth past the limit
        // is refused.
        const bool over = options_.maxLength && count_ > *options_.maxLength;
        counter_->setText(options_.maxLength ? QStringLiteral("%1 / %2").arg(count_).arg(*options_.maxLength)
                                             : QString::number(count_));
        counter_->setProperty("danger", over);
        counter_->setStyleSheet(QStringLiteral("color: %1;").arg((over ? p.danger() : p.textSecondary()).name()));
    }
    for (AppButton* b : {saveButton_, saveAction_}) {
        if (!b) continue;
        b->setLoading(saving_);
        b->setEnabled(canCommit() && !saving_);
    }
}

// Replaces the whole text through a cursor, not setPlainText(), which would clear the undo
// history; the edit block makes it one undo step. The change reaches onTextChanged() like typing,
// so formatting counts towards the limit. Focus goes back to the editor, as a toolbar click may
// have taken it.
void MarkdownTextSheet::setText(const QString& text, int caret)
{
    QTextCursor c(editor_->document());
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.insertText(text);
    c.endEditBlock();
    c.setPosition(std::clamp(caret, 0, static_cast<int>(text.size())));
    editor_->setTextCursor(c);
    editor_->setFocus();
}

// Puts the markers around the selection, or at the caret when nothing is selected. With "big"
// selected in "a big cat" (2 to 5) and "**", the text becomes "a **big** cat" and the caret goes
// to 5 + 4 = 9, behind the closing marker. With an empty selection at 2 it goes to 4, between the
// markers.
void MarkdownTextSheet::wrapSelection(const QString& prefix, const QString& suffix)
{
    if (!editable()) return;
    const QTextCursor c = editor_->textCursor();
    const int start = c.selectionStart();
    const int end = c.selectionEnd();
    if (start < 0 || end < 0) return;
    // toPlainText() has one character for each paragraph break, so cursor positions serve directly
    // as string indexes.
    const QString text = editor_->toPlainText();
    const QString selected = text.mid(start, end - start);
    const QString next = text.left(start) + prefix + selected + suffix + text.mid(end);
    const int caret = start == end ? start + static_cast<int>(prefix.size())
                                   : end + static_cast<int>(prefix.size() + suffix.size());
    setText(next, caret);
}

// Prefixes only the line where the selection starts, even if it spans several, and adds the prefix
// again when used twice.
void MarkdownTextSheet::insertLinePrefix(const QString& prefix)
{
    if (!editable()) return;
    const QTextCursor c = editor_->textCursor();
    const int start = c.selectionStart();
    if (start < 0) return;
    const QString text = editor_->toPlainText();
    // Without a line break before the caret, lastIndexOf() gives -1 and the line starts at 0. A
    // start of 0 is handled apart because a search from -1 would begin at the end of the text. In
    // "one\ntwo" with the caret at 5 the break is at 3, the line starts at 4, and "## " moves the
    // caret to 8.
    const int lineStart = start == 0 ? 0 : static_cast<int>(text.lastIndexOf(u'\n', start - 1)) + 1;
    setText(text.left(lineStart) + prefix + text.mid(lineStart), start + static_cast<int>(prefix.size()));
}

void MarkdownTextSheet::insertLink()
{
    if (!editable()) return;
    const QTextCursor c = editor_->textCursor();
    const int start = c.selectionStart();
    const int end = c.selectionEnd();
    if (start < 0 || end < 0) return;
    const QString text = editor_->toPlainText();
    // Nothing selected: the caret goes between the brackets for the link text to be typed.
    if (start == end) {
        setText(text.left(start) + QStringLiteral("[]()") + text.mid(end), start + 1);
        return;
    }
    // The selection becomes the link text and the caret waits between the parentheses for the
    // address. With "docs" selected in "see docs" (4 to 8) the result is "see [docs]()" and the
    // caret is at 11.
    setText(text.left(start) + u'[' + text.mid(start, end - start) + QStringLiteral("]()") + text.mid(end), end + 3);
}

void MarkdownTextSheet::save()
{
    // The saving_ check keeps a second press from starting another save while one is running.
    if (!editable() || saving_ || !canCommit() || !options_.onSave) return;
    // Must be set before the task starts, because runSave() clears it at its end.
    saving_ = true;
    refreshControls();
    fireAndForget("markdown_sheet.save", runSave(this, options_.onSave, editor_->toPlainText()));
}

// Static, with its arguments held by value: the callback may close the sheet while the coroutine
// waits, so nothing here may go through this. The text is the one at the moment of saving; later
// typing does not change it.
Task<void> MarkdownTextSheet::runSave(QPointer<MarkdownTextSheet> self, std::function<Task<void>(QString)> onSave,
                                      QString text)
{
    std::optional<QString> failure;
    try {
        co_await onSave(text);
    } catch (const ApiException& e) {
        // The exception's own message is preferred; an empty one falls back to the general text.
        failure = e.msg().isEmpty() ? appL10n().commonSaveFailed() : e.msg();
    } catch (const std::exception&) {
        failure = appL10n().commonSaveFailed();
    }
    // The sheet may have been destroyed during the wait. Then there is nothing to refresh, and a
    // failure is not shown.
    if (!self) co_return;
    self->saving_ = false;
    self->refreshControls();
    if (failure) showAppSnack(self, *failure, AppSnackType::error);
}

void MarkdownTextSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppPaletteContext::palette(this).surface());
}
