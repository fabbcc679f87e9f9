/*
 * Shapes a moment's text into a QTextDocument, paints it, and opens the link under a left click.
 * Height queries, painting and link lookup go through documentAt, which holds the last document
 * for its width and otherwise asks the shared layouts for one. A new text or a changed style drops
 * the held document and resets its width, so the next of these calls fetches a matching one.
 */
#include "app/features/moments/presentation/moment_text_view.h"

#include "app/core/markdown/prose_markdown.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "platform/async/fire_and_forget.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

std::shared_ptr<QTextDocument> MomentTextLayouts::at(const QString& text, int width, const MarkdownStyle& style, const QString& styleKey)
{
    const QString key = styleKey + QLatin1Char('|') + QString::number(width) + QLatin1Char('|') + text;
    if (auto it = entries_.find(key); it != entries_.end()) {
        it->used = ++clock_;
        return it->doc;
    }
    if (entries_.size() >= capacity_) {
        // The older half goes at once, so a long scroll does not sort at every new moment.
        std::vector<quint64> ages;
        ages.reserve(size_t(entries_.size()));
        for (const Entry& e : std::as_const(entries_)) ages.push_back(e.used);
        const auto middle = ages.begin() + std::ptrdiff_t(ages.size() / 2);
        std::nth_element(ages.begin(), middle, ages.end());
        // Stamps are unique, because the clock steps at every hit and insert. With 256 entries the
        // middle is the 129th smallest stamp, so 128 entries go and 128 stay.
        const quint64 cut = *middle;
        for (auto it = entries_.begin(); it != entries_.end();) it = it->used < cut ? entries_.erase(it) : std::next(it);
    }
    auto doc = std::make_shared<QTextDocument>();
    if (looksLikeMarkdown(text)) layOutMarkdown(*doc, normalizeStrandedEmphasis(text), style);
    else layOutPlainMarkdownText(*doc, text, style);
    // Views with the same key share this document, so its width is set once here and a view must
    // not change it.
    doc->setTextWidth(width);
    ++made_;
    entries_.insert(key, {.doc = doc, .used = ++clock_});
    return doc;
}

// Null layouts give the view a private set of eight. restyle runs before any layout because the
// style's key is part of the key documents are kept under.
MomentTextView::MomentTextView(std::shared_ptr<MomentTextLayouts> layouts, QString text, QWidget* parent)
    : QWidget(parent), layouts_(layouts ? std::move(layouts) : std::make_shared<MomentTextLayouts>(8)), text_(std::move(text))
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    restyle();
}

void MomentTextView::setText(QString text)
{
    if (text == text_) return;
    text_ = std::move(text);
    doc_.reset();
    docWidth_ = -1;
    updateGeometry();
    update();
}

void MomentTextView::restyle()
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    style_ = proseMarkdownStyleSheet(palette);
    const QString key = QString::number(style_.base.foreground().color().rgba()) + QLatin1Char(',') +
                        QString::number(style_.link.foreground().color().rgba()) + QLatin1Char(',') +
                        QString::number(style_.codeBlockFill.rgba()) + QLatin1Char(',') + style_.base.font().key();
    // The first call gets past this test: the new key holds commas, while styleKey_ starts out
    // empty.
    if (key == styleKey_) return;
    styleKey_ = key;
    doc_.reset();
    docWidth_ = -1;
    updateGeometry();
    update();
}

// The reference holds until another width, a new text or a new style replaces doc_. Widths below 1
// become 1, since a text width of -1 would turn line wrapping off.
QTextDocument& MomentTextView::documentAt(int width) const
{
    width = std::max(1, width);
    if (!doc_ || width != docWidth_) {
        doc_ = layouts_->at(text_, width, style_, styleKey_);
        docWidth_ = width;
    }
    return *doc_;
}

int MomentTextView::heightForWidth(int width) const
{
    // Rounded up so the last line is not cut: 57.2 becomes 58.
    return static_cast<int>(std::ceil(documentAt(width).size().height()));
}

QSize MomentTextView::sizeHint() const
{
    // Only at a width the view was given: a layout asks for the hint before it places a new
    // view, and the text shaped at the default width would be thrown away. The height a layout
    // places the view at comes from heightForWidth.
    const int w = docWidth_ > 0 ? docWidth_ : testAttribute(Qt::WA_Resized) ? width() : 0;
    if (w <= 0) return {400, fontMetrics().lineSpacing()};
    return {w, heightForWidth(w)};
}

QString MomentTextView::linkAt(QPointF pos) const
{
    return documentAt(width()).documentLayout()->anchorAt(pos);
}

void MomentTextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawMarkdownDocument(painter, documentAt(width()), style_, event->rect());
}

void MomentTextView::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(linkAt(event->position()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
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
    // The theme above the view is known once it is shown; a card shown again seldom changed it.
    if (style_.base.foreground().color() != AppPaletteContext::palette(this).textPrimary()) restyle();
    QWidget::showEvent(event);
}

void MomentTextView::changeEvent(QEvent* event)
{
    // A new parent can bring another palette. When the colours and font turn out equal, restyle
    // keeps the laid-out document.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}
