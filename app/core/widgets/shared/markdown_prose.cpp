/*
 * Shows Markdown or plain text as a read-only document with clickable links. relayout rebuilds the
 * document from the text and the current palette, while layOutAt only wraps it to a width and
 * remembers that width. Size queries, painting and link lookup share the one document, so each
 * wraps it to the width it needs before reading it.
 */
#include "app/core/widgets/shared/markdown_prose.h"

#include "app/core/markdown/prose_markdown.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "platform/async/fire_and_forget.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>

MarkdownProseView::MarkdownProseView(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text))
{
    setObjectName(QStringLiteral("markdownProse"));
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change over links.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    relayout();
}

void MarkdownProseView::setText(QString text)
{
    text_ = std::move(text);
    relayout();
}

void MarkdownProseView::relayout()
{
    style_ = proseMarkdownStyleSheet(AppPaletteContext::palette(this));
    markdown_ = looksLikeMarkdown(text_);
    if (markdown_)
        layOutMarkdown(doc_, normalizeStrandedEmphasis(text_), style_);
    else
        layOutPlainMarkdownText(doc_, text_, style_);
    // The rebuilt document has not been wrapped, so the remembered width is made invalid to force
    // a pass even at the same width.
    laidOutWidth_ = -1;
    // Before the view has a width, 400 stands in, as in sizeHint.
    layOutAt(width() > 0 ? width() : 400);
    updateGeometry();
    update();
}

void MarkdownProseView::layOutAt(int width) const
{
    if (width == laidOutWidth_) return;
    doc_.setTextWidth(width);
    laidOutWidth_ = width;
    ++passes_;
}

int MarkdownProseView::heightForWidth(int width) const
{
    layOutAt(width);
    // Rounded up so the last line is not cut: a height of 20.2 needs 21 pixels.
    return static_cast<int>(std::ceil(doc_.size().height()));
}

QSize MarkdownProseView::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

QString MarkdownProseView::linkAt(QPointF pos)
{
    // A layout may have just asked heightForWidth about another width, leaving the lines wrapped
    // differently from what is on screen.
    layOutAt(width());
    return doc_.documentLayout()->anchorAt(pos);
}

void MarkdownProseView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    layOutAt(width());
    drawMarkdownDocument(painter, doc_, style_, event->rect());
}

void MarkdownProseView::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(linkAt(event->position()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QWidget::mouseMoveEvent(event);
}

void MarkdownProseView::mouseReleaseEvent(QMouseEvent* event)
{
    // The link is looked up where the button is released, and only for the left button.
    const QString href = event->button() == Qt::LeftButton ? linkAt(event->position()) : QString();
    if (!href.isEmpty())
        fireAndForget("prose.link", openMarkdownLink(this, href));
    QWidget::mouseReleaseEvent(event);
}

void MarkdownProseView::resizeEvent(QResizeEvent* event)
{
    layOutAt(width());
    QWidget::resizeEvent(event);
}

void MarkdownProseView::showEvent(QShowEvent* event)
{
    // The theme above the view is known once it is shown.
    if (style_.base.foreground().color() != AppPaletteContext::palette(this).textPrimary())
        relayout();
    QWidget::showEvent(event);
}

void MarkdownProseView::changeEvent(QEvent* event)
{
    // Colours are fixed in the document when it is built, so a new parent or palette calls for a
    // rebuild, not just a repaint.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        relayout();
    QWidget::changeEvent(event);
}
