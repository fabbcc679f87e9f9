/*
 * Lays out two sample bubbles and a time pill on a transparent column that covers the widget,
 * above either an owner's backdrop or a plain painted canvas. restyle is the one place that turns
 * the theme into style sheets; it runs at the end of construction, after a new bubble fill, and on
 * a palette or parent change. The backdrop and the column are in no layout, so resizeEvent sizes
 * both by hand.
 */
#include "app/core/widgets/shared/chat_surface_preview.h"

#include "app/core/shell/app_palette_context.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTime>
#include <QVBoxLayout>

namespace {

constexpr int kPreviewBubbleMaxWidth = 300;

QLabel* surfacePreviewBubble(const QString& text, const char* name, QWidget* parent)
{
    auto* bubble = new QLabel(text, parent);
    bubble->setObjectName(QString::fromLatin1(name));
    bubble->setWordWrap(true);
    bubble->setMaximumWidth(kPreviewBubbleMaxWidth);
    return bubble;
}

// The stretch takes up the free side: after the bubble for left, before it for right, and on both
// sides for any other alignment, which centres it.
QHBoxLayout* surfacePreviewRow(QWidget* bubble, Qt::Alignment side)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 4, 0, 4);
    if (side != Qt::AlignLeft) row->addStretch(1);
    row->addWidget(bubble);
    if (side != Qt::AlignRight) row->addStretch(1);
    return row;
}

} // namespace

ChatSurfacePreview::ChatSurfacePreview(QWidget* parent, QString incomingText, QString outgoingText)
    : QWidget(parent), column_(new QWidget(this))
{
    setObjectName(QStringLiteral("chat-surface-preview"));
    const AppLocalizations& l = appL10n();
    // An empty text falls back to the localized sample.
    incoming_ = surfacePreviewBubble(incomingText.isEmpty() ? l.chatWallpaperSampleIncoming() : incomingText, "preview-incoming", column_);
    outgoing_ = surfacePreviewBubble(outgoingText.isEmpty() ? l.chatWallpaperSampleOutgoing() : outgoingText, "preview-outgoing", column_);
    pill_ = new QLabel(QLocale().toString(QTime::currentTime(), QLocale::ShortFormat), column_);
    pill_->setObjectName(QStringLiteral("preview-time-pill"));
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    // The only stretch in the column, placed first, so spare height gathers above and the samples
    // sit at the bottom.
    column->addStretch(1);
    column->addLayout(surfacePreviewRow(incoming_, Qt::AlignLeft));
    auto* pillRow = surfacePreviewRow(pill_, Qt::AlignCenter);
    pillRow->setContentsMargins(0, 8, 0, 8);
    column->addLayout(pillRow);
    column->addLayout(surfacePreviewRow(outgoing_, Qt::AlignRight));
    setMinimumHeight(200);
    restyle();
}

// The previous backdrop is deleted later, and null goes back to the painted canvas. The pointer is
// guarded, so a backdrop destroyed elsewhere reads as null here as well.
void ChatSurfacePreview::setBackdrop(QWidget* backdrop)
{
    if (backdrop_) backdrop_->deleteLater();
    backdrop_ = backdrop;
    if (!backdrop) return;
    backdrop->setParent(this);
    backdrop->setGeometry(rect());
    // Needed because setParent hides a widget; lowering it then puts it beneath the column, which
    // would otherwise be covered.
    backdrop->show();
    backdrop->lower();
}

void ChatSurfacePreview::setOwnBubbleFill(OwnBubbleFill fill)
{
    ownBubbleFill_ = std::move(fill);
    restyle();
}

// None in two cases: no fill function is set, or the function itself returns none for this
// brightness.
std::optional<QColor> ChatSurfacePreview::ownFill() const
{
    if (!ownBubbleFill_) return std::nullopt;
    return ownBubbleFill_(AppPaletteContext::theme(this).brightness() == Brightness::dark);
}

QColor ChatSurfacePreview::outgoingFill() const
{
    if (const std::optional<QColor> fill = ownFill()) return *fill;
    return AppPaletteContext::palette(this).bubbleOutgoing();
}

void ChatSurfacePreview::restyle()
{
    const AppPalette& p = AppPaletteContext::palette(this);
    // A tinted bubble takes the neutral hairline as its border, since the palette's outgoing
    // border belongs to the palette's own outgoing fill.
    const bool tinted = ownFill().has_value();
    const QString bubble = QStringLiteral("QLabel#%1 { background: %2; border: 1px solid %3; border-radius: 16px; padding: 12px 14px; color: %4; }");
    // HexArgb keeps the alpha of fills and borders; the text colours go through plain name(),
    // which drops it.
    outgoing_->setStyleSheet(bubble.arg("preview-outgoing", outgoingFill().name(QColor::HexArgb),
                                        (tinted ? p.hairline() : p.bubbleOutgoingBorder()).name(QColor::HexArgb), p.textPrimary().name()));
    incoming_->setStyleSheet(bubble.arg("preview-incoming", p.bubbleIncoming().name(QColor::HexArgb),
                                        p.bubbleIncomingBorder().name(QColor::HexArgb), p.textPrimary().name()));
    pill_->setStyleSheet(QStringLiteral("QLabel#preview-time-pill { background: %1; color: %2; border-radius: 10px; padding: 4px 12px; font-size: 11px; }")
                             .arg(p.tintStrong().name(QColor::HexArgb), p.textSecondary().name()));
    update();
}

void ChatSurfacePreview::paintEvent(QPaintEvent*)
{
    // The backdrop fills the whole rect, so a canvas painted under it would be wasted.
    if (backdrop_) return;
    QPainter painter(this);
    painter.fillRect(rect(), AppPaletteContext::palette(this).chatCanvas());
}

void ChatSurfacePreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (backdrop_) backdrop_->setGeometry(rect());
    column_->setGeometry(rect());
}

void ChatSurfacePreview::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The theme is looked up through this widget, so a new parent can bring other colours even
    // when no palette changed.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) restyle();
}
