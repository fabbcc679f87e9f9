/*
 * Builds the rail and keeps its marks, avatar and top tint in step with three sources: the inputs
 * its owner pushes in, the providers and window list it listens to, and the application's state.
 * Inputs and the ask mark are stored first, and applyMarks then spreads them over the items.
 * Clicks travel the other way, from an item's mouse release or accessible press to the matching
 * function in RailCallbacks. The avatar is recreated on an auth change, while the tap area around
 * it stays for the rail's whole life.
 */
#include "app/features/shell/presentation/side_rail.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/router/desktop_refresh.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/motion_feedback.h"
#include "app/core/services/zandel/zandel_window_service.h"
#include "app/core/widgets/shared/sync_status_glyph.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/shell/presentation/shell_stand_ins.h"
#include "app/l10n/app_localizations.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kRailItemSize = 40;
constexpr int kRailGlyphPx = 22;
constexpr int kAvatarSize = 36;
constexpr int kAvatarAreaHeight = 48;

QString railTabLabel(const QString& path)
{
    const AppLocalizations& l = appL10n();
    if (path == QStringLiteral("/chat")) return l.chatDefaultSessionName();
    if (path == QStringLiteral("/contacts")) return l.contactsSectionHeader();
    if (path == QStringLiteral("/moments")) return l.momentsTitle();
    if (path == QStringLiteral("/downloads")) return l.downloadsTitle();
    if (path == QStringLiteral("/local-agents")) return l.localAgentsTitle();
    return {};
}

// The digit is the path's place in the list plus one, so "/moments" at index 2 gets the hint for
// "3". A path that is not listed gets an empty hint, which RailItem leaves out of its tooltip.
QString railTabShortcut(const QString& path)
{
    static const QStringList order{QStringLiteral("/chat"), QStringLiteral("/contacts"), QStringLiteral("/moments"),
                                   QStringLiteral("/downloads"), QStringLiteral("/local-agents")};
    const qsizetype i = order.indexOf(path);
    return i < 0 ? QString() : shortcutHint(QString::number(i + 1));
}

// The 48-pixel strip around the avatar takes the tap.
class RailAvatarTapArea : public QWidget {
public:
    RailAvatarTapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap))
    {
        // Named by its tooltip: the account's name.
        makeAccessibleControl(this, {.press = [this] { if (onTap_) onTap_(); }});
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the strip does nothing, so dragging off before letting go cancels the
        // tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

} // namespace

// The order is a contract: the index in this list is what onTab receives, what selectedIndex is
// compared with, and what applyMarks uses to pick out chat (0), contacts (1) and downloads (3).
const std::vector<RailTab>& railTabs()
{
    static const std::vector<RailTab> tabs{{QStringLiteral("/chat"), QStringLiteral("\u2709")},
                                           {QStringLiteral("/contacts"), QStringLiteral("\u263A")},
                                           {QStringLiteral("/moments"), QStringLiteral("\u25CE")},
                                           {QStringLiteral("/downloads"), QStringLiteral("\u25A4")}};
    return tabs;
}

RailItem::RailItem(QString glyph, const QString& label, const QString& hint, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), glyph_(std::move(glyph)), onTap_(std::move(onTap))
{
    setFixedSize(kRailItemSize, kRailItemSize);
    setCursor(Qt::PointingHandCursor);
    setToolTip(hint.isEmpty() ? label : label + QStringLiteral("  ") + hint);
    makeAccessibleControl(this, {.role = QAccessible::PageTab,
                                 .name = label,
                                 .press = [this] { if (std::function<void()> tap = onTap_) tap(); },
                                 .selected = [this] { return selected_; }});
}

// The item shows one badge at most, chosen in the order ask, dot, count: with dot set and a count
// of 3, only the dot appears. A count of zero or less gives no badge. The chosen kind is kept as a
// string, which is also the key that decides whether the badge widget must be replaced.
void RailItem::setMarks(bool selected, bool dot, bool ask, int count)
{
    selected_ = selected;
    QString kind;
    UnreadBadgeOptions options;
    if (ask) {
        kind = QStringLiteral("?");
        options.label = QStringLiteral("?");
    } else if (dot) {
        kind = QStringLiteral("dot");
        options.dot = true;
    } else if (count > 0) {
        // The displayed text is the key here, so a new count that reads the same keeps the present
        // badge.
        kind = UnreadBadge::textFor(count, std::nullopt);
        options.count = count;
    }
    if (kind != badgeKind_) {
        // The old badge lives on until the event loop deletes it, so the pointer is cleared at
        // once and badge() cannot return it.
        if (badge_) badge_->deleteLater();
        badge_ = nullptr;
        badgeKind_ = kind;
        if (!kind.isEmpty()) {
            badge_ = new UnreadBadge(options, this);
            if (ask) badge_->setObjectName(QStringLiteral("chat-rail-ask"));
            const QSize s = badge_->sizeHint();
            // At the icon's top right corner.
            const int iconRight = (kRailItemSize + kRailGlyphPx) / 2;
            const int iconTop = (kRailItemSize - kRailGlyphPx) / 2;
            // With a 40-pixel item and a 22-pixel glyph the corner lies at x 31, y 9. A 16 by 16
            // badge is centred there, at (23, 1). One 30 wide would start at 16 and run over the
            // edge, so it is moved left to 40 - 30 = 10.
            badge_->setGeometry(std::min(kRailItemSize - s.width(), iconRight - s.width() / 2),
                                std::max(0, iconTop - s.height() / 2), s.width(), s.height());
            // A child added to a parent that is already on screen stays hidden until it is shown.
            badge_->show();
        }
    }
    // Runs even when the badge is kept, since the selection may have changed.
    update();
}

