/*
 * Builds the placeholder views and the host that swaps them. EmptyState and ErrorState are stacked
 * from the same helpers: stateColumn() opens with a stretch and each constructor closes with
 * another, which centres the content vertically. SkeletonBox keeps itself pulsing by starting the
 * next half cycle whenever its tween finishes, for as long as it is visible. AsyncValueViewBase
 * holds one view at a time; the template in the header picks the view and showView() wraps it if
 * needed and retires the previous one.
 */
#include "app/core/widgets/shared/status_views.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kStateMargin = 40;

QLabel* stateIcon(const QIcon& icon)
{
    auto* label = new QLabel;
    label->setObjectName("stateIcon");
    label->setAlignment(Qt::AlignCenter);
    // A null icon leaves the label blank, but the fixed height below still reserves its space, so
    // the text sits at the same place with or without an icon.
    if (!icon.isNull()) kitIconLabel(label, icon, KitLook::kStateIcon);
    label->setFixedHeight(KitLook::kStateIcon);
    return label;
}

QLabel* stateText(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName("stateText");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(kitFont(AppTextStyles::bodyMedium()));
    kitTint(label, KitRoles::textSecondary);
    return label;
}

// Adds the leading stretch only; the caller must add the trailing one after its content, or the
// content sinks to the bottom.
QVBoxLayout* stateColumn(QWidget* w)
{
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(kStateMargin, 0, kStateMargin, 0);
    column->setSpacing(0);
    column->addStretch(1);
    return column;
}

} // namespace

EmptyState::EmptyState(QIcon icon, QString title, std::optional<QString> actionLabel, std::function<void()> onAction, QWidget* parent)
    : QWidget(parent)
{
    setObjectName("emptyState");
    setAccessibleName(title);
    QVBoxLayout* column = stateColumn(this);
    column->addWidget(stateIcon(icon));
    column->addSpacing(12);
    column->addWidget(stateText(title));
    // A label without a callback, or the reverse, gives no button, and actionButton() then returns
    // null.
    if (actionLabel && onAction) {
        column->addSpacing(20);
        action_ = AppButton::primary(*actionLabel, std::move(onAction), {.size = AppButtonSize::medium});
        column->addWidget(action_, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

ErrorState::ErrorState(std::function<void()> onRetry, std::optional<QString> message, QIcon icon, QWidget* parent)
    : QWidget(parent)
{
    setObjectName("errorState");
    const AppLocalizations& l10n = appL10n();
    QVBoxLayout* column = stateColumn(this);
    column->addWidget(stateIcon(icon));
    column->addSpacing(12);
    // The default applies only when no message was given; an empty string counts as a message and
    // is shown as it is.
    message_ = stateText(message.value_or(l10n.commonLoadFailed()));
    column->addWidget(message_);
    if (onRetry) {
        column->addSpacing(12);
        retry_ = AppButton::ghost(l10n.commonRetry(), std::move(onRetry));
        column->addWidget(retry_, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

SkeletonBox::SkeletonBox(std::optional<int> width, int height, int borderRadius, QWidget* parent)
    : QWidget(parent), radius_(borderRadius), pulse_([this] { update(); })
{
    setObjectName("skeletonBox");
    // Without a width the box stretches across whatever its layout offers.
    if (width) setFixedWidth(*width);
    else setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
    // Each finished run starts the opposite one, which makes the pulse endless while the box is
    // visible.
    pulse_.setOnDone([this] { pulse(); });
}

void SkeletonBox::pulse()
{
    // Ends the loop for a hidden box; showEvent() starts it again.
    if (!isVisible()) return;
    // Turns back only from the full highlight: at 1.0 the next target is 0.0, while any lower
    // value, such as 0.4 left over from a hide, heads up to 1.0.
    pulse_.animateTo(pulse_.value() >= 1.0 ? 0.0 : 1.0, KitLook::kSkeletonCycleMs);
}

QColor SkeletonBox::currentColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    // 0 gives the muted fill and 1 the highlight. fromRgba() keeps the alpha channel, so
    // translucent palette colours stay translucent.
    return QColor::fromRgba(lerpRgba(KitRoles::mutedFill(p).rgba(), KitRoles::skeletonHighlight(p).rgba(), pulse_.value()));
}

void SkeletonBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(currentColor());
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

void SkeletonBox::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!pulse_.running()) pulse();
}

void SkeletonBox::hideEvent(QHideEvent* event)
{
    // Setting the tween to its own value stops it there, so a hidden box does not keep repainting
    // and later resumes from the same shade.
    pulse_.set(pulse_.value());
    QWidget::hideEvent(event);
}

FileTransferProgressBar::FileTransferProgressBar(std::optional<double> progress, QWidget* parent) : QWidget(parent)
{
    setObjectName("fileTransferProgressBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    bar_ = new KitProgressBar;
    label_ = new QLabel;
    label_->setFont(kitFont(AppTextStyles::labelSmall()));
    kitTint(label_, KitRoles::textSecondary);
    row->addWidget(bar_, 1, Qt::AlignVCenter);
    row->addWidget(label_);
    // Needs both bar_ and label_, so it runs after they are created.
    setProgress(progress);
}

// The fraction is not clamped here: 1.05 reads "105%".
QString FileTransferProgressBar::percentText(std::optional<double> progress)
{
    if (!progress) return {};
    // Halves round away from zero.
    return QString::number(static_cast<long long>(std::round(*progress * 100))) + "%";
}

void FileTransferProgressBar::setProgress(std::optional<double> progress)
{
    bar_->setFraction(progress);
    label_->setText(percentText(progress));
}

AsyncValueViewBase::AsyncValueViewBase(bool fillViewport, int topInset, QWidget* parent)
    : QWidget(parent), fillViewport_(fillViewport), topInset_(topInset)
{
    setObjectName("asyncValueView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Expects a newly made widget, which the layout then owns. When w is wrapped, current() returns
// the scroll area and not w.
void AsyncValueViewBase::showView(QWidget* w, Shown shown)
{
    QWidget* shownWidget = w;
    if (fillViewport_ && shown != Shown::data) {
        // Always scrollable, so a pull-to-refresh around it still works.
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, topInset_, 0, 0);
        const QScreen* screen = QGuiApplication::primaryScreen();
        // The view gets 60% of the usable screen height, which gives its stretches room to centre
        // in; with no screen the height is 800 * 0.6 = 480.
        w->setFixedHeight(static_cast<int>((screen ? screen->availableGeometry().height() : 800) * 0.6));
        column->addWidget(w);
        scroll->setWidget(holder);
        shownWidget = scroll;
    }
    if (current_) {
        layout()->removeWidget(current_);
        current_->hide();
        // Deferred because the call may come from within the old view, for instance from its retry
        // button. If current_ is a scroll area, its holder and the wrapped view go with it.
        current_->deleteLater();
    }
    current_ = shownWidget;
    shown_ = shown;
    layout()->addWidget(current_);
}
