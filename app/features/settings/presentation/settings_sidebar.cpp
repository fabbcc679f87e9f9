/*
 * Fills the settings window's left column with a flat list of rows that is thrown away and built
 * again whole, so no row changes its highlight or label in place. rebuild() picks the general or
 * the agents list by the model's door, and the taps in those lists call the model or one of the
 * Actions callbacks. For the agents door the constructor also listens to the providers behind the
 * list and rebuilds when one of them changes. The model itself is not listened to, so a change
 * that reaches none of those providers shows only after a call to rebuild(). The three Was_ flags
 * carry each group's last drawn expansion into the next build, where the new chevron starts its
 * turn from it.
 */
#include "app/features/settings/presentation/settings_sidebar.h"

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/settings/logic/settings_lists.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSidebarTopGap = 40;
constexpr int kSidebarBottomGap = 8;
constexpr int kSidebarIcon = 18;
// Added to a row's 16 px left margin, so a sub-row's leading part starts at 36 px.
constexpr int kSubIndent = 20;
constexpr int kAgentAvatar = 20;
constexpr int kPresenceDot = 7;
constexpr int kServiceDot = 5;
constexpr int kChevronMs = 150;

// The service's readiness dot: the accent when ready, the muted text colour otherwise.
class ServiceDot : public QWidget {
public:
    // The widget takes the full icon size though the dot is much smaller, so a service's label
    // lines up with the labels of sub-rows that have an icon.
    ServiceDot(bool ready, QWidget* parent = nullptr) : QWidget(parent), ready_(ready) { setFixedSize(kSidebarIcon, kSidebarIcon); }
    bool ready() const { return ready_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& palette = AppPaletteContext::palette(this);
        p.setPen(Qt::NoPen);
        p.setBrush(ready_ ? KitRoles::accent(palette) : KitRoles::textTertiary(palette));
        // Centred in the box: with 18 px and a 5 px dot the offset is (18 - 5) / 2 = 6.5 px, kept
        // fractional by dividing by 2.0.
        p.drawEllipse(QRectF((width() - kServiceDot) / 2.0, (height() - kServiceDot) / 2.0, kServiceDot, kServiceDot));
    }

private:
    bool ready_;
};

} // namespace

// Any tool other than the screenshot one gets the browser label, so a new AgentTool value needs
// its own branch here and in the icon choice of buildAgents().
QString agentToolLabel(AgentTool tool)
{
    const AppLocalizations& l = appL10n();
    return tool == AgentTool::screenshot ? l.screenshotCapture() : l.settingsAgentToolBrowser();
}

// A rebuild replaces the chevron, so the new one starts at the old state and turns to the new one.
// Going from folded to expanded the value runs from 0 to 1; when both states are equal it starts
// at its target.
SidebarChevron::SidebarChevron(bool wasExpanded, bool expanded, QWidget* parent)
    : QWidget(parent), turn_([this] { update(); }, wasExpanded ? 1.0 : 0.0)
{
    setFixedSize(sizeHint());
    // Clicks on the chevron go to the widget beneath, so they count as taps on the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_.animateTo(expanded ? 1.0 : 0.0, kChevronMs, KitCurve::easeOutCubic);
}

void SidebarChevron::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle first, so the rotation turns the chevron in place and not
    // around its top left corner.
    p.translate(width() / 2.0, height() / 2.0);
    // The points below draw a chevron pointing right; at value 1 the 90 degree clockwise turn
    // makes it point down, and at 0.5 it stands at 45 degrees.
    p.rotate(90.0 * turn_.value());
    QPen pen(KitRoles::textTertiary(AppPaletteContext::palette(this)), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(-2, -4), QPointF(2, 0), QPointF(-2, 4)}));
}