QString RailItem::badgeText() const
{
    return badgeKind_;
}

void RailItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = AppPaletteContext::palette(this);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette.tintSubtle());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    QFont f = font();
    f.setPixelSize(kRailGlyphPx);
    p.setFont(f);
    // Selected and lit items share the accent colour; only the selected one also has the tinted
    // square behind it.
    p.setPen(selected_ || lit_ ? palette.accent() : palette.textTertiary());
    p.drawText(rect(), Qt::AlignCenter, glyph_);
}

void RailItem::setLit(bool lit)
{
    if (lit == lit_) return;
    lit_ = lit;
    update();
}

void RailItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        std::function<void()> tap = onTap_; // the tap may rebuild the shell around this item
        tap();
    }
}

LocalAgentsMark::LocalAgentsMark(bool filled, int size, QColor colour, QWidget* parent)
    : QWidget(parent), filled_(filled), colour_(colour)
{
    setFixedSize(size, size);
    // Leaves clicks to the rail item that contains the mark.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LocalAgentsMark::set(bool filled, QColor colour)
{
    if (filled == filled_ && colour == colour_) return;
    filled_ = filled;
    colour_ = colour;
    update();
}

void LocalAgentsMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The shape is laid out on a 24-unit grid and scaled to the width. At 22 pixels u is about
    // 0.917, so the stroke is about 1.83 pixels wide and the screen's left edge lies at about
    // 2.52.
    const double u = width() / 24.0;
    QPen stroke(colour_, 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF screen(2.75 * u, 3.75 * u, 18.5 * u, 12.5 * u);
    if (filled_) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
    } else {
        p.setPen(stroke);
        p.setBrush(Qt::NoBrush);
    }
    p.drawRoundedRect(screen, 2.4 * u, 2.4 * u);
    // The filled form has switched the pen off, so it is set again for the stand and the base,
    // which are stroked in both forms.
    p.setPen(stroke);
    p.drawLine(QPointF(12 * u, 16.25 * u), QPointF(12 * u, 18.9 * u));
    p.drawLine(QPointF(8.25 * u, 20 * u), QPointF(15.75 * u, 20 * u));
}

LocalAgentsRailItem::LocalAgentsRailItem(ProviderContainer& scope, QString label, QString hint, std::function<void()> onTap,
                                         QWidget* parent)
    : QWidget(parent), label_(std::move(label)), hint_(std::move(hint)), onTap_(std::move(onTap))
{
    setFixedSize(kRailItemSize, kRailItemSize);
    setCursor(Qt::PointingHandCursor);
    // The invalid colour is only a placeholder: applyMark replaces it at the end of this
    // constructor.
    mark_ = new LocalAgentsMark(false, kRailGlyphPx, QColor());
    pulse_ = new ActivityPulse(false, mark_, 0.55, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addWidget(pulse_, 0, Qt::AlignCenter);
    makeAccessibleControl(this, {.role = QAccessible::PageTab,
                                 .name = label_,
                                 .press = [this] { if (std::function<void()> tap = onTap_) tap(); },
                                 .selected = [this] { return selected_; }});
    runningSub_ = scope.listen(agentHasRunningCommandProvider, [this](const bool& on) { setRunning(on); });
    running_ = !scope.read(agentHasRunningCommandProvider); // forces the first apply
    // setRunning ignores an unchanged value, so running_ was first set to the opposite of the real
    // one. With no command running it holds true, and this call passes false, which gets through
    // and sets the first tooltip.
    setRunning(!running_);
    applyMark();
}

void LocalAgentsRailItem::setSelected(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    applyMark();
    update();
}

// Only a real switch gets past the first check; the tooltip is then rebuilt whole from the label,
// the running text if it applies, and the shortcut hint if there is one.
void LocalAgentsRailItem::setRunning(bool running)
{
    if (running == running_) return;
    running_ = running;
    pulse_->setActive(running);
    QString tip = label_;
    if (running) tip += QStringLiteral(" \u00B7 ") + appL10n().localAgentActivityRunning();
    if (!hint_.isEmpty()) tip += QStringLiteral("  ") + hint_;
    setToolTip(tip);
}

void LocalAgentsRailItem::applyMark()
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    mark_->set(selected_, selected_ ? palette.accent() : palette.textSecondary());
}

