/*
 * Shows the settings as a rounded modal card, sidebar on the left and detail pane on the right,
 * both driven by one SettingsWindowModel. A model change calls changed(), which rebuilds the
 * sidebar and syncs the pane. showDesktopSettingsWindow() creates the window, opens it in a
 * ModalRoute and hands that route back through setRoute(), for the close button and logout to
 * leave by. The logout and create-agent flows are coroutines that can outlast the window, so they
 * keep a QPointer to it and their own scope pointer.
 */
#include "app/features/settings/presentation/desktop_settings_window.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/settings/logic/settings_lists.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"
#include "platform/widgets/snack_host.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

DesktopSettingsWindow::DesktopSettingsWindow(ProviderContainer& scope, SettingsPages pages, SettingsOpening opening, QWidget* parent)
    : QWidget(parent), scope_(scope), pages_(std::move(pages)),
      model_(std::make_unique<SettingsWindowModel>(scope, settingsWindowLists(scope), opening))
{
    setObjectName(QStringLiteral("desktopSettingsWindow"));
    // Read as the door that opened it, as the avatar menu names it.
    setAccessibleName(model_->door() == SettingsDoor::agents ? appL10n().settingsDoorAgents() : appL10n().settingsDoorGeneral());
    // paintEvent() draws the whole background, so no style sheet background is wanted here.
    setAttribute(Qt::WA_StyledBackground, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QPointer<DesktopSettingsWindow> self(this);
    sidebar_ = new SettingsSidebar(scope_, *model_,
                                   {.confirmLogout = [self] { if (self) fireAndForget("settings.logout", self->confirmLogout()); },
                                    .openCreateAgent = [self] { if (self) fireAndForget("settings.createAgent", self->openCreateAgent()); }});
    row->addWidget(sidebar_);
    row->addSpacing(1); // the divider, painted
    pane_ = new SettingsDetailPane(scope_, *model_, pages_, this,
                                   [self] { if (self) fireAndForget("settings.createAgent", self->openCreateAgent()); });
    row->addWidget(pane_, 1);
    // The close button is in no layout: it floats over the sidebar's corner and has to be raised
    // above its siblings.
    close_ = new ModalCloseButton(this);
    close_->move(kCloseInset, kCloseInset);
    close_->raise();
    connect(close_, &QAbstractButton::clicked, this, [this] { if (route_) route_->requestDismiss(); });
    // Hooked up only once sidebar_ and pane_ exist, as changed() dereferences both.
    model_->setOnChanged([this] { changed(); });
    // The pages' notices show along the window's bottom edge.
    SnackHost::install(this);
}

DesktopSettingsWindow::~DesktopSettingsWindow()
{
    // The callback captures this, so it is dropped before the members go and no late model change
    // can reach changed().
    model_->setOnChanged({});
}

void DesktopSettingsWindow::setRoute(ModalRoute* route)
{
    route_ = route;
}

ModalRoute* DesktopSettingsWindow::route() const
{
    return route_.data();
}

void DesktopSettingsWindow::changed()
{
    sidebar_->rebuild();
    pane_->sync();
}

// The edge margin wins over the minimum size: a window narrower than kMinWidth + 2 * kEdge gets
// its own width less 2 * kEdge, and one narrower than 2 * kEdge gets 0 instead of a negative
// width. Height works the same way.
QSize DesktopSettingsWindow::sizeFor(QSize window)
{
    const int w = std::min(std::clamp(window.width(), kMinWidth, kMaxWidth), window.width() - 2 * kEdge);
    const int h = std::min(std::clamp(window.height(), kMinHeight, kMaxHeight), window.height() - 2 * kEdge);
    return {std::max(0, w), std::max(0, h)};
}

QSize DesktopSettingsWindow::sizeHint() const
{
    const QWidget* host = parentWidget() ? parentWidget() : window();
    return sizeFor(host ? host->size() : QSize(kMaxWidth + 2 * kEdge, kMaxHeight + 2 * kEdge));
}

void DesktopSettingsWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // The mask clips the child widgets to the rounded corners, which painting a rounded card would
    // not do; it depends on the size, so each resize sets it anew.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    close_->raise();
}

void DesktopSettingsWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(card, palette.desktopPanel());
    p.save();
    // Without the clip the square sidebar strip would cover the card's rounded left corners.
    p.setClipPath(card);
    p.fillRect(QRect(0, 0, SettingsSidebar::kWidth, height()), palette.desktopSidebar());
    p.fillRect(QRect(SettingsSidebar::kWidth, 0, 1, height()), KitRoles::divider(palette));
    p.restore();
}

DesktopSettingsWindow* DesktopSettingsWindow::openIn(const QWidget* window)
{
    for (ModalRoute* route : ModalRoute::routesOf(window)) {
        if (auto* w = qobject_cast<DesktopSettingsWindow*>(route->content())) return w;
    }
    return nullptr;
}

Task<void> DesktopSettingsWindow::confirmLogout()
{
    const AppLocalizations& l = appL10n();
    QPointer<DesktopSettingsWindow> self(this);
    ProviderContainer* scope = &scope_;
    AppConfirmOptions options;
    options.destructive = true;
    Task<bool> asked = showAppConfirmDialog(this, l.settingsLogoutDialogTitle(), l.settingsLogoutDialogContent(),
                                            l.settingsLogoutConfirm(), options);
    const bool confirmed = co_await std::move(asked);
    // If the window went away while the dialog was up, no logout follows even on a yes.
    if (!confirmed || !self) co_return;
    if (self->route_) self->route_->close();
    // Closing the route may take the window with it, so from here on only the local scope pointer
    // is used, no members.
    Task<void> out = scope->read(authProvider.notifier)->logout();
    co_await std::move(out);
}

Task<void> DesktopSettingsWindow::openCreateAgent()
{
    if (!pages_.createAgent) co_return;
    QPointer<DesktopSettingsWindow> self(this);
    ProviderContainer* scope = &scope_;
    PushAsModalOptions options;
    Task<QVariant> opened = pushAsModal(this, pages_.createAgent(scope_), std::move(options));
    // The modal's result is ignored: the agent list is reloaded however it closed, provided the
    // window still exists.
    co_await std::move(opened);
    if (!self) co_return;
    Task<void> reload = scope->read(myAgentsProvider.notifier)->load();
    co_await std::move(reload);
}

Task<void> showDesktopSettingsWindow(QWidget* context, ProviderContainer& scope, SettingsPages pages,
                                     std::optional<SettingsDoor> door, std::optional<SettingsSection> section)
{
    if (!context) co_return;
    auto* window = new DesktopSettingsWindow(scope, std::move(pages), resolveSettingsOpening(door, section));
    ModalRoute* route = ModalRoute::open(context, window, {.barrier = KitRoles::modalBarrier(AppPaletteContext::palette(context))});
    // open() needs the window first, so the route can only be handed over afterwards; until then
    // the close button has nothing to dismiss.
    window->setRoute(route);
    Task<QVariant> closed = route->result();
    co_await std::move(closed);
}
