#pragma once
// The bar's 150 ms swaps on the application clock: the outgoing content, taken as a picture,
// fades out over the incoming widget, which fades in through an opacity effect; with scaling
// (the trailing button) both also grow and shrink about their centre.
//
//   swap->run(oldWidget->grab(), oldWidget->geometry(), newWidget);

#include "app/core/widgets/shared/kit_motion.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;

class ComposerSwapFade : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSwapMs = 150;

    ComposerSwapFade(bool scale, QWidget* parent);
    ~ComposerSwapFade() override;

    // Starts a swap at `at` (in the parent's coordinates); a swap still running ends first.
    void run(const QPixmap& outgoing, const QRect& at, QWidget* incoming);
    // 0 at the start of a swap, 1 once settled (eased).
    double progress() const { return tween_.value(); }
    bool running() const { return tween_.running(); }
    // The incoming widget's opacity now (1 when no swap runs).
    double incomingOpacity() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void tick();
    void finish();

    bool scale_;
    QPixmap outgoing_;
    QPixmap incomingPicture_;
    QPointer<QWidget> incoming_;
    QPointer<QGraphicsOpacityEffect> effect_;
    KitTween tween_;
};
