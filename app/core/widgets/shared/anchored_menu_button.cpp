/*
 * Opens a context menu below a round icon button, and builds on that an add button with two fixed
 * entries. A click asks the options for fresh entries and shows them. In the add button, tapping
 * an entry calls its opener, and the page that returns is shown as a modal under the entry's
 * label.
 */
#include "app/core/widgets/shared/anchored_menu_button.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QPainter>
#include <QVBoxLayout>

AnchoredMenuButton::AnchoredMenuButton(Options options, QWidget* parent) : QAbstractButton(parent), options_(std::move(options))
{
    setToolTip(options_.tooltip);
    setAccessibleName(options_.tooltip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Twice the splash radius: 18 gives a 36 px square, so the hover circle fills the button
    // exactly.
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, &AnchoredMenuButton::openMenu);
}

void AnchoredMenuButton::openMenu()
{
    // Without an entries function a click does nothing.
    if (!options_.entries) return;
    fireAndForget("kit.anchoredMenu", showDesktopContextMenu(this, mapToGlobal(QPointF(0, height())), options_.entries(),
                                                              {.alignLeft = true}));
}

void AnchoredMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    if (underMouse() || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? KitRoles::inkOverlay(p) : KitRoles::rowHighlight(p));
        painter.drawEllipse(QRectF(rect()));
    }
    const int s = options_.iconSize;
    // Centres the icon: 22 px in a 36 px button leaves 7 px on each side.
    const QRectF box((width() - s) / 2.0, (height() - s) / 2.0, s, s);
    if (!options_.icon.isNull()) {
        painter.drawPixmap(box.toRect(), options_.icon.pixmap(s));
        return;
    }
    // The plus glyph.
    painter.setPen(QPen(KitRoles::textPrimary(p), 2, Qt::SolidLine, Qt::RoundCap));
    // Each arm stops a fifth short of the box at both ends: at 22 px that trims 4.4 px twice and
    // leaves 13.2 px, plus the round caps.
    painter.drawLine(QPointF(box.center().x(), box.top() + s * 0.2), QPointF(box.center().x(), box.bottom() - s * 0.2));
    painter.drawLine(QPointF(box.left() + s * 0.2, box.center().y()), QPointF(box.right() - s * 0.2, box.center().y()));
}

PlusActionsMenu::PlusActionsMenu(PlusActionsOpeners openers, QWidget* parent) : QWidget(parent), openers_(std::move(openers))
{
    setObjectName("plusActionsMenu");
    setFixedSize(36, 36);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    button_ = new AnchoredMenuButton({.iconSize = 22, .splashRadius = 18, .tooltip = appL10n().plusMenuMore(),
                                      .density = ContextMenuDensity::compact, .entries = [this] { return entries(); }},
                                     this);
    box->addWidget(button_, 0, Qt::AlignCenter);
    // Where creating a group is all it offers, the button is read as that action.
    if (openers_.createGroupPage && !openers_.addFriendPage) button_->setAccessibleName(appL10n().plusMenuCreateGroup());
}

// Both entries are listed whichever openers are set. The tap handlers call their opener unchecked,
// so the enabled flag is what keeps an empty function from being called.
QList<ContextMenuItem> PlusActionsMenu::entries()
{
    const AppLocalizations& l10n = appL10n();
    const QString group = l10n.plusMenuCreateGroup();
    const QString friendLabel = l10n.plusMenuAddFriend();
    return {
        {.label = group,
         .onTap = [this, group] { open(openers_.createGroupPage(), group); },
         .enabled = bool(openers_.createGroupPage)},
        {.label = friendLabel,
         .onTap = [this, friendLabel] { open(openers_.addFriendPage(), friendLabel); },
         .enabled = bool(openers_.addFriendPage)},
    };
}

void PlusActionsMenu::open(QWidget* page, const QString& title)
{
    // An opener may return null; then no modal opens.
    if (!page) return;
    // The wrapper drops the modal's result to make a Task<void>. The task comes in as a parameter,
    // which lives in the coroutine's frame; a capture would die with the temporary lambda while
    // the modal is still open.
    fireAndForget("kit.plusMenu", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(this, page, {.title = title})));
}
