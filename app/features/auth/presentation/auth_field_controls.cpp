/*
 * Builds the input pieces of the sign-in forms: an underlined field with an error line, a row of
 * one-time-code cells, a resend button with its countdown, and small factories for styled inputs
 * and labels. The code row keeps its text in one transparent line edit laid over cells it paints
 * itself, so typing and focus are handled by Qt while the look is drawn here. Both custom-painted
 * widgets watch focus events through event filters and repaint from their current state. Colours
 * come from the palette, either looked up from the widget or passed in by the caller.
 */
#include "app/features/auth/presentation/auth_field_controls.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/auth/data/auth_input.h"
#include "app/l10n/app_localizations.h"
#include "platform/widgets/snack_host.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kCellGap = 8;

// One arg() call fills both %1 places, so the text keeps the given colour when the button is
// disabled. HexArgb carries the colour's alpha along.
QString ghostStyle(const QColor& text)
{
    return QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 6px 10px; }"
                          "QPushButton:disabled { color: %1; }")
        .arg(text.name(QColor::HexArgb));
}

} // namespace

AuthUnderlineField::AuthUnderlineField(QWidget* child, QWidget* parent)
    : QWidget(parent), frame_(new QWidget(this)), errorLabel_(new QLabel(this))
{
    setObjectName(QStringLiteral("authUnderlineField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* frameRow = new QVBoxLayout(frame_);
    // The bottom margin leaves 6 px under the child, which is where paintEvent() draws the line.
    frameRow->setContentsMargins(0, 4, 0, 6);
    child->setParent(frame_);
    frameRow->addWidget(child);
    column->addWidget(frame_);
    errorLabel_->setObjectName(QStringLiteral("authFieldError"));
    errorLabel_->setWordWrap(true);
    QFont f = AppTextStyles::bodySmall().font();
    f.setWeight(QFont::Medium);
    errorLabel_->setFont(f);
    errorLabel_->hide();
    column->addWidget(errorLabel_);
    // Focus events go to the widget that gains or loses focus, which may sit deep inside the
    // child, so the filter is set on the whole application. Qt drops it when this object is
    // destroyed.
    qApp->installEventFilter(this);
}

void AuthUnderlineField::setError(const std::optional<QString>& error)
{
    error_ = error;
    errorLabel_->setText(error.value_or(QString()));
    QPalette p = errorLabel_->palette();
    p.setColor(QPalette::WindowText, AppPaletteContext::palette(this).danger());
    errorLabel_->setPalette(p);
    // Visibility follows whether an error is set, not its text: an empty string still shows the
    // label and colours the line, and only nullopt clears both.
    errorLabel_->setVisible(error.has_value());
    update();
}

bool AuthUnderlineField::focused() const
{
    const QWidget* f = QApplication::focusWidget();
    return f && (f == frame_ || frame_->isAncestorOf(f));
}

QColor AuthUnderlineField::lineColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    // An error outranks focus for the colour, while the width still follows focus alone, so an
    // unfocused field in error has a 1 px danger line.
    if (error_) return p.danger();
    return focused() ? p.accent() : p.border();
}

double AuthUnderlineField::lineWidth() const
{
    return focused() ? 1.5 : 1.0;
}

void AuthUnderlineField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double w = lineWidth();
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the true lower edge.
    // With a frame at y 0 and height 40, a 1.5 px line runs from 38.5 to 40.
    const QRectF line(0, frame_->geometry().bottom() + 1 - w, width(), w);
    painter.fillRect(line, lineColor());
}

bool AuthUnderlineField::eventFilter(QObject* watched, QEvent* event)
{
    // An application-wide filter sees objects of every kind, so isWidgetType() must hold before
    // the cast.
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched->isWidgetType() &&
        (watched == frame_ || frame_->isAncestorOf(static_cast<QWidget*>(watched))))
        update();
    // Returning false lets each event go on to its receiver; true would swallow focus changes
    // across the application.
    return false;
}

OtpLineEdit::OtpLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("authOtpField"));
    setInputMethodHints(Qt::ImhDigitsOnly);
    // textEdited fires for the user's edits but not for setText(), so writing the extracted code
    // back does not call this handler again. Text that is already a plain code is left alone,
    // which keeps the cursor where the user put it.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString code = extractOtp(text);
        if (code == text) return;
        setText(code);
        setCursorPosition(static_cast<int>(code.size()));
    });
}

AuthOtpCellRow::AuthOtpCellRow(int cellSize, int length, const QString& semanticLabel, QWidget* parent)
    : QWidget(parent), cellSize_(cellSize), length_(length), field_(new OtpLineEdit(this))
{
    setObjectName(QStringLiteral("authOtpCellRow"));
    setFixedHeight(cellSize);
    field_->setAccessibleName(semanticLabel);
    // Over the cells, drawn by them: the field itself shows nothing.
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: transparent; "
                                         "selection-background-color: transparent; selection-color: transparent; }"));
    field_->setAttribute(Qt::WA_InputMethodEnabled, true);
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Screen readers get the progress as text, such as "3/6" after three of six characters,
        // since the cells are only painted.
        field_->setAccessibleDescription(QStringLiteral("%1/%2").arg(text.size()).arg(length_));
        update();
        emit changed(text);
    });
}

QString AuthOtpCellRow::text() const
{
    return field_->text();
}

void AuthOtpCellRow::clear()
{
    field_->clear();
}

int AuthOtpCellRow::activeCell() const
{
    const int n = static_cast<int>(field_->text().size());
    // The next cell to fill is the active one: with two characters of six it is index 2, the third
    // cell. A full row or a field without focus has none, shown by -1.
    if (!field_->hasFocus() || n >= length_) return -1;
    return n;
}

void AuthOtpCellRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The field covers the whole row, so a click on any cell reaches it and gives it focus.
    field_->setGeometry(rect());
}

bool AuthOtpCellRow::eventFilter(QObject* watched, QEvent* event)
{
    // The highlighted cell depends on the field's focus, which changes without any change of text,
    // so the row repaints here too.
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    if (watched == field_ && event->type() == QEvent::Paint) return true; // the cells are the look
    return QWidget::eventFilter(watched, event);
}

void AuthOtpCellRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    // The gaps are taken off first and the rest is shared out: 328 px with six cells gives (328 -
    // 40) / 6 = 48, so cells start at 0, 56, 112 and so on. The length is the divisor and must be
    // above zero.
    const double cellWidth = (width() - kCellGap * (length_ - 1)) / static_cast<double>(length_);
    const QString text = field_->text();
    const int active = activeCell();
    painter.setFont(AppTextStyles::displayLarge().font());
    for (int i = 0; i < length_; ++i) {
        // Half a pixel is left at the top and bottom because a 1 px pen is centred on the path;
        // without it the outline would be cut at the row's edges.
        const QRectF cell(i * (cellWidth + kCellGap), 0.5, cellWidth, height() - 1.0);
        QPainterPath path;
        path.addRoundedRect(cell, 10, 10);
        painter.fillPath(path, i == active ? p.inputFocusedFill() : p.desktopControlFill());
        if (i == active) {
            painter.setPen(QPen(p.accent(), 1));
            painter.drawPath(path);
        }
        if (i < text.size()) {
            painter.setPen(p.textPrimary());
            painter.drawText(cell, Qt::AlignCenter, text.mid(i, 1));
        }
    }
}

AuthResendButton::AuthResendButton(QWidget* parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("auth.resend"));
    setCursor(Qt::PointingHandCursor);
    setFont(AppTextStyles::bodyMedium().font());
    // The font is set before this call because refresh() measures the text with it to fix the
    // width.
    refresh();
}

void AuthResendButton::setCountdown(int64_t remaining, int64_t cooldownSeconds, bool loading)
{
    remaining_ = remaining;
    cooldownSeconds_ = cooldownSeconds;
    loading_ = loading;
    refresh();
}

int AuthResendButton::measureWidth(int64_t cooldownSeconds) const
{
    const QFontMetrics fm(font());
    const AppLocalizations& l = appL10n();
    // The width is taken from the full cooldown and the plain label, whichever is wider, so the
    // button keeps its size as the number counts down. The 20 added below covers the 10 px side
    // paddings in ghostStyle().
    const int widest = std::max(fm.horizontalAdvance(l.authResendWithCountdown(static_cast<int>(cooldownSeconds))),
                                fm.horizontalAdvance(l.authResendCode()));
    return widest + 20;
}

void AuthResendButton::refresh()
{
    const AppLocalizations& l = appL10n();
    setText(counting() ? l.authResendWithCountdown(static_cast<int>(remaining_)) : l.authResendCode());
    setFixedWidth(measureWidth(cooldownSeconds_));
    // A running request disables the button just as the countdown does, though the text then stays
    // the plain resend label.
    setEnabled(!counting() && !loading_);
    const AppPalette& p = AppPaletteContext::palette(this);
    setStyleSheet(ghostStyle(counting() || loading_ ? p.textTertiary() : p.accent()));
}

void AuthResendCountdown::start(int64_t seconds)
{
    cooldown_.start(seconds);
    // The first tick is sent at once, so the display does not wait a second for its first update.
    onTick_();
    // Any earlier ticker is cancelled before it is replaced, so a restart does not leave two
    // running.
    ticker_.cancel();
    ticker_ = Clock::current().periodic(1'000, [this] {
        // At zero the ticker stops itself, yet onTick_() still runs once more so the display can
        // leave the countdown.
        if (remaining() == 0) ticker_.cancel();
        onTick_();
    });
}

QLineEdit* authInputLine(const QString& objectName, Qt::InputMethodHints hints, const AppPalette& p, QWidget* parent)
{
    auto* input = new QLineEdit(parent);
    input->setObjectName(objectName);
    input->setFont(AppTextStyles::bodyLarge().font());
    input->setInputMethodHints(hints);
    input->setFrame(false);
    input->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }").arg(p.textPrimary().name()));
    return input;
}

QLabel* authCodeSentToLine(const QString& text, const AppPalette& p, QWidget* parent)
{
    auto* line = new QLabel(text, parent);
    line->setObjectName(QStringLiteral("authCodeSentTo"));
    line->setAlignment(Qt::AlignCenter);
    line->setFont(AppTextStyles::bodySmall().font());
    line->setStyleSheet(QStringLiteral("color: %1").arg(p.textSecondary().name()));
    return line;
}

QLabel* authCodeErrorLine(const AppPalette& p, int marginTop, QWidget* parent)
{
    auto* line = new QLabel(parent);
    line->setObjectName(QStringLiteral("authCodeError"));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    QFont font = AppTextStyles::bodySmall().font();
    font.setWeight(QFont::Medium);
    line->setFont(font);
    QString style = QStringLiteral("color: %1").arg(p.danger().name());
    // The margin is part of the label's own style, so it takes up space only while the label is
    // shown.
    if (marginTop > 0) style += QStringLiteral("; margin-top: %1px;").arg(marginTop);
    line->setStyleSheet(style);
    line->hide();
    return line;
}

void showAuthErrorSnack(QWidget* anchor, const QString& text)
{
    // The e-mail sheet can sit over a window that is not a routed page.
    if (!SnackHost::nearest(anchor)) SnackHost::install(anchor->window());
    showAppSnack(anchor, text, AppSnackType::error);
}
