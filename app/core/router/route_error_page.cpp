/*
 * Builds the page for a location that cannot be shown: a painted icon above a title and a button
 * that sends the router to /chat. The texts are set by retranslate, once at the end of
 * construction and again on each language change, so the constructor itself holds no wording.
 */
#include "app/core/router/route_error_page.h"

#include "app/core/router/app_router.h"
#include "app/core/theme/app_theme.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The outlined compass with a slash across it, in the secondary icon colour.
class CrossedCompass : public QWidget {
public:
    explicit CrossedCompass(QWidget* parent) : QWidget(parent) { setFixedSize(64, 64); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::PlaceholderText);
        p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // With the fixed 64 by 64 size the ring spans 8 to 56 and its centre is (32, 32); the
        // needle's first tip lands on (41, 23), and the slash runs from (6, 6) to (58, 58), past
        // the ring at both ends.
        const QRectF ring = QRectF(rect()).adjusted(8, 8, -8, -8);
        p.drawEllipse(ring);
        const QPointF c = ring.center();
        QPainterPath needle;
        needle.moveTo(c + QPointF(9, -9));
        needle.lineTo(c + QPointF(3, 3));
        needle.lineTo(c + QPointF(-9, 9));
        needle.lineTo(c + QPointF(-3, -3));
        needle.closeSubpath();
        p.drawPath(needle);
        p.drawLine(QPointF(6, 6), QPointF(width() - 6, height() - 6));
    }
};

} // namespace

RouteErrorPage::RouteErrorPage(AppRouter& router, QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), backHome_(new QPushButton(this))
{
    setObjectName(QStringLiteral("routeErrorPage"));
    title_->setObjectName(QStringLiteral("routeErrorTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(AppTextStyles::titleMedium().font());
    backHome_->setObjectName(QStringLiteral("routeErrorBackHome"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(new CrossedCompass(this), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(title_);
    layout->addSpacing(16);
    layout->addWidget(backHome_, 0, Qt::AlignHCenter);
    layout->addStretch();
    // The router is held by reference, so it must outlive the page; passing this as context ends
    // the connection together with the page.
    connect(backHome_, &QPushButton::clicked, this, [&router] { router.go(QStringLiteral("/chat")); });
    retranslate();
}

void RouteErrorPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void RouteErrorPage::retranslate()
{
    const AppLocalizations& l10n = appL10n();
    title_->setText(l10n.routerPageNotFound());
    backHome_->setText(l10n.routerBackHome());
}
