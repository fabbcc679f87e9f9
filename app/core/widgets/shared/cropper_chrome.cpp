/*
 * Provides the cropper's bottom bar and its corner dots. The bar lays out rotate button, zoom pill
 * and a trailing widget in a row, and its setters only update what is shown: zoom and busy state
 * come from the owner, and a rotate click goes back through the callback. The dots are separate
 * widgets that paint themselves and let the mouse through.
 */
#include "app/core/widgets/shared/cropper_chrome.h"

#include "app/core/image/avatar_image_steps.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace {
// Both the rotate button's size and the width of the empty trailing space; the two must match for
// the pill to sit in the middle.
constexpr int kCropperTrailingSpace = 48;
constexpr int kCropperPillPadding = 4;
}

CropperBottomBar::CropperBottomBar(std::function<void()> onRotate, QWidget* confirm, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cropperBottomBar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    rotate_ = new QToolButton;
    rotate_->setObjectName(QStringLiteral("cropperRotate"));
    rotate_->setToolTip(appL10n().avatarCropperRotate());
    rotate_->setText(QStringLiteral("\u21BB"));
    rotate_->setFixedSize(kCropperTrailingSpace, kCropperTrailingSpace);
    rotate_->setStyleSheet(QStringLiteral("QToolButton { color: white; background: transparent; border: none; font-size: 22px; }"));
    connect(rotate_, &QToolButton::clicked, this, [this, onRotate = std::move(onRotate)] {
        // Ignores clicks while busy, and an empty callback makes the button do nothing.
        if (!busy_ && onRotate) onRotate();
    });
    row->addWidget(rotate_);
    row->addStretch(1);
    pill_ = new QLabel;
    pill_->setObjectName(QStringLiteral("cropperZoom"));
    pill_->setFont(kitFont(AppTextStyles::labelSmall(), 500));
    pill_->setAlignment(Qt::AlignCenter);
    // As tall as its text and padding, fully rounded; the row's taller buttons must not stretch it.
    const int pillHeight = QFontMetrics(pill_->font()).height() + 2 * kCropperPillPadding;
    pill_->setFixedHeight(pillHeight);
    // Half the height rounds the ends fully: a text height of 16 gives 16 + 2 * 4 = 24 and a
    // radius of 12. The vertical padding is already in the fixed height, so the style adds only
    // the horizontal one.
    pill_->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(255,255,255,0.12); border-radius: %1px; padding: 0 12px; }")
                             .arg(pillHeight / 2));
    row->addWidget(pill_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    if (confirm) {
        // The layout reparents the button to this bar, which then owns it.
        row->addWidget(confirm);
    } else {
        auto* space = new QWidget;
        space->setObjectName(QStringLiteral("cropperTrailingSpace"));
        space->setFixedWidth(kCropperTrailingSpace);
        row->addWidget(space);
    }
    // Comes after the pill is built, since setZoom writes its text.
    setZoom(1.0);
}

QString CropperBottomBar::zoomText() const { return appL10n().avatarCropperZoom(avatarCropperZoomPercent(zoom_)); }

void CropperBottomBar::setZoom(double zoom)
{
    zoom_ = zoom;
    pill_->setText(zoomText());
}

void CropperBottomBar::setShowZoom(bool show) { pill_->setVisible(show); }

void CropperBottomBar::setBusy(bool busy)
{
    busy_ = busy;
    rotate_->setEnabled(!busy);
    // An ellipsis stands in for the arrow while busy, and the arrow returns afterwards.
    rotate_->setText(busy ? QStringLiteral("\u2026") : QStringLiteral("\u21BB"));
}

InsetCornerDot::InsetCornerDot(int size, Qt::Corner corner, QWidget* parent) : QWidget(parent), size_(size), corner_(corner)
{
    setFixedSize(size, size);
    // Mouse events go to whatever lies under the dot, so it never blocks a drag.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The dot sits in the corner opposite the handle's own. At size 20 it is 10 wide: TopLeft puts it
// at (10, 10), TopRight at (0, 10), BottomLeft at (10, 0) and BottomRight at (0, 0).
QRectF InsetCornerDot::dotRect() const
{
    const double d = size_ / 2.0;
    const bool right = corner_ == Qt::TopLeftCorner || corner_ == Qt::BottomLeftCorner;
    const bool bottom = corner_ == Qt::TopLeftCorner || corner_ == Qt::TopRightCorner;
    return {right ? size_ - d : 0, bottom ? size_ - d : 0, d, d};
}

void InsetCornerDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(dotRect());
}
