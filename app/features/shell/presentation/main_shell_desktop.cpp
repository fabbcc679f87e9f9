/*
 * Assembles the desktop shell for one location: the rail, a divider, and either a list and detail
 * pane or the routed page alone. Rail clicks go out through callbacks that switch the tab and then
 * reload its data. In the other direction, provider listeners call syncRail, which gathers the
 * rail's inputs afresh and passes them on if they changed. The shell also owns the avatar menu's
 * lifetime and a strip laid over the top edge.
 */
#include "app/features/shell/presentation/main_shell_desktop.h"

#include "app/core/router/app_router.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/router/desktop_refresh.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/shell/logic/shell_actions.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/features/shell/presentation/list_panes.h"
#include "app/core/providers/tab_double_tap_provider.h"
#include "app/features/shell/presentation/side_rail.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>

namespace {

// Closes the route that holds an open avatar menu; its chosen entry, if any, does not run.
void closeShellAvatarMenu(QWidget* menu)
{
    // The route is the menu's parent widget. A null menu, another kind of parent or a route
    // already closed makes this do nothing.
    if (auto* route = menu ? qobject_cast<ModalRoute*>(menu->parentWidget()) : nullptr; route && !route->isClosed())
        route->close();
}

} // namespace

// Matches by prefix, so a tab at "/chat" is also selected for "/chat/42". The first match in rail
// order wins, and -1 means that no tab fits.
int railSelectedIndex(const QString& location)
{
    const std::vector<RailTab>& tabs = railTabs();
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i)
        if (location.startsWith(tabs[static_cast<size_t>(i)].path)) return i;
    return -1;
}

MainShellDesktop::MainShellDesktop(ProviderContainer& scope, AppRouter& router, QWidget* routed, const QString& location,
                                   ShellHosted hosted, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), location_(location), hosted_(std::move(hosted))
{
    setObjectName(QStringLiteral("main-shell"));
    ProviderContainer* s = &scope_;
    AppRouter* r = &router_;
    RailCallbacks callbacks;
    callbacks.onTab = [s, r](int index) {
        // The index is not range-checked and must come from railTabs(). The path is copied out
        // once, so the tap record, the switch and the reload agree on it.
        const QString path = railTabs()[static_cast<size_t>(index)].path;
        s->read(tabDoubleTapProvider.notifier)->tapped(path);
        switchPrimaryTabByPath(*r, path);
        refreshTab(*s, path);
    };
    callbacks.onZandel = [s, r] {
        switchPrimaryTabByPath(*r, QStringLiteral("/zandel"));
        refreshTab(*s, QStringLiteral("/zandel"));
    };
    callbacks.onLocalAgents = [s, r] {
        switchPrimaryTabByPath(*r, QStringLiteral("/local-agents"));
        refreshTab(*s, QStringLiteral("/local-agents"));
    };
    callbacks.onAvatar = [this](QPoint at) { openAvatarMenu(at); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rail_ = new SideRail(scope_, std::move(callbacks), this);
    row->addWidget(rail_);
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("shell-divider"));
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("QFrame { background: %1; }").arg(AppPaletteContext::palette(this).divider().name(QColor::HexArgb)));
    row->addWidget(divider);

    // Supplies the starting width; later changes arrive through the listener below.
    const double width = scope_.read(desktopChatListWidthProvider);
    const bool chatLayout = location.startsWith(QStringLiteral("/chat"));
    if (chatLayout || location.startsWith(QStringLiteral("/contacts"))) {
        const QString title = chatLayout ? appL10n().chatDefaultSessionName() : appL10n().contactsSectionHeader();
        auto* column = new ListColumn(title, routed, nullptr, this);
        QWidget* detail = nullptr;
        // The host may supply the conversation view; without one, a placeholder fills the detail
        // side.
        if (chatLayout) detail = hosted_.chatDetail ? hosted_.chatDetail(this) : makeShellPlaceholder(appL10n().chatDetailEmptyPlaceholder(), this);
        else detail = new ContactDetailPane(scope_, router_, this);
        pane_ = new ResizableListPane(scope_, width, column, detail, this);
        row->addWidget(pane_, 1);
        // Closes the loop of a drag: the handle writes the provider, and the stored width comes
        // back here to move the pane.
        subs_.push_back(scope_.listen(desktopChatListWidthProvider, [this](const double& w) { pane_->setListWidth(w); }));
    } else if (routed) {
        routed->setParent(this);
        row->addWidget(routed, 1);
    }
    if (chatLayout && pane_) {
        // Meta+F, only while focus is inside the row.
        auto* focusSearch = new QShortcut(QKeySequence(Qt::META | Qt::Key_F), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(focusSearch, &QShortcut::activated, this, [s] {
            // The provider's field may have been destroyed or never set; the QPointer then yields
            // null, the cast fails and the shortcut does nothing.
            QPointer<QObject> field = s->read(chatSearchFocusProvider);
            if (auto* w = qobject_cast<QWidget*>(field.data())) w->setFocus(Qt::ShortcutFocusReason);
        });
    }

    topStrip_ = new QWidget(this);
    topStrip_->setObjectName(QStringLiteral("shell-top-strip"));
    // The strip lies over the top of the rail and the content, so mouse events have to pass
    // through to what is below.
    topStrip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    topStrip_->setGeometry(0, 0, this->width(), kTopStripHeight);
    topStrip_->raise();

    // Only the narrowed values rebuild the rail's marks.
    subs_.push_back(scope_.listen(shellChatBadgeFlagProvider, [this](const bool&) { syncRail(); }));
    subs_.push_back(scope_.listen(incomingFriendRequestCountProvider, [this](const int&) { syncRail(); }));
    subs_.push_back(scope_.listen(downloadsSummaryProvider, [this](const DownloadsSummary&) { syncRail(); }));
    // The first fill of the rail; the listeners above cover later changes.
    syncRail();
    // After sign-in or a tab switch the page that held the focus is gone: the selected tab takes it.
    takeFocusWhenShown(this, [this]() -> QWidget* {
        // These two destinations have rail items of their own, so they are checked before the tab
        // lookup. A location that fits no item gives null.
        if (location_.startsWith(QStringLiteral("/zandel"))) return rail_->zandelItem();
        if (location_.startsWith(QStringLiteral("/local-agents"))) return rail_->localAgentsItem();
        const int index = railSelectedIndex(location_);
        return index >= 0 ? rail_->tabItem(index) : nullptr;
    });
}

