/*
 * Keeps a caption field as tall as its text, within a line limit, and decides what Enter does.
 * fitLines sets the height and runs on construction, on document size changes and on resizes. Key
 * presses go through decideCaptionKey, which depends on the preedit text stored by
 * inputMethodEvent to tell a committing Enter from a sending one.
 */
#include "app/features/chat/presentation/media/attachment_caption_field.h"

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/ime_enter_guard.h"
#include "app/core/widgets/shared/input_focus_fill.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

CaptionKeyAction decideCaptionKey(const QKeyEvent& event, bool composing, bool canSubmit)
{
    // Without a submit action Enter stays a line break, and the repeats of a held Enter cannot
    // submit again.
    if (!canSubmit || event.type() != QEvent::KeyPress || event.isAutoRepeat()) return CaptionKeyAction::field;
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return CaptionKeyAction::field;
    // Tested before Shift and submit, or the Enter that ends a composition would send the caption.
    if (isImeCommitEnter(event, composing)) return CaptionKeyAction::commitOnly;
    if (event.modifiers() & Qt::ShiftModifier) return CaptionKeyAction::field;
    return CaptionKeyAction::submit;
}

AttachmentCaptionField::AttachmentCaptionField(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("attachment-caption-field"));
    setPlaceholderText(appL10n().chatAttachmentCaptionHint());
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fill paints the background; the field itself stays transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    frame_ = new InputFocusFill(this, {.borderRadius = 12, .padding = QMargins(12, 8, 12, 8)}, parent);
    // The plain-text layout measures the document in lines.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &AttachmentCaptionField::fitLines);
    fitLines();
}

void AttachmentCaptionField::keyPressEvent(QKeyEvent* e)
{
    switch (decideCaptionKey(*e, composing(), static_cast<bool>(onSubmit))) {
    case CaptionKeyAction::submit:
        e->accept();
        onSubmit();
        return;
    // Accepted and dropped, since the base class would insert a line break.
    case CaptionKeyAction::commitOnly: e->accept(); return;
    case CaptionKeyAction::field: break;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void AttachmentCaptionField::inputMethodEvent(QInputMethodEvent* e)
{
    QPlainTextEdit::inputMethodEvent(e);
    preedit_ = e->preeditString();
}

void AttachmentCaptionField::resizeEvent(QResizeEvent* e)
{
    QPlainTextEdit::resizeEvent(e);
    fitLines();
}

void AttachmentCaptionField::fitLines()
{
    const int total = static_cast<int>(document()->documentLayout()->documentSize().height());
    // Five lines clamp to 3; with a line spacing of 20 the height becomes 3 * 20 + 6 = 66.
    const int lines = std::clamp(total, 1, kMaxLines);
    // Once everything fits again, nothing may stay scrolled out above.
    if (total <= kMaxLines) verticalScrollBar()->setValue(0);
    // A little slack below the last line, or the caret's line would scroll the first one away.
    const int height = lines * fontMetrics().lineSpacing() + kSlack;
    // setFixedHeight can trigger a resize event, which calls back into this method; leaving when
    // nothing changed ends that cycle.
    if (lines == lines_ && this->height() == height) return;
    lines_ = lines;
    setFixedHeight(height);
}
