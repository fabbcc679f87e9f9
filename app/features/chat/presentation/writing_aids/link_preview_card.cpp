/*
 * Builds and paints a link preview as a row: an optional tile, a column of text labels and, in
 * draft mode, a close button. Whether a dismiss callback was given sets the mode, and layout,
 * painting and click handling branch on it. The labels are filled once, at construction, so a
 * changed preview needs a new card. Outside draft mode a left click starts opening the URL as a
 * task that the card does not wait for.
 */
#include "app/features/chat/presentation/writing_aids/link_preview_card.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The thumbnail's place: a muted tile with a link mark.
class LinkPreviewTile : public QWidget {
public:
    explicit LinkPreviewTile(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& palette = AppPaletteContext::palette(this);
        p.setPen(Qt::NoPen);
        p.setBrush(palette.surfaceMuted());
        p.drawRoundedRect(rect(), 8, 8);
        p.setPen(QPen(palette.iconSecondary(), 2));
        p.setBrush(Qt::NoBrush);
        // The two links span x 18 to 30 and 26 to 38: they overlap by 4 px and the pair is centred
        // on 28, the middle of the tile.
        p.drawRoundedRect(QRectF(18, 24, 12, 8), 4, 4);
        p.drawRoundedRect(QRectF(26, 24, 12, 8), 4, 4);
    }
};

// Single-line text is cut with an ellipsis at 300 px. Otherwise the text wraps and its height is
// capped: two lines at a spacing of 18 px give at most 36 px, and the rest is clipped without an
// ellipsis.
QLabel* linkPreviewLabel(const QString& text, const QFont& font, const QColor& color, int lines, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    label->setWordWrap(lines > 1);
    // Leaves mouse events to the card, so a click on the text still reaches its mouseReleaseEvent.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (lines > 1) label->setMaximumHeight(QFontMetrics(font).lineSpacing() * lines);
    else label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, 300));
    return label;
}

} // namespace

// A string without a scheme, such as page/one, parses as a bare path: valid, but with an empty
// host, so the constructor adds no host line.
QString LinkPreviewCard::hostOf(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isValid() ? parsed.host() : QString();
}

LinkPreviewCard::LinkPreviewCard(LinkPreviewFragment preview, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), preview_(std::move(preview)), onDismiss_(std::move(onDismiss))
{
    setObjectName(QStringLiteral("link-preview-card"));
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    if (preview_.imageUrl) row->addWidget(new LinkPreviewTile(this));
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    QFont bold = AppTextStyles::bodyMedium().font();
    bold.setWeight(QFont::DemiBold);
    if (preview_.title && !preview_.title->isEmpty())
        column->addWidget(linkPreviewLabel(*preview_.title, bold, palette.textPrimary(), draftMode() ? 1 : 2, this));
    if (!draftMode() && preview_.description && !preview_.description->isEmpty())
        column->addWidget(linkPreviewLabel(*preview_.description, AppTextStyles::bodySmall().font(), palette.textSecondary(), 2, this));
    const QString host = hostOf(preview_.url);
    if (!host.isEmpty()) column->addWidget(linkPreviewLabel(host, AppTextStyles::labelSmall().font(), palette.textSecondary(), 1, this));
    // The stretch gives the column all spare width, which keeps the close button at the right
    // edge.
    row->addLayout(column, 1);
    if (draftMode()) {
        dismiss_ = new QToolButton(this);
        dismiss_->setObjectName(QStringLiteral("link-preview-dismiss"));
        dismiss_->setText(QStringLiteral("✕"));
        dismiss_->setAutoRaise(true);
        dismiss_->setAccessibleName(appL10n().chatLinkPreviewDismiss());
        dismiss_->setToolTip(appL10n().chatLinkPreviewDismiss());
        connect(dismiss_, &QToolButton::clicked, this, [this] { onDismiss_(); });
        row->addWidget(dismiss_, 0, Qt::AlignTop);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

void LinkPreviewCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = AppPaletteContext::palette(this);
    p.setPen(QPen(palette.border(), 0.5));
    p.setBrush(draftMode() ? palette.surface() : palette.surfaceMuted());
    // The half-pixel inset keeps the border's stroke inside the widget, where it is not clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void LinkPreviewCard::mouseReleaseEvent(QMouseEvent* e)
{
    if (draftMode() || e->button() != Qt::LeftButton) return;
    fireAndForget("linkPreview.open", openMarkdownLink(this, preview_.url));
}
