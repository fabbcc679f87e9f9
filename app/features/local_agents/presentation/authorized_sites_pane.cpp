/*
 * Shows the remembered sites as a list and carries out a revoke. The list is a copy of what the
 * door memory holds: the constructor loads it, and a successful revoke changes the memory, loads
 * the copy again and builds the whole body anew. A click goes from the row's button through a
 * callback to the revoke coroutine, which first awaits the injected sign-out. Pane and coroutine
 * can end in either order, so guarded pointers stand between them.
 */
#include "app/features/local_agents/presentation/authorized_sites_pane.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/hoverable.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/widgets/snack_host.h"
#include "platform/time/clock.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One site: host, the day it was opened, and the revoke control, live only under the pointer.
QWidget* sitesRow(const OpenedDoor& door, const QDateTime& now, std::function<void()> revoke, QWidget* parent)
{
    // The builder returns a complete row for the hover state it is given. It holds copies of the
    // door, the time and the callback, because it is used after this function has returned.
    auto* hover = new Hoverable(
        [door, now, revoke](bool hovered) -> QWidget* {
            const AppPalette& p = AppPaletteContext::palette(nullptr);
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("authorized-site-row"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(16, 12, 16, 12);
            line->setSpacing(8);
            QLabel* host = localAgentsText(door.host, AppTextStyles::bodySmall().font(), p.textPrimary(), row);
            host->setObjectName(QStringLiteral("authorized-site-host"));
            host->setMinimumWidth(0);
            // Ignoring the size hint lets a long host name be squeezed to the space left, so it
            // cannot widen the row or push out the date and the button.
            host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->addWidget(host, 1);
            QLabel* opened = localAgentsText(openedDoorLabel(door.openedAt, now), AppTextStyles::labelSmall().font(),
                                             p.textTertiary(), row);
            opened->setObjectName(QStringLiteral("authorized-site-opened"));
            line->addWidget(opened);
            auto* close = new QToolButton(row);
            close->setObjectName(QStringLiteral("authorized-site-revoke"));
            close->setIcon(kitIcon(KitIcon::close));
            close->setIconSize(QSize(16, 16));
            close->setFixedSize(40, 40);
            close->setAutoRaise(true);
            close->setStyleSheet(QStringLiteral("QToolButton { border-radius: 20px; }"));
            close->setToolTip(appL10n().localAgentsDoorRevoke());
            close->setToolTipDuration(-1);
            // Only the hovered version of the row connects the click.
            if (hovered) {
                QObject::connect(close, &QToolButton::clicked, row, [revoke] { revoke(); });
            } else {
                close->setEnabled(false);
                auto* clear = new QGraphicsOpacityEffect(close);
                // Made transparent and not hidden, because a layout gives no room to a hidden
                // widget. The button keeps its 40 px, and the host and date do not shift when the
                // pointer enters.
                clear->setOpacity(0.0);
                close->setGraphicsEffect(clear);
            }
            line->addWidget(close);
            return row;
        },
        Qt::ArrowCursor, parent);
    return hover;
}

} // namespace

QString openedDoorLabel(const QDateTime& openedAt, const QDateTime& now)
{
    const AppLocalizations& l = appL10n();
    const QDate opened = openedAt.toLocalTime().date();
    // Local dates are compared, not elapsed hours: opened at 23:50 and viewed at 00:10 gives 1 day
    // and reads as yesterday after only 20 minutes. An opening dated later than now gives a
    // negative count and reads as today.
    const qint64 days = opened.daysTo(now.toLocalTime().date());
    if (days < 1) return l.localAgentsDoorOpenedToday();
    if (days == 1) return l.localAgentsDoorOpenedYesterday();
    return l.commonMonthDay(QString::number(opened.month()), opened.day());
}

// The memory is built from the member prefs_, since the parameter has been moved from by then.
// This relies on prefs_ being declared before memory_, and prefs must not be null.
AuthorizedSitesPane::AuthorizedSitesPane(std::shared_ptr<PreferenceStore> prefs, ClearSite clearSite, QWidget* parent)
    : QWidget(parent), prefs_(std::move(prefs)), memory_(*prefs_), clearSite_(std::move(clearSite))
{
    setObjectName(QStringLiteral("authorized-sites"));
    // The pane usually sits in a sheet of its own: its answers show at its foot.
    SnackHost::install(this);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    doors_ = memory_.doors();
    rebuild();
}

// Replaces the body with one built from doors_. It needs column_ to exist, so the constructor
// creates the layout before calling it.
void AuthorizedSitesPane::rebuild()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    // Deletion waits for the event loop, so a rebuild reached from a click inside the old body
    // does not destroy the button whose signal is still being handled.
    if (body_) body_->deleteLater();
    // Read once for all rows, so that two labels cannot disagree when midnight passes during the
    // build.
    const QDateTime now = Clock::current().now();
    QList<QWidget*> children;
    auto* title = new PanelSectionTitle(l.localAgentsDoorTitle());
    children << title;
    auto* gap = new QWidget;
    gap->setFixedHeight(8);
    children << gap;
    if (doors_.isEmpty()) {
        QLabel* empty = localAgentsText(l.localAgentsDoorEmpty(), AppTextStyles::bodySmall().font(), p.textTertiary(), nullptr);
        empty->setObjectName(QStringLiteral("authorized-sites-empty"));
        empty->setWordWrap(true);
        empty->setContentsMargins(16, 24, 16, 24);
        children << empty;
    } else {
        QList<QWidget*> rows;
        for (const OpenedDoor& door : doors_) {
            // The row's callback may outlive the pane, so it checks a guarded pointer. The door is
            // captured by value because doors_ is replaced after a revoke.
            QPointer<AuthorizedSitesPane> pane = this;
            rows << sitesRow(door, now, [pane, door] {
                if (pane) fireAndForget("localAgents.sites.revoke", pane->revoke(door));
            }, nullptr);
        }
        children << new PanelCard(rows, false);
    }
    auto* gap2 = new QWidget;
    gap2->setFixedHeight(16);
    children << gap2 << new PanelFootNote(l.localAgentsDoorNote());
    auto* scaffold = new PanelScaffold(nullptr, children, nullptr, this);
    body_ = scaffold;
    column_->addWidget(scaffold);
}

// Takes the door by value: the coroutine keeps its own copy across the wait, whatever happens to
// the row it came from.
Task<void> AuthorizedSitesPane::revoke(OpenedDoor door)
{
    QPointer<AuthorizedSitesPane> self = this;
    // A copy in the coroutine's frame keeps the callable alive even if the pane is destroyed
    // during the sign-out.
    const ClearSite clear = clearSite_;
    Task<bool> clearing = clear(door.host);
    const bool signedOut = co_await std::move(clearing);
    // Everything below uses members of the pane, so nothing more can be done once it is gone.
    if (!self) co_return;
    const AppLocalizations& l = appL10n();
    // A failed sign-out keeps the site remembered and listed, so the owner can see it is still
    // open and try again.
    if (!signedOut) {
        showAppSnack(this, l.localAgentsDoorRevokeFailed(), AppSnackType::error);
        co_return;
    }
    memory_.forget(door.host);
    // Read back from the memory, so the list shows what is stored and not a local guess.
    doors_ = memory_.doors();
    rebuild();
    showAppSnack(this, l.localAgentsDoorRevoke(), AppSnackType::info);
}
