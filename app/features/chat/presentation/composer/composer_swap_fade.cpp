/*
 * Cross-fades from a picture of the old content to a live widget, as an overlay that is shown only
 * during the swap. run places the overlay and starts the tween, tick carries its value to the
 * opacity effect or the painting, and finish removes the effect and drops the pictures.
 */
#include "app/features/chat/presentation/composer/composer_swap_fade.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

ComposerSwapFade::ComposerSwapFade(bool scale, QWidget* parent)
    : QWidget(parent), scale_(scale), tween_([this] { tick(); }, 1.0)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    tween_.setOnDone([this] { finish(); });
    hide();
}

ComposerSwapFade::~ComposerSwapFade() = default;

void ComposerSwapFade::run(const QPixmap& outgoing, const QRect& at, QWidget* incoming)
{
    // Settling the earlier swap first takes the effect off its incoming widget, which would
    // otherwise stay partly transparent.
    if (tween_.running()) finish();
    outgoing_ = outgoing;
    incoming_ = incoming;
    incomingPicture_ = QPixmap();
    if (incoming) {
        if (scale_) {
            // Drawn here, scaled, while the widget itself stays clear.
            incoming->resize(at.size());
            incomingPicture_ = incoming->grab();
        }
        // The widget takes ownership of the effect and may delete it, hence the guarded pointer
        // effect_.
        effect_ = new QGraphicsOpacityEffect(incoming);
        effect_->setOpacity(0.0);
        incoming->setGraphicsEffect(effect_);
    }
    setGeometry(at);
    show();
    raise();
    tween_.set(0.0);
    tween_.animateTo(1.0, kSwapMs, KitCurve::easeOutCubic);
    tick();
}

double ComposerSwapFade::incomingOpacity() const
{
    return effect_ ? effect_->opacity() : 1.0;
}

void ComposerSwapFade::tick()
{
    // With scaling, the real widget stays at opacity 0 until finish, and its grabbed picture is
    // painted in its place.
    if (effect_ && !scale_) effect_->setOpacity(tween_.value());
    update();
}

void ComposerSwapFade::finish()
{
    tween_.set(1.0);
    // Only an effect set by this swap is removed; one installed since then is left alone.
    if (incoming_ && effect_ && incoming_->graphicsEffect() == effect_) incoming_->setGraphicsEffect(nullptr);
    effect_ = nullptr;
    outgoing_ = QPixmap();
    incomingPicture_ = QPixmap();
    hide();
}

void ComposerSwapFade::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double t = tween_.value();
    const auto draw = [&](const QPixmap& picture, double amount) {
        if (picture.isNull() || amount <= 0) return;
        p.save();
        p.setOpacity(amount);
        // Pixels are turned into logical size first. At t = 0.25 with scaling, a picture 40 wide
        // is drawn 30 wide when outgoing and 10 wide when incoming.
        const QSizeF size = QSizeF(picture.size()) / picture.devicePixelRatio();
        const double s = scale_ ? amount : 1.0;
        const QRectF box(QPointF(width() / 2.0 - size.width() * s / 2, height() / 2.0 - size.height() * s / 2), size * s);
        p.drawPixmap(box, picture, QRectF(picture.rect()));
        p.restore();
    };
    draw(outgoing_, 1.0 - t);
    draw(incomingPicture_, t);
}