// The open menu is looked up through the window rather than kept as a child here, so the shell
// closes it explicitly when it goes. A null pointer is accepted.
MainShellDesktop::~MainShellDesktop()
{
    closeShellAvatarMenu(avatarMenu_);
}

RailInputs MainShellDesktop::readRailInputs() const
{
    RailInputs in;
    in.selectedIndex = railSelectedIndex(location_);
    in.chatBadge = scope_.read(shellChatBadgeFlagProvider);
    in.downloads = scope_.read(downloadsSummaryProvider);
    in.pendingRequests = scope_.read(incomingFriendRequestCountProvider);
    in.zandelSelected = location_.startsWith(QStringLiteral("/zandel"));
    in.localAgentsSelected = location_.startsWith(QStringLiteral("/local-agents"));
    return in;
}

void MainShellDesktop::syncRail()
{
    const RailInputs next = readRailInputs();
    // The zero count lets the first call through even if the inputs equal the rail's defaults.
    // After that, equal inputs leave the rail untouched, and the counter grows only with real
    // updates.
    if (railRebuilds_ > 0 && next == rail_->inputs()) return;
    ++railRebuilds_;
    rail_->setInputs(next);
}

void MainShellDesktop::openAvatarMenu(QPoint globalPos)
{
    // The entries capture a copy of the host callbacks instead of the shell, so choosing one does
    // not depend on the shell still existing.
    const ShellHosted hosted = hosted_;
    QList<ContextMenuItem> items{
        {.label = appL10n().settingsDoorGeneral(),
         .onTap = [hosted] { if (hosted.openSettings) hosted.openSettings(SettingsDoor::general); },
         .shortcut = shortcutHint(QStringLiteral(","))},
        {.label = appL10n().settingsDoorAgents(),
         .onTap = [hosted] { if (hosted.openSettings) hosted.openSettings(SettingsDoor::agents); },
         .shortcut = shortcutHint(QStringLiteral(","), /*shift=*/true)},
    };
    // Must come before the new menu opens, while avatarMenu_ still refers to the previous one.
    closeShellAvatarMenu(avatarMenu_);
    // The rail sits at the window's left edge, so the menu always opens to the right of the point.
    fireAndForget("shell.avatarMenu", showDesktopContextMenu(this, QPointF(globalPos), std::move(items),
                                                             {.alignLeft = true, .growUp = true}));
    // Looks up the menu just started, which relies on it being up by the time fireAndForget
    // returns.
    avatarMenu_ = openDesktopContextMenu(window());
}

DesktopContextMenu* MainShellDesktop::avatarMenu() const
{
    return qobject_cast<DesktopContextMenu*>(avatarMenu_.data());
}

void MainShellDesktop::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The strip belongs to no layout, so its width has to follow the shell's by hand, and raising
    // it keeps it above the row.
    topStrip_->setGeometry(0, 0, width(), kTopStripHeight);
    topStrip_->raise();
}
