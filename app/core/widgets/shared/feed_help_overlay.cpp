/*
 * Shows the given content in a scrolling panel on a modal route. A transparent layer asks for the
 * route's whole area, places the panel in it on every resize, and turns a click beside the panel
 * into a dismiss request to the enclosing route. One entry point returns the route at once; the
 * other opens it the same way and waits for its result.
 */
#include "app/core/widgets/shared/feed_help_overlay.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "platform/widgets/modal_route.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kHelpPanelWidth = 340;
constexpr int kHelpPanelTop = 72;
constexpr int kHelpPanelRight = 24;
constexpr int kHelpPanelBottom = 24;
constexpr int kHelpPanelRadius = 16;

class FeedHelpPanel : public QWidget {
public:
    explicit FeedHelpPanel(QWidget* content)
    {
        setObjectName(QStringLiteral("feedHelpPanel"));
        auto* column = new QVBoxLayout(this);
        // One pixel on each side keeps the scroll area off the painted border.
        column->setContentsMargins(1, 1, 1, 1);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Without a selector the rule also reaches the child widgets, so the panel's painted
        // surface shows through them.
        scroll->setStyleSheet(QStringLiteral("background: transparent"));
        auto* padded = new QWidget;
        auto* pad = new QVBoxLayout(padded);
        pad->setContentsMargins(24, 24, 24, 24);
        pad->addWidget(content);
        scroll->setWidget(padded);
        column->addWidget(scroll);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = AppPaletteContext::palette(this);
        p.setPen(QPen(KitRoles::border(pal), 1));
        p.setBrush(KitRoles::surface(pal));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kHelpPanelRadius, kHelpPanelRadius);
    }
};

// Fills the route; holds the panel at the top right and closes the route on a tap beside it.
class FeedHelpLayer : public QWidget {
public:
    explicit FeedHelpLayer(QWidget* content) : panel_(new FeedHelpPanel(content))
    {
        panel_->setParent(this);
        setObjectName(QStringLiteral("feedHelpLayer"));
    }
    // An unlimited hint asks for all the space there is; clicks beside the panel are noticed only
    // where this layer extends.
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int maxHeight = std::max(0, height() - kHelpPanelTop - kHelpPanelBottom);
        const int wanted = panel_->sizeHint().height();
        // The height is at least 120, but the space available wins. In a 1000 x 700 window the
        // panel sits at x = 636 and may be 604 high; at a window height of 200 the limit is 104,
        // below the minimum.
        panel_->setGeometry(width() - kHelpPanelRight - kHelpPanelWidth, kHelpPanelTop, kHelpPanelWidth,
                            std::min(std::max(wanted, 120), maxHeight));
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (panel_->geometry().contains(e->position().toPoint())) return;
        // The layer holds no pointer to its route, so it searches its ancestors and dismisses the
        // nearest one.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* route = qobject_cast<ModalRoute*>(w)) {
                route->requestDismiss();
                return;
            }
    }
    // Accepting the press makes this layer the receiver of the matching release; an ignored press
    // would go on to the parent, and the release with it.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }

private:
    FeedHelpPanel* panel_;
};
} // namespace

ModalRoute* openFeedHelpOverlay(QWidget* context, QWidget* helpContent)
{
    const AppPalette& pal = AppPaletteContext::palette(context);
    return ModalRoute::open(context, new FeedHelpLayer(helpContent), {.barrier = KitRoles::dialogBarrier(pal), .grabFocus = false});
}

Task<void> showFeedHelpOverlay(QWidget* context, QWidget* helpContent)
{
    co_await openFeedHelpOverlay(context, helpContent)->result();
}