// The highlight, the danger tint and the label are fixed here for the row's whole life, which is
// enough because rebuild() makes new rows. The leading and trailing widgets become children of the
// row's content through its layout and are deleted with it.
SettingsSidebarRow::SettingsSidebarRow(Options options, QWidget* parent)
    : QWidget(parent), label_(options.label), highlighted_(options.highlighted), danger_(options.danger)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16 + options.indent, 8, 16, 8);
    row->setSpacing(10);
    if (options.leading) row->addWidget(options.leading);
    auto* label = new OneLineLabel(options.label);
    label->setFont(kitFont(AppTextStyles::bodyMedium(), options.highlighted ? 700 : 0));
    kitTint(label, options.danger ? KitRoles::danger : KitRoles::textPrimary);
    // The stretch gives the label all spare width, which pushes the trailing part to the right
    // edge.
    row->addWidget(label, 1);
    if (options.trailing) row->addWidget(options.trailing);
    ink_ = new DesktopRowInk(content, {.onTap = options.onTap, .selected = options.highlighted});
    // A button named by its label that Tab reaches and Space presses; the open page's is selected.
    if (options.onTap)
        makeAccessibleControl(ink_, {.name = options.label, .press = options.onTap, .selected = [on = options.highlighted] { return on; }});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(ink_);
    // The row itself watches the ink's enter and leave events, from which eventFilter() shows and
    // hides the hover-only widget.
    ink_->installEventFilter(this);
}

// On a row just built the pointer has not entered the ink yet, so the widget starts hidden and
// appears with the next enter event. Null ends the hover handling and leaves the earlier widget as
// it was.
void SettingsSidebarRow::setHoverOnly(QWidget* widget)
{
    hoverOnly_ = widget;
    if (widget) widget->setVisible(ink_->underMouse());
}

// Only looks at the events and passes them on, so the ink still handles its own hover and taps.
// Rows without a hover-only widget skip the test, as do rows whose widget has been deleted, since
// the QPointer is then null.
bool SettingsSidebarRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ink_ && hoverOnly_) {
        if (event->type() == QEvent::Enter) hoverOnly_->show();
        if (event->type() == QEvent::Leave) hoverOnly_->hide();
    }
    return QWidget::eventFilter(watched, event);
}

// The scope and the model are held by reference and must outlive the sidebar.
SettingsSidebar::SettingsSidebar(ProviderContainer& scope, SettingsWindowModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), scope_(scope), model_(model), actions_(std::move(actions))
{
    setFixedWidth(kWidth);
    auto* scroll = new QScrollArea(this);
    // Its rows are the Tab stops; the area follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so the rows span the column and only vertical
    // scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(0, kSidebarTopGap, 0, kSidebarBottomGap);
    column_->setSpacing(0);
    scroll->setWidget(body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // The general list reads only the model, so it needs no subscriptions. The door is tested once
    // here, while rebuild() tests it on each run.
    if (model_.door() == SettingsDoor::agents) {
        // The new value is ignored because rebuild() reads the present state of everything it
        // shows.
        auto again = [this](const auto&) { rebuild(); };
        subs_.push_back(scope_.listen(myAgentsProvider, again));
        subs_.push_back(scope_.listen(addedLocalAgentServicesProvider, again));
        subs_.push_back(scope_.listen(apiServiceConfigProvider, again));
        subs_.push_back(scope_.listen(localAgentHostProbeProvider, again));
        subs_.push_back(scope_.listen(selectedAgentIdProvider, again));
        subs_.push_back(scope_.listen(selectedSettingsServiceIdProvider, again));
    }
    // Must come after column_ is set, since rebuild() empties and fills that layout.
    rebuild();
}

// The label has no parent until the row that receives it puts it in its layout.
QWidget* SettingsSidebar::icon(KitIcon glyph, KitRole role)
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("sidebar-icon"));
    label->setFixedSize(kSidebarIcon, kSidebarIcon);
    kitIconLabel(label, kitIcon(glyph, role), kSidebarIcon);
    return label;
}

// Inserts before the stretch that rebuild() adds first, so rows keep the order of the calls and
// the stretch stays last. With two rows and the stretch the count is 3 and the new row goes to
// index 2. Calling it on a column without the stretch would break that order.
void SettingsSidebar::add(QWidget* row)
{
    column_->insertWidget(column_->count() - 1, row);
}

