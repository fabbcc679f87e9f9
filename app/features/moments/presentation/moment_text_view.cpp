#include "app/features/moments/presentation/moment_text_view.h"

#include "app/core/markdown/prose_markdown.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "platform/async/fire_and_forget.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

MomentTextView::MomentTextView(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text))
{
    setObjectName(QStringLiteral("moment-text"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    build();
}

void MomentTextView::build()
{
    style_ = proseMarkdownStyleSheet(AppPaletteContext::palette(this));
    if (looksLikeMarkdown(text_)) layOutMarkdown(doc_, normalizeStrandedEmphasis(text_), style_);
    else layOutPlainMarkdownText(doc_, text_, style_);
    laidOutWidth_ = -1;
    updateGeometry();
    update();
}

void MomentTextView::layOut(int width) const
{
    width = std::max(1, width);
    if (width == laidOutWidth_) return;
    // Every change of the page size lays the whole document out again, the same width too.
    doc_.setTextWidth(width);
    laidOutWidth_ = width;
    ++passes_;
}

int MomentTextView::heightForWidth(int width) const
{
    layOut(width);
    return static_cast<int>(std::ceil(doc_.size().height()));
}

QSize MomentTextView::sizeHint() const
{
    const int w = width() > 0 ? width() : (laidOutWidth_ > 0 ? laidOutWidth_ : 400);
    return {w, heightForWidth(w)};
}

QString MomentTextView::linkAt(QPointF pos) const
{
    layOut(width());
    return doc_.documentLayout()->anchorAt(pos);
}

void MomentTextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    layOut(width());
    drawMarkdownDocument(painter, doc_, style_, event->rect());
}

void MomentTextView::mouseMoveEvent(QMouseEvent* event)
{
    const Qt::CursorShape shape = linkAt(event->position()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor;
    if (cursor().shape() != shape) setCursor(shape);
    QWidget::mouseMoveEvent(event);
}

void MomentTextView::mouseReleaseEvent(QMouseEvent* event)
{
    const QString href = event->button() == Qt::LeftButton ? linkAt(event->position()) : QString();
    if (!href.isEmpty()) fireAndForget("moments.text.link", openMarkdownLink(this, href));
    QWidget::mouseReleaseEvent(event);
}

void MomentTextView::showEvent(QShowEvent* event)
{
    // The theme above the view is known once it is shown.
    if (style_.base.foreground().color() != AppPaletteContext::palette(this).textPrimary()) build();
    QWidget::showEvent(event);
}

void MomentTextView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) build();
    QWidget::changeEvent(event);
}