void LocalAgentsRailItem::changeEvent(QEvent* event)
{
    // The mark stores its colour instead of reading the palette when it paints, so a theme change
    // has to push the new one. RailItem looks its colours up in paintEvent and needs no such step.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyMark();
    QWidget::changeEvent(event);
}

void LocalAgentsRailItem::paintEvent(QPaintEvent*)
{
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppPaletteContext::palette(this).tintSubtle());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

void LocalAgentsRailItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        std::function<void()> tap = onTap_; // the tap may rebuild the shell around this item
        tap();
    }
}

// Order matters here: the items and the avatar area with its layout must exist before
// rebuildAvatar and applyMarks run, because both use those pointers without checking them.
SideRail::SideRail(ProviderContainer& scope, RailCallbacks callbacks, QWidget* parent)
    : QWidget(parent), scope_(scope), callbacks_(std::move(callbacks)), tint_([this] { update(); })
{
    setObjectName(QStringLiteral("side-rail"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground);
    // Unknown or resumed counts as active; a rail made while hidden starts tinted.
    active_ = QGuiApplication::applicationState() != Qt::ApplicationHidden &&
              QGuiApplication::applicationState() != Qt::ApplicationSuspended;
    tint_.set(active_ ? 0.0 : 1.0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(8);
    // Keeps the items below the band in which paintEvent draws the tint.
    column->addSpacing(kTintHeight);
    const std::vector<RailTab>& tabs = railTabs();
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
        const QString& path = tabs[static_cast<size_t>(i)].path;
        auto* item = new RailItem(tabs[static_cast<size_t>(i)].glyph, railTabLabel(path), railTabShortcut(path), [this, i] {
            if (callbacks_.onTab) callbacks_.onTab(i);
        }, this);
        item->setObjectName(QStringLiteral("rail-tab-%1").arg(i));
        tabs_.push_back(item);
        column->addWidget(item, 0, Qt::AlignHCenter);
    }
    zandel_ = new RailItem(QStringLiteral("\u2726"), QStringLiteral("Zandel"), QString(), [this] {
        if (callbacks_.onZandel) callbacks_.onZandel();
    }, this);
    zandel_->setObjectName(QStringLiteral("rail-zandel"));
    column->addWidget(zandel_, 0, Qt::AlignHCenter);
    // Lit while any mini-app window is open, as the runner reports them.
    windows_ = scope_.read(zandelDesktopWindowsProvider);
    zandel_->setLit(!windows_->openHosts().isEmpty());
    windowsListener_ = windows_->addListener([this] { zandel_->setLit(!windows_->openHosts().isEmpty()); });
    localAgents_ = new LocalAgentsRailItem(scope_, appL10n().localAgentsTitle(), shortcutHint(QStringLiteral("5")), [this] {
        if (callbacks_.onLocalAgents) callbacks_.onLocalAgents();
    }, this);
    localAgents_->setObjectName(QStringLiteral("rail-local-agents"));
    column->addWidget(localAgents_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Between the flexible space and the avatar, only while a chat-data task is listed.
    syncStatus_ = new DesktopSyncStatusIcon(scope_, [this] {
        // The opener is looked up at each click, so a later one is picked up, and without one the
        // click does nothing.
        if (const SyncMonitorOpener open = scope_.read(syncMonitorOpenerProvider)) open(this);
    }, this);
    column->addWidget(syncStatus_, 0, Qt::AlignHCenter);
    avatarArea_ = new RailAvatarTapArea([this] { tapAvatar(); }, this);
    avatarArea_->setObjectName(QStringLiteral("rail-avatar-area"));
    avatarArea_->setFixedHeight(kAvatarAreaHeight);
    avatarArea_->setCursor(Qt::PointingHandCursor);
    // rebuildAvatar finds this row through avatarArea_->layout() and puts each new avatar in it.
    auto* avatarRow = new QHBoxLayout(avatarArea_);
    avatarRow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(avatarArea_);

    subs_.push_back(scope_.listen(authProvider, [this](const AuthState&) { rebuildAvatar(); }));
    subs_.push_back(scope_.listen(shellAskMarkProvider, [this](const bool& mark) {
        askMark_ = mark;
        applyMarks();
    }));
    // The starting state is read and applied by hand, so the first look does not depend on a
    // listener firing.
    askMark_ = scope_.read(shellAskMarkProvider);
    rebuildAvatar();
    applyMarks();
    // From here on only Qt::ApplicationActive counts as active. Passing this as the context ends
    // the connection when the rail is destroyed.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setActive(state == Qt::ApplicationActive); });
}

// Makes a new avatar from the current auth state instead of changing the old one. The nickname is
// used first, then the username. Without a user the name stays empty, so ShellAvatar falls back to
// "?" and the tooltip to the general account text.
void SideRail::rebuildAvatar()
{
    const AuthState auth = scope_.read(authProvider);
    QString name;
    QString userId;
    if (auth.user) {
        name = auth.user->nickname.isEmpty() ? auth.user->username : auth.user->nickname;
        userId = auth.user->id;
    }
    if (avatar_) avatar_->deleteLater();
    avatar_ = new ShellAvatar(scope_,
                              {.size = kAvatarSize, .displayName = name, .toneKey = userId,
                               .avatarUrl = auth.user ? auth.user->avatarUrl : QString(), .ring = true},
                              avatarArea_);
    avatar_->setObjectName(QStringLiteral("rail-avatar"));
    // Lets a click on the picture reach the tap area, which handles the whole strip.
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatarArea_->layout()->addWidget(avatar_);
    avatarArea_->layout()->setAlignment(avatar_, Qt::AlignCenter);
    avatarArea_->setToolTip(name.isEmpty() ? appL10n().desktopRailAccountTooltip() : name);
}

// Replaces the whole set, so a field the caller leaves at its default clears the matching mark.
void SideRail::setInputs(const RailInputs& inputs)
{
    inputs_ = inputs;
    applyMarks();
}

SideRail::~SideRail()
{
    // The window list is shared and may outlive the rail, and its listener captures this, so it is
    // removed by the id that addListener returned.
    if (windows_) windows_->removeListener(windowsListener_);
}

void SideRail::applyMarks()
{
    // The downloads tab shows its running count first and its unseen dot only once nothing runs.
    // Since setMarks puts a dot before a count, the dot must be held back here: unseen with 2
    // running shows the count, and unseen with 0 running shows the dot.
    const int running = inputs_.downloads.running;
    for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) {
        bool dot = false;
        if (i == 0) dot = inputs_.chatBadge;
        else if (i == 1) dot = inputs_.pendingRequests > 0;
        else if (i == 3) dot = inputs_.downloads.unseen && running == 0;
        tabs_[static_cast<size_t>(i)]->setMarks(i == inputs_.selectedIndex, dot, i == 0 && askMark_, i == 3 ? running : 0);
    }
    zandel_->setMarks(inputs_.zandelSelected, false, false, 0);
    localAgents_->setSelected(inputs_.localAgentsSelected);
}

// Tries the avatar first, then the strip around it, skipping one that is hidden or has no width.
// For a 36-pixel avatar at global (18, 700) the result is x 18 + 36 + 4 = 58 and y 700 + 18 + 16 =
// 734.
QPoint SideRail::avatarMenuPosition() const
{
    if (avatar_ && avatar_->isVisible() && avatar_->width() > 0) {
        const QRect r(avatar_->mapToGlobal(QPoint(0, 0)), avatar_->size());
        return {r.x() + r.width() + 4, r.y() + r.height() / 2 + 16};
    }
    if (avatarArea_->isVisible() && avatarArea_->width() > 0)
        return avatarArea_->mapToGlobal(QPoint(avatarArea_->width(), avatarArea_->height() / 2));
    const QWidget* top = window();
    return {kWidth, top ? top->height() : 0};
}

void SideRail::tapAvatar()
{
    if (callbacks_.onAvatar) callbacks_.onAvatar(avatarMenuPosition());
}

void SideRail::setActive(bool active)
{
    // A repeated report of the same state must not start the fade again.
    if (active == active_) return;
    active_ = active;
    tint_.animateTo(active ? 0.0 : 1.0, kTintFadeMs);
}

void SideRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppPaletteContext::palette(this).desktopSidebar());
    const double opacity = tint_.value();
    if (opacity <= 0) return;
    QColor top = AppPaletteContext::palette(this).railGlow();
    // Scales the glow's own alpha by the fade: 0.4 at half opacity becomes 0.2.
    top.setAlphaF(top.alphaF() * opacity);
    // The same colour at zero alpha makes the gradient fade out without shifting its hue.
    QColor bottom = top;
    bottom.setAlpha(0);
    QLinearGradient gradient(0, 0, 0, kTintHeight);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillRect(QRect(0, 0, width(), kTintHeight), gradient);
}
