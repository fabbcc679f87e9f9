/*
 * Turns a message and a type into a coloured bar and hands it to the nearest snack host with a
 * display time. The type picks both the colours, fixed when the bar is built, and the default
 * time. Measuring and painting share one text rectangle, so the height reported to the layout
 * matches the space the text is drawn in.
 */
#include "app/core/widgets/shared/app_snack.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "platform/widgets/snack_host.h"

#include <QPainter>
#include <QTextLayout>

namespace {

QFont snackFont()
{
    return kitFont(AppTextStyles::bodySmall(), 500);
}

int snackLineHeight()
{
    return qRound(snackFont().pixelSize() * KitLook::kSnackLineHeight);
}

} // namespace

QString kitEnumName(AppSnackType type)
{
    switch (type) {
    case AppSnackType::success: return QStringLiteral("AppSnackType.success");
    case AppSnackType::error: return QStringLiteral("AppSnackType.error");
    case AppSnackType::info: return QStringLiteral("AppSnackType.info");
    case AppSnackType::warning: break;
    }
    return QStringLiteral("AppSnackType.warning");
}

int appSnackDefaultDurationMs(AppSnackType type)
{
    switch (type) {
    case AppSnackType::success: return KitLook::kSnackSuccessMs;
    case AppSnackType::error: return KitLook::kSnackErrorMs;
    case AppSnackType::info: return KitLook::kSnackInfoMs;
    case AppSnackType::warning: break;
    }
    return KitLook::kSnackWarningMs;
}

void showAppSnack(const QWidget* context, const QString& message, AppSnackType type, std::optional<int> durationMs)
{
    SnackHost* host = SnackHost::nearest(context);
    if (!host) return;
    // The bar gets no parent here; to the bar itself the context only supplies the palette. A
    // given duration, even 0, is passed on as it is; a missing one takes the type's default.
    host->show(new AppSnackBar(context, message, type), durationMs.value_or(appSnackDefaultDurationMs(type)));
}

AppSnackBar::AppSnackBar(const QWidget* context, QString message, AppSnackType type, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), type_(type)
{
    setObjectName("appSnackBar");
    const AppPalette& p = AppPaletteContext::palette(context);
    switch (type) {
    case AppSnackType::success:
        background_ = QColor::fromRgba(KitLook::kSnackSuccess);
        foreground_ = KitRoles::onAccent(p);
        break;
    case AppSnackType::error:
        background_ = QColor::fromRgba(KitLook::kSnackError);
        foreground_ = KitRoles::onAccent(p);
        break;
    case AppSnackType::info:
        background_ = KitRoles::infoBarBackground(p);
        foreground_ = KitRoles::infoBarText(p);
        break;
    case AppSnackType::warning:
        background_ = QColor::fromRgba(KitLook::kSnackWarning);
        foreground_ = KitRoles::onAccent(p);
        break;
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRect AppSnackBar::textRect(int width) const
{
    const QFontMetrics fm(snackFont());
    // Keeps the wrapping width positive when the bar is narrower than its paddings.
    const int room = std::max(1, width - 2 * KitLook::kSnackPaddingH);
    const QRect bounds = fm.boundingRect(QRect(0, 0, room, 10'000), Qt::TextWordWrap, message_);
    // Rounds the measured height up to whole lines, each of which then gets the kit's line height:
    // with a font height of 15, 31 pixels count as (31 + 14) / 15 = 3 lines. At least one line is
    // kept.
    const int lines = std::max(1, (bounds.height() + fm.height() - 1) / fm.height());
    return {KitLook::kSnackPaddingH, KitLook::kSnackPaddingV, room, lines * snackLineHeight()};
}

int AppSnackBar::heightForWidth(int width) const
{
    return textRect(width).height() + 2 * KitLook::kSnackPaddingV;
}

QSize AppSnackBar::sizeHint() const
{
    // A bar narrower than 320 is measured at 320, so a small early width cannot wrap the text into
    // a tall hint.
    const int w = std::max(width(), 320);
    return {w, heightForWidth(w)};
}

void AppSnackBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.setFont(snackFont());
    painter.setPen(foreground_);
    painter.drawText(textRect(width()), Qt::TextWordWrap | Qt::AlignVCenter | Qt::AlignLeft, message_);
}
