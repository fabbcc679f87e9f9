/*
 * Shows the outcome of an action as a coloured circle with a check or a cross, a title and an
 * optional body. The success and failure factories take the badge colours from the context's
 * palette and fix them at construction. The body's colour is set in showEvent instead, when the
 * hero already sits in its window.
 */
#include "app/core/widgets/shared/result_hero.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kHeroCircle = 80;
constexpr int kHeroIcon = 48;

// The filled circle with its glyph.
class ResultHeroBadge : public QWidget {
public:
    ResultHeroBadge(ResultHero::Icon icon, QColor circle, QColor color) : icon_(icon), circle_(circle), color_(color)
    {
        setObjectName(QStringLiteral("resultHeroBadge"));
        setFixedSize(kHeroCircle, kHeroCircle);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(circle_);
        p.drawEllipse(rect());
        // The glyph box is centred: (80 - 48) / 2 = 16, so it spans 16 to 64 on both axes. The
        // check then runs through (25, 41), (36, 51) and (56, 29), and the cross fills the square
        // from 28 to 52.
        const QRectF g(QPointF((kHeroCircle - kHeroIcon) / 2.0, (kHeroCircle - kHeroIcon) / 2.0), QSizeF(kHeroIcon, kHeroIcon));
        p.setPen(QPen(color_, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (icon_ == ResultHero::Icon::check) {
            const QPointF pts[] = {{g.left() + 9, g.top() + 25}, {g.left() + 20, g.top() + 35}, {g.right() - 8, g.top() + 13}};
            p.drawPolyline(pts, 3);
        } else {
            const QRectF x = g.adjusted(12, 12, -12, -12);
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
        }
    }

private:
    ResultHero::Icon icon_;
    QColor circle_;
    QColor color_;
};

QLabel* resultHeroLine(const QString& text, const AppTextStyle& style, int weight)
{
    auto* l = new QLabel(text);
    l->setFont(kitFont(style, weight));
    l->setAlignment(Qt::AlignHCenter);
    l->setWordWrap(true);
    return l;
}
} // namespace

ResultHero::ResultHero(Icon icon, QColor circle, QColor iconColor, const QString& title, const QString& body, QWidget* parent)
    : QWidget(parent), icon_(icon), circle_(circle), iconColor_(iconColor)
{
    setObjectName(QStringLiteral("resultHero"));
    // Maximum makes the size hint the upper limit, so a larger parent layout does not stretch the
    // hero.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ResultHeroBadge(icon, circle, iconColor), 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto* titleLine = resultHeroLine(title, AppTextStyles::titleLarge(), 600);
    titleLine->setObjectName(QStringLiteral("resultHeroTitle"));
    column->addWidget(titleLine);
    if (!body.isEmpty()) {
        column->addSpacing(8);
        auto* bodyLine = resultHeroLine(body, AppTextStyles::bodyMedium(), 400);
        // showEvent finds the body by this name, so both places must change together.
        bodyLine->setObjectName(QStringLiteral("resultHeroBody"));
        column->addWidget(bodyLine);
    }
}

// Runs at every show, so a hero moved to another window picks up that window's colour the next
// time it appears. With an empty body no such label exists and nothing happens.
void ResultHero::showEvent(QShowEvent*)
{
    // The body takes the secondary colour of the window the hero landed in.
    if (auto* body = findChild<QLabel*>(QStringLiteral("resultHeroBody"))) {
        QPalette qp = body->palette();
        qp.setColor(QPalette::WindowText, KitRoles::textSecondary(AppPaletteContext::palette(this)));
        body->setPalette(qp);
    }
}

// The context serves only to look up the palette and does not become the parent. The caller owns
// the returned hero until a layout or parent takes it; the same holds for failure.
ResultHero* ResultHero::success(const QWidget* context, const QString& title, const QString& body)
{
    const AppPalette& pal = AppPaletteContext::palette(context);
    return new ResultHero(Icon::check, KitRoles::successFill(pal), KitRoles::successForeground(pal), title, body);
}

ResultHero* ResultHero::failure(const QWidget* context, const QString& title, const QString& body)
{
    const AppPalette& pal = AppPaletteContext::palette(context);
    return new ResultHero(Icon::cross, KitRoles::dangerTint(pal), KitRoles::danger(pal), title, body);
}
