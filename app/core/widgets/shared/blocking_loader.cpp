/*
 * Shows and removes a modal progress card that the user cannot dismiss. showBlockingLoader builds
 * the card, opens it as a modal route over the context's window and marks that route with a
 * dynamic property. hideBlockingLoader keeps no pointer to it: it searches the window's routes for
 * the mark, so another widget of the same window can end the loader too. While the card is up, its
 * label follows the caller's message through a signal.
 */
#include "app/core/widgets/shared/blocking_loader.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_look.h"
#include "platform/widgets/modal_route.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr const char* kLoaderRoute = "halvornBlockingLoader";
// Free room on each side of the card: a widget cannot paint outside its own rect, so without it
// the shadow would be cut off at the card's edge.
constexpr int kShadowRoom = 32;

class LoaderCard : public QWidget {
public:
    // The context serves only to look up the palette; it does not become the card's parent.
    LoaderCard(QWidget* context, LoaderMessage* message)
    {
        setObjectName("blockingLoaderCard");
        auto* column = new QVBoxLayout(this);
        const int pad = KitLook::kLoaderPadding;
        column->setContentsMargins(kShadowRoom + pad, kShadowRoom + pad, kShadowRoom + pad, kShadowRoom + pad);
        column->setSpacing(KitLook::kLoaderGap);
        column->addWidget(new AppLoadingView(KitLook::kLoaderSpinner), 0, Qt::AlignHCenter);
        if (message) {
            auto* line = new QLabel(message->value());
            line->setObjectName("blockingLoaderMessage");
            line->setAlignment(Qt::AlignCenter);
            line->setFont(kitFont(AppTextStyles::bodySmall()));
            QPalette pal = line->palette();
            pal.setColor(QPalette::WindowText, KitRoles::textSecondary(AppPaletteContext::palette(context)));
            line->setPalette(pal);
            column->addWidget(line);
            QPointer<QLabel> guard(line);
            // With the label as receiver the connection ends when the label dies, and it also ends
            // when the message is destroyed, which leaves the last text standing.
            QObject::connect(message, &LoaderMessage::changed, line, [guard, message] {
                if (guard) guard->setText(message->value());
            });
        }
        surface_ = KitRoles::surface(AppPaletteContext::palette(context));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
        const double r = KitLook::kLoaderRadius;
        kitPaintShadow(painter, card, r, KitLook::kLoaderShadowNear, {0, -2}, 8);
        kitPaintShadow(painter, card, r, KitLook::kLoaderShadowFar, {0, -8}, 32);
        painter.setPen(Qt::NoPen);
        painter.setBrush(surface_);
        painter.drawRoundedRect(card, r, r);
    }

private:
    QColor surface_;
};

} // namespace

void showBlockingLoader(QWidget* context, LoaderMessage* message)
{
    const AppPalette& p = AppPaletteContext::palette(context);
    ModalRoute* route = ModalRoute::open(context, new LoaderCard(context, message),
                                         {.barrier = KitRoles::dialogBarrier(p), .barrierDismissible = false});
    // This mark is what hideBlockingLoader looks for; a route without it reads as false there and
    // is passed over.
    route->setProperty(kLoaderRoute, true);
    // Neither Esc nor a back request closes the loader: only its caller does.
    route->setPopGuard([] { return false; });
}

void hideBlockingLoader(QWidget* context)
{
    const QList<ModalRoute*> routes = ModalRoute::routesOf(context ? context->window() : nullptr);
    // Searches from the back of the list and stops at the first marked route, so with two loaders
    // open one call closes one of them.
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        if ((*it)->property(kLoaderRoute).toBool()) {
            (*it)->close();
            return;
        }
    }
}