void SettingsSidebar::rebuild()
{
    // The keyboard stays on the row it was on, found again by its label.
    QString focused;
    // The label must be noted before the old rows leave the layout, because the loop finds them
    // through it.
    for (int i = 0; i < column_->count(); ++i)
        if (auto* row = qobject_cast<SettingsSidebarRow*>(column_->itemAt(i)->widget()); row && row->ink()->hasFocus()) focused = row->label();
    // takeAt() hands over the layout item, which is deleted at once. The widget is deleted later
    // because the rebuild may have been started by a tap on that very row, whose handler is still
    // running. Until then it is out of the layout, so rows() no longer finds it.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // Takes the height left over, so a short list stays at the top, and gives add() its insertion
    // point.
    column_->addStretch(1);
    if (model_.door() == SettingsDoor::general) buildGeneral();
    else buildAgents();
    // Nothing is focused when no row had the focus before or when its label is gone from the new
    // list.
    for (int i = 0; !focused.isEmpty() && i < column_->count(); ++i)
        if (auto* row = qobject_cast<SettingsSidebarRow*>(column_->itemAt(i)->widget()); row && row->label() == focused) {
            // Once it shows: the layout shows new rows on a later turn.
            QPointer<DesktopRowInk> ink(row->ink());
            // Another rebuild may delete this row before the queued call runs, so the guarded
            // pointer is tested at that time.
            QMetaObject::invokeMethod(this, [ink] { if (ink) ink->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
        }
}

// The order of the entries is the order on screen.
void SettingsSidebar::buildGeneral()
{
    const AppLocalizations& l = appL10n();
    struct Entry {
        SettingsSection section;
        QString label;
        KitIcon icon;
    };
    const QList<Entry> entries{
        {SettingsSection::profile, l.settingsProfile(), KitIcon::person},
        {SettingsSection::account, l.settingsAccount(), KitIcon::key},
        {SettingsSection::privacySecurity, l.mePrivacySecurity(), KitIcon::shield},
        {SettingsSection::notification, l.settingsNotifications(), KitIcon::bell},
        {SettingsSection::storage, l.settingsStorage(), KitIcon::disk},
        {SettingsSection::language, l.settingsLanguage(), KitIcon::language},
        {SettingsSection::appearance, l.settingsAppearance(), KitIcon::theme},
        {SettingsSection::about, l.settingsAbout(), KitIcon::info},
    };
    for (const Entry& e : entries) {
        // The closure outlives this function's entries, so it takes a copy of the section and not
        // a reference to the entry.
        const SettingsSection section = e.section;
        add(new SettingsSidebarRow({.leading = icon(e.icon),
                                    .label = e.label,
                                    .highlighted = model_.selected() == section,
                                    .onTap = [this, section] { model_.select(section); }}));
    }
    // Logging out is an action and not a page: the row is never highlighted, leaves the model
    // alone and does nothing when no callback was given.
    add(new SettingsSidebarRow({.leading = icon(KitIcon::logout, KitRoles::danger),
                                .label = l.settingsLogoutDialogTitle(),
                                .danger = true,
                                .onTap = [this] { if (actions_.confirmLogout) actions_.confirmLogout(); }}));
}

// Adds three groups in order: the agents header in every case, then the services and the tools
// only when there are some. The early returns near the end rely on the tools being the last group.
void SettingsSidebar::buildAgents()
{
    const AppLocalizations& l = appL10n();
    const std::optional<QString> agentId = model_.selectedAgentId();

    auto* trailing = new QWidget;
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(4);
    auto* plus = new QToolButton;
    plus->setAutoRaise(true);
    plus->setText(QStringLiteral("+"));
    plus->setToolTip(l.agentRegister());
    plus->setAccessibleName(l.agentRegister());
    plus->setFixedSize(20, 20);
    connect(plus, &QToolButton::clicked, this, [this] { if (actions_.openCreateAgent) actions_.openCreateAgent(); });
    trailingRow->addWidget(plus);
    // The chevron must be made before the flag is updated on the next line; the other way round it
    // would start at its target and never turn.
    trailingRow->addWidget(new SidebarChevron(agentsWas_, model_.agentsExpanded()));
    agentsWas_ = model_.agentsExpanded();
    // The header is highlighted only while the agents section is open with no agent chosen; once
    // one is, the highlight belongs to that agent's row.
    auto* agentsRow = new SettingsSidebarRow({.leading = icon(KitIcon::agent),
                                              .label = l.agentMyAgents(),
                                              .trailing = trailing,
                                              .highlighted = model_.selected() == SettingsSection::agents && !agentId,
                                              .onTap = [this] { model_.tapAgents(); }});
    agentsRow->setHoverOnly(plus);
    // Held through a QPointer, so registerButton() answers null once the button is deleted and for
    // the general door, where it is never set.
    register_ = plus;
    add(agentsRow);

    if (model_.agentsExpanded()) {
        const QList<AgentInfo> agents = settingsAgents(scope_);
        if (agents.isEmpty()) {
            auto* none = new QLabel(l.agentNoneShort());
            none->setFont(kitFont(AppTextStyles::bodySmall()));
            kitTint(none, KitRoles::textTertiary);
            // The margin is 16 + 20 + 28 = 64 px, where the label of an icon sub-row starts (16 +
            // 20 + 18 for the icon + 10 spacing). This is a plain label, so rows() leaves it out.
            none->setContentsMargins(16 + kSubIndent + 28, 6, 16, 6);
            add(none);
        }
        for (const AgentInfo& agent : agents) {
            // The letter stands in for a missing nickname in the avatar only; the row's own label
            // is still the nickname.
            auto* avatar = new UnifiedAvatar(scope_, {.name = agent.nickname.isEmpty() ? QStringLiteral("A") : agent.nickname,
                                                      .agent = true,
                                                      .size = kAgentAvatar,
                                                      .avatarUrl = agent.avatarUrl});
            const QString id = agent.id;
            add(new SettingsSidebarRow({.leading = avatar,
                                        .label = agent.nickname,
                                        .trailing = new PresenceIndicator(scope_, agent.userId, true, kPresenceDot),
                                        .highlighted = agentId == id,
                                        .indent = kSubIndent,
                                        .onTap = [this, id] { model_.tapAgent(id); }}));
        }
    }

    const auto services = settingsServices(scope_);
    if (!services.isEmpty()) {
        // This header is never highlighted itself; only the service rows under it can be.
        add(new SettingsSidebarRow({.leading = icon(KitIcon::chip),
                                    .label = l.localAgentsServicesTitle(),
                                    .trailing = new SidebarChevron(capsWas_, model_.capsExpanded()),
                                    .onTap = [this] { model_.tapCapabilities(); }}));
        capsWas_ = model_.capsExpanded();
        if (model_.capsExpanded()) {
            const std::optional<QString> serviceId = model_.selectedServiceId();
            for (const auto& service : services) {
                const QString id = service->id();
                // Readiness is read once per build, so a dot changes only when a rebuild replaces
                // it. The highlight needs the section as well as the id, so a remembered service
                // is not bold while another page is open.
                add(new SettingsSidebarRow({.leading = new ServiceDot(settingsServiceReady(scope_, id)),
                                            .label = service->displayName(),
                                            .highlighted = model_.selected() == SettingsSection::capabilities && serviceId == id,
                                            .indent = kSubIndent,
                                            .onTap = [this, id] { model_.tapService(id); }}));
            }
        }
    }

    const QList<AgentTool> tools = availableAgentTools();
    if (tools.isEmpty()) return;
    add(new SettingsSidebarRow({.leading = icon(KitIcon::apps),
                                .label = l.settingsAgentTools(),
                                .trailing = new SidebarChevron(toolsWas_, model_.toolsExpanded()),
                                .onTap = [this] { model_.tapTools(); }}));
    // Set after the chevron has used the old value, as for the two groups above.
    toolsWas_ = model_.toolsExpanded();
    if (!model_.toolsExpanded()) return;
    for (AgentTool tool : tools) {
        add(new SettingsSidebarRow(
            {.leading = icon(tool == AgentTool::screenshot ? KitIcon::crop : KitIcon::globe),
             .label = agentToolLabel(tool),
             .highlighted = model_.selected() == SettingsSection::agentTools && model_.tool() == tool,
             .indent = kSubIndent,
             .onTap = [this, tool] { model_.tapTool(tool); }}));
    }
}

// Lists the rows from top to bottom, passing over the stretch and plain labels, for which the cast
// gives null. The pointers hold only until the next rebuild().
QList<SettingsSidebarRow*> SettingsSidebar::rows() const
{
    QList<SettingsSidebarRow*> out;
    for (int i = 0; i < column_->count(); ++i) {
        if (auto* row = qobject_cast<SettingsSidebarRow*>(column_->itemAt(i)->widget())) out.append(row);
    }
    return out;
}

// Compares the displayed, translated text; the first match wins and null means there is none.
SettingsSidebarRow* SettingsSidebar::row(const QString& label) const
{
    for (SettingsSidebarRow* r : rows()) {
        if (r->label() == label) return r;
    }
    return nullptr;
}

// The search goes through all descendants of a row, which the agents row needs because its chevron
// lies inside the trailing widget beside the plus. For the general door the list is empty.
QList<SidebarChevron*> SettingsSidebar::chevrons() const
{
    QList<SidebarChevron*> out;
    for (SettingsSidebarRow* r : rows()) out.append(r->findChildren<SidebarChevron*>());
    return out;
}
