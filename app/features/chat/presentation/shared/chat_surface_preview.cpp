/*
 * Shows a sample conversation by stacking two children that both fill the widget: a canvas that
 * paints the background and, above it, a column of labels for the incoming bubble, the time and
 * the outgoing bubble. setWallpaper hands the picture to the canvas and keeps a copy of the entry,
 * from which outgoingFill derives the outgoing colour. restyle turns that colour and the current
 * palette into style sheets; it runs at the end of construction, after a new wallpaper and after a
 * change of parent.
 */
#include "app/features/chat/presentation/shared/chat_surface_preview.h"

#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/presentation/shared/chat_wallpaper_canvas.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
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

QHBoxLayout* surfacePreviewRow(QWidget* bubble, Qt::Alignment side)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 4, 0, 4);
    // Left gets a stretch after the bubble, right gets one before it, and any other alignment gets
    // both, which centres the widget.
    if (side != Qt::AlignLeft) row->addStretch(1);
    row->addWidget(bubble);
    if (side != Qt::AlignRight) row->addStretch(1);
    return row;
}

} // namespace

// Members are initialised in declaration order, canvas_ before column_, and Qt stacks later
// siblings on top; the other way round the background would cover the bubbles.
ChatSurfacePreview::ChatSurfacePreview(QWidget* parent, QString incomingText, QString outgoingText)
    : QWidget(parent), canvas_(new ChatWallpaperCanvas(this)), column_(new QWidget(this))
{
    setObjectName(QStringLiteral("chat-surface-preview"));
    const AppLocalizations& l = appL10n();
    incoming_ = surfacePreviewBubble(incomingText.isEmpty() ? l.chatWallpaperSampleIncoming() : incomingText, "preview-incoming", column_);
    outgoing_ = surfacePreviewBubble(outgoingText.isEmpty() ? l.chatWallpaperSampleOutgoing() : outgoingText, "preview-outgoing", column_);
    pill_ = new QLabel(QLocale().toString(QTime::currentTime(), QLocale::ShortFormat), column_);
    pill_->setObjectName(QStringLiteral("preview-time-pill"));
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    column->addStretch(1);
    column->addLayout(surfacePreviewRow(incoming_, Qt::AlignLeft));
    auto* pillRow = surfacePreviewRow(pill_, Qt::AlignCenter);
    pillRow->setContentsMargins(0, 8, 0, 8);
    column->addLayout(pillRow);
    column->addLayout(surfacePreviewRow(outgoing_, Qt::AlignRight));
    setMinimumHeight(200);
    restyle();
}

void ChatSurfacePreview::setWallpaper(std::optional<WallpaperEntry> entry, QString imagePath)
{
    // Copied before the next line moves entry away, and before restyle, which reads entry_ for the
    // outgoing fill.
    entry_ = entry;
    canvas_->setWallpaper(std::move(entry), std::move(imagePath));
    restyle();
}

QColor ChatSurfacePreview::outgoingFill() const
{
    const AppTheme& theme = AppPaletteContext::theme(this);
    if (const auto fill = wallpaperOwnBubbleFill(entry_, theme.brightness() == Brightness::dark)) return QColor::fromRgba(*fill);
    return theme.palette().bubbleOutgoing();
}

void ChatSurfacePreview::restyle()
{
    const AppTheme& theme = AppPaletteContext::theme(this);
    const AppPalette& p = theme.palette();
    // The same test as in outgoingFill, so fill and border switch together: a fill taken from the
    // wallpaper gets the neutral hairline instead of the palette's bubble border.
    const bool tinted = wallpaperOwnBubbleFill(entry_, theme.brightness() == Brightness::dark).has_value();
    const QString bubble = QStringLiteral("QLabel#%1 { background: %2; border: 1px solid %3; border-radius: 16px; padding: 12px 14px; color: %4; }");
    outgoing_->setStyleSheet(bubble.arg("preview-outgoing", outgoingFill().name(QColor::HexArgb),
                                        (tinted ? p.hairline() : p.bubbleOutgoingBorder()).name(QColor::HexArgb), p.textPrimary().name()));
    incoming_->setStyleSheet(bubble.arg("preview-incoming", p.bubbleIncoming().name(QColor::HexArgb),
                                        p.bubbleIncomingBorder().name(QColor::HexArgb), p.textPrimary().name()));
    pill_->setStyleSheet(QStringLiteral("QLabel#preview-time-pill { background: %1; color: %2; border-radius: 10px; padding: 4px 12px; font-size: 11px; }")
                             .arg(p.tintStrong().name(QColor::HexArgb), p.textSecondary().name()));
}

void ChatSurfacePreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Neither child is in a layout, so both get their size here.
    canvas_->setGeometry(rect());
    column_->setGeometry(rect());
}

void ChatSurfacePreview::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The theme is looked up through this widget, so the colours are read again once it has a new
    // parent.
    if (event->type() == QEvent::ParentChange) restyle();
}
