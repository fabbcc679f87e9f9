/*
 * Draws a one-line preview of a quoted message, with the sender's name above it when known, as a
 * rounded block that can be tapped or dismissed. The constructor turns the reply into a name and a
 * preview string, and painting only elides those strings to the current width. The two callbacks
 * decide the behaviour: without a tap handler the block shows no hover tint or hand cursor, and
 * without a dismiss handler no close button is created.
 */
#include "app/features/chat/presentation/composer/reply_quote_block.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/text/message_preview.h"
#include "app/core/theme/app_theme.h"
#include "app/l10n/app_localizations.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kQuoteBarLeft = 8;
constexpr int kQuoteTextLeft = 18;

// The quoted text on one line: its line breaks read as spaces.
QString quoteOneLine(const QString& text)
{
    QString line = text;
    // Each break becomes its own space, so "a\n\nb" keeps two spaces. Text made only of breaks
    // trims to empty, which lets the constructor fall back to the placeholder.
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QChar::LineSeparator, QLatin1Char(' '));
    return line.trimmed();
}

} // namespace

ReplyQuoteCloseButton::ReplyQuoteCloseButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("reply-quote-close"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    setToolTip(appL10n().modalCloseTooltip());
    setAccessibleName(appL10n().modalCloseTooltip());
}

QColor ReplyQuoteCloseButton::crossColor() const
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    return underMouse() ? palette.textPrimary() : palette.textTertiary();
}

void ReplyQuoteCloseButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(crossColor(), 1.5, Qt::SolidLine, Qt::RoundCap));
    // The inset of 8 on each side means the cross only has a size if the button is larger than 16
    // px.
    const QRectF cross = QRectF(rect()).adjusted(8, 8, -8, -8);
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
}

ReplyQuoteBlock::ReplyQuoteBlock(ReplyRef reply, std::function<void()> onDismiss, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), reply_(std::move(reply)), onDismiss_(std::move(onDismiss)), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("reply-quote-block"));
    // Makes Qt repaint on enter and leave; paintEvent reads underMouse() for the tint.
    setAttribute(Qt::WA_Hover);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    name_ = reply_.nickName.value_or(QString());
    preview_ = quoteOneLine(previewFromFragments(reply_.fragments));
    if (preview_.isEmpty()) preview_ = appL10n().chatReplyPreviewEmpty();
    if (onTap_) setCursor(Qt::PointingHandCursor);
    if (onDismiss_) {
        // Owned by the block as its child; close_ must be checked for null elsewhere.
        close_ = new ReplyQuoteCloseButton(this);
        connect(close_, &QAbstractButton::clicked, this, [this] { onDismiss_(); });
    }
    setAccessibleName(name_.isEmpty() ? preview_ : name_ + QStringLiteral(": ") + preview_);
}

void ReplyQuoteBlock::setName(const QString& name)
{
    if (name == name_) return;
    name_ = name;
    // Must match the format built in the constructor.
    setAccessibleName(name_.isEmpty() ? preview_ : name_ + QStringLiteral(": ") + preview_);
    update();
}

QSize ReplyQuoteBlock::sizeHint() const
{
    return {320, kHeight};
}

void ReplyQuoteBlock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = AppPaletteContext::palette(this);
    const bool hovered = onTap_ && underMouse();
    p.setPen(Qt::NoPen);
    p.setBrush(hovered ? palette.tintStrong() : palette.tintSubtle());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setBrush(palette.accent());
    p.drawRoundedRect(QRectF(kQuoteBarLeft, 8, 3, height() - 16), 1.5, 1.5);

    const QFont font = AppTextStyles::bodySmall().font();
    const QFontMetrics fm(font);
    p.setFont(font);
    // Keeps text clear of the button, whose left edge resizeEvent puts at width - button width -
    // 6, a gap of 2 px. Without a button, a width of 320 gives right = 310 and a text width of
    // 292.
    const int right = close_ ? width() - close_->width() - 8 : width() - 10;
    // A very narrow block would otherwise give a negative width.
    const int textWidth = std::max(0, right - kQuoteTextLeft);
    const int lines = name_.isEmpty() ? 1 : 2;
    // Centres the one or two lines as a group.
    int y = (height() - lines * fm.height()) / 2;
    if (!name_.isEmpty()) {
        p.setPen(palette.accent());
        p.drawText(QRect(kQuoteTextLeft, y, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(name_, Qt::ElideRight, textWidth));
        y += fm.height();
    }
    p.setPen(palette.textSecondary());
    p.drawText(QRect(kQuoteTextLeft, y, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(preview_, Qt::ElideRight, textWidth));
}

void ReplyQuoteBlock::resizeEvent(QResizeEvent*)
{
    if (close_) close_->move(width() - close_->width() - 6, (height() - close_->height()) / 2);
}

void ReplyQuoteBlock::mouseReleaseEvent(QMouseEvent* e)
{
    // Releasing outside the block cancels the tap.
    if (onTap_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap_();
}
