#pragma once
// Soft shadows for a floating card whose own painting is clipped to its box: a sibling under the
// card, as large as the shadows reach, that follows the card's place, visibility and strength
// (a fading card passes its opacity) and lets every click through.
//
//   auto* shadow = new KitShadowLayer(card, kitFloatingShadows(), 16);
//   QObject::connect(fade, &QPropertyAnimation::valueChanged, shadow, [=](const QVariant& v) { shadow->setStrength(v.toDouble()); });

#include "app/core/widgets/shared/ink_surface.h"

#include <QPointer>
#include <QWidget>

class KitShadowLayer : public QWidget {
    Q_OBJECT
public:
    // Lives as long as the card; takes the card's parent (now or once it has one).
    KitShadowLayer(QWidget* card, QList<KitShadow> shadows, double radius);
    // How far the shadows reach beyond the card on each side.
    QMargins reach() const;
    void setStrength(double strength);
    double strength() const { return strength_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<QWidget> card_;
    QList<KitShadow> shadows_;
    double radius_;
    double strength_ = 1.0;
};
