/*
 * Paints a card's shadows in a separate sibling widget placed beneath it. An event filter on the
 * card leads to one routine that matches parent, geometry, visibility and stacking, while painting
 * uses the same margins to find the card's box inside the larger layer.
 */
#include "app/core/widgets/shared/kit_shadow_layer.h"

#include "app/core/widgets/shared/kit_look.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

KitShadowLayer::KitShadowLayer(QWidget* card, QList<KitShadow> shadows, double radius)
    : QWidget(card->parentWidget()), card_(card), shadows_(std::move(shadows)), radius_(radius)
{
    setObjectName(QStringLiteral("kitShadowLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    card->installEventFilter(this);
    // The layer is the card's sibling, not its child, so it would otherwise outlive the card under
    // a shared parent.
    connect(card, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

QMargins KitShadowLayer::reach() const
{
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const KitShadow& s : shadows_) {
        // With blur 24 and offset (0, 8) the growth is 12, giving left 12, top 4, right 12 and
        // bottom 20. Starting from zero keeps a margin from going negative.
        const int grow = static_cast<int>(std::ceil(s.blur / 2));
        left = std::max(left, grow - static_cast<int>(std::floor(s.offset.x())));
        right = std::max(right, grow + static_cast<int>(std::ceil(s.offset.x())));
        top = std::max(top, grow - static_cast<int>(std::floor(s.offset.y())));
        bottom = std::max(bottom, grow + static_cast<int>(std::ceil(s.offset.y())));
    }
    return {left, top, right, bottom};
}

void KitShadowLayer::setStrength(double strength)
{
    strength_ = std::clamp(strength, 0.0, 1.0);
    update();
}

bool KitShadowLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == card_) {
        switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange: follow(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KitShadowLayer::follow()
{
    if (!card_) return;
    // Comes first because stackUnder() needs a shared parent and setParent() hides the widget;
    // setVisible() below shows it again.
    if (parentWidget() != card_->parentWidget()) setParent(card_->parentWidget());
    if (!parentWidget()) return;
    setGeometry(card_->geometry().marginsAdded(reach()));
    setVisible(card_->isVisible());
    stackUnder(card_);
}

void KitShadowLayer::paintEvent(QPaintEvent*)
{
    if (!card_ || strength_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(strength_);
    const QMargins m = reach();
    // The layer begins one margin up and left of the card, so the card's box starts at those
    // margins here.
    const QRectF box(m.left(), m.top(), card_->width(), card_->height());
    for (const KitShadow& s : shadows_) kitPaintShadow(painter, box, radius_, s.color, s.offset, s.blur);
}
