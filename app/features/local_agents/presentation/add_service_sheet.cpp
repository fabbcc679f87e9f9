/*
 * Lets the user choose a service and add it. The sheet lists the offered hosts in two groups and
 * opens one of two pages for a tapped row. The program page probes the host on this machine and
 * offers adding once the probe says ready; the API page verifies the address, key and model, then
 * stores a configuration under a newly minted id. Both keep their state in a few members and
 * redraw through refresh, which has to follow a change of that state. Their coroutines watch the
 * page with a QPointer, since it can be closed while an answer is pending.
 */
#include "app/features/local_agents/presentation/add_service_sheet.h"
#include "app/features/local_agents/presentation/model_picker_field.h"

#include "app/core/services/local_agent/codex_owner_config.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/files/last_pick_directory.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_checkup_copy.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/presentation/channel_setup_page.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/features/local_agents/presentation/service_brand_mark.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/motion/reduced_motion.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

enum class AddServiceGroup { program, modelApi };

// Kinds other than the two model kinds count as programs, so a channel agent is listed there too.
AddServiceGroup groupOf(const LocalAgentHost& host)
{
    const LocalAgentServiceKind kind = host.serviceKind();
    return kind == LocalAgentServiceKind::modelApi || kind == LocalAgentServiceKind::localModel ? AddServiceGroup::modelApi
                                                                                                : AddServiceGroup::program;
}

// A tappable row of the sheet.
class AddServiceRow : public QWidget {
public:
    // An added host drops its tap handler here, and that missing handler is what takes away the
    // hand cursor and the reaction to clicks.
    AddServiceRow(QWidget* mark, QString title, QString subtitle, bool added, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(added ? nullptr : std::move(onTap))
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        setAccessibleName(title);
        if (onTap_) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        auto* box = new QWidget(this);
        box->setFixedSize(56, 56);
        auto* boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(12, 12, 12, 12);
        boxLayout->addWidget(mark);
        mark->setParent(box);
        row->addWidget(box);
        row->addSpacing(12);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        const QColor ink = added ? p.textTertiary() : p.textPrimary();
        column->addWidget(localAgentsText(title, AppTextStyles::bodyMedium(), ink, this));
        column->addWidget(localAgentsText(subtitle, AppTextStyles::bodySmall(), added ? p.textTertiary() : p.textSecondary(), this, true));
        row->addLayout(column, 1);
        row->addSpacing(8);
        row->addWidget(localAgentsText(added ? appL10n().localAgentsServiceAdded() : QStringLiteral("\u203A"),
                                       AppTextStyles::bodySmall(), p.textTertiary(), this));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release has to lie inside the row, so pressing and then dragging off the row cancels
        // the tap.
        if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    }

private:
    std::function<void()> onTap_;
};

// Gives the child equal stretch on both sides. The child moves into the holder, so hiding the
// child later leaves the empty holder in its column.
QWidget* centred(QWidget* child, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(child);
    row->addStretch(1);
    return holder;
}

QWidget* markBox(const LocalAgentHost& host, QWidget* parent)
{
    auto* box = new QWidget(parent);
    // The 32 pixel mark at offset 12 sits in the middle: 12 + 32 + 12 = 56.
    box->setFixedSize(56, 56);
    // Placed by hand: a badge overhangs the mark into the box's margin.
    (new ServiceBrandMark(host, 32, std::nullopt, box))->move(12, 12);
    return centred(box, parent);
}

} // namespace

CheckingDots::CheckingDots(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label))
{
    setFont(AppTextStyles::bodySmall().font());
    // The height is fixed to the hint while the width may shrink, in which case paintEvent
    // shortens the label.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

namespace {

// The standard ease-in-out curve, cubic Bézier through (0.42, 0) and (0.58, 1).
double checkingDotsEase(double x)
{
    const auto bezier = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (bezier(0.42, 0.58, t) < x) lo = t;
        else hi = t;
    }
    return bezier(0.0, 1.0, t);
}

} // namespace

double CheckingDots::dotOpacityAt(double t, int i)
{
    const double phase = std::fmod(t + i / 3.0, 1.0);
    const double strength = phase < 0.5 ? 1 - 2 * phase : 0.0;
    return 0.25 + 0.75 * checkingDotsEase(strength);
}

double CheckingDots::dotOpacity(int i) const
{
    // Without a running timer, as with reduced motion, the dots are drawn at full ink instead of
    // being frozen halfway through a fade.
    if (!frames_.active()) return 1.0;
    const int64_t elapsed = (Clock::current().nowMs() - startMs_) % kCycleMs;
    return dotOpacityAt(static_cast<double>(elapsed) / kCycleMs, i);
}

QSize CheckingDots::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 1, fm.height()};
}

// The least width is that of the three dots, so a narrow layout may take the label away entirely.
QSize CheckingDots::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("...")) + 1, fm.height()};
}

void CheckingDots::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A second show event while the timer runs must not reset the start time, or the fade would
    // jump back to its beginning.
    if (reducedMotion() || frames_.active()) return;
    startMs_ = Clock::current().nowMs();
    // A tick merely requests a repaint. The opacity comes from the clock, so late or missed ticks
    // do not slow the cycle.
    frames_ = Clock::current().periodic(40, [this] { update(); });
}

void CheckingDots::hideEvent(QHideEvent* event)
{
    // A hidden widget needs no repaints; showEvent starts the timer again with a new start time.
    frames_.cancel();
    QWidget::hideEvent(event);
}

void CheckingDots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor ink = AppPaletteContext::palette(this).textSecondary();
    const QFontMetrics fm(font());
    const QString dot = QStringLiteral(".");
    const int dotsWidth = fm.horizontalAdvance(dot) * 3;
    // The label shrinks first; the dots always show.
    const int labelWidth = std::max(0, width() - dotsWidth);
    painter.setFont(font());
    painter.setPen(ink);
    const QString shown = fm.elidedText(label_, Qt::ElideRight, labelWidth);
    painter.drawText(QRect(0, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    // The dots follow the text as it was actually drawn, so they stay next to a shortened label
    // and do not move to the right edge.
    int x = fm.horizontalAdvance(shown);
    for (int i = 0; i < 3; ++i) {
        painter.setOpacity(dotOpacity(i));
        painter.drawText(QRect(x, 0, fm.horizontalAdvance(dot), height()), Qt::AlignVCenter | Qt::AlignLeft, dot);
        x += fm.horizontalAdvance(dot);
    }
}

ProbeFailureDetail::ProbeFailureDetail(QString detail, bool showProxyHint, QWidget* parent) : QWidget(parent)
{
    setMaximumWidth(440);
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* box = localAgentsText(detail, AppTextStyles::bodySmall(), p.textSecondary(), this, true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    box->setFont(mono);
    // The text can be selected, so that the user can copy the message.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setFrameShape(QFrame::StyledPanel);
    box->setContentsMargins(12, 12, 12, 12);
    box->setObjectName(QStringLiteral("probe-failure"));
    column->addWidget(box);
    // The proxy hint needs both the caller's consent and a detail that reads as a timeout. In
    // other cases proxyHint_ is not assigned here.
    if (showProxyHint && isTimeout(detail)) {
        column->addSpacing(8);
        proxyHint_ = localAgentsText(appL10n().localAgentsProbeTimeoutProxyHint(), AppTextStyles::bodySmall(), p.textSecondary(), this, true);
        column->addWidget(proxyHint_);
    }
}

// Lays out one row per check and, below it, a bar for a check whose hint has a text. rows_ and
// hints_ record the same strings that are put on the screen.
HostCheckupList::HostCheckupList(const HostCheckup& checkup, std::optional<QString> terminalCommand,
                                 std::optional<QString> loginCommand, std::function<void(QString)> copy, QWidget* parent)
    : QWidget(parent)
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    const QFontMetrics fm(AppTextStyles::bodySmall().font());
    int titleWidth = 0;
    // Measures the titles of each known kind, not just those in this checkup, so the value column
    // keeps its place when the list is built again with more checks.
    for (HostCheckKind kind : HostCheckup::kinds()) titleWidth = std::max(titleWidth, fm.horizontalAdvance(hostCheckTitle(kind)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    for (const HostCheck& check : checkup.checks()) {
        const bool skipped = check.status == HostCheckStatus::skipped;
        const QColor ink = skipped ? p.textTertiary() : p.textSecondary();
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 8, 0, 8);
        QString glyph;
        switch (check.status) {
        // A check in progress has no glyph, but its label keeps the fixed width of 20, so the
        // titles stay aligned.
        case HostCheckStatus::checking: break;
        case HostCheckStatus::pass: glyph = QStringLiteral("\u2713"); break;
        case HostCheckStatus::fail: glyph = QStringLiteral("\u2715"); break;
        case HostCheckStatus::skipped: glyph = QStringLiteral("\u2212"); break;
        }
        QLabel* glyphLabel = localAgentsText(glyph, AppTextStyles::bodySmall(), ink, this);
        glyphLabel->setFixedWidth(20);
        row->addWidget(glyphLabel);
        row->addSpacing(8);
        QLabel* title = localAgentsText(hostCheckTitle(check.kind), AppTextStyles::bodySmall(), ink, this);
        title->setFixedWidth(titleWidth);
        row->addWidget(title);
        row->addSpacing(12);
        QString value;
        if (check.status == HostCheckStatus::checking) {
            auto* dots = new CheckingDots(l.localAgentsStatusChecking(), this);
            value = dots->text();
            row->addWidget(dots, 1);
        } else {
            value = skipped ? l.localAgentsCheckSkipped() : hostCheckValue(check);
            row->addWidget(localAgentsText(value, AppTextStyles::bodySmall(), ink, this), 1);
        }
        column->addLayout(row);
        rows_.append({hostCheckTitle(check.kind), value});
        if (!check.hint) continue;
        const std::optional<QString> hint =
            hostCheckHintText(*check.hint, loginCommand, check.hint->subject.value_or(QString()), terminalCommand);
        // A hint may have no text for this host, for example when a command it would name is
        // absent; the row then stands without a bar.
        if (!hint) continue;
        hints_.append(*hint);
        auto* bar = new QWidget(this);
        bar->setObjectName(QStringLiteral("check-hint"));
        auto* barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(12, 8, 12, 8);
        barRow->addWidget(localAgentsText(*hint, AppTextStyles::bodySmall(), p.textSecondary(), bar, true), 1);
        // The copy link needs a command in the hint and a copy function from the caller. The
        // command is copied into the handler, since check belongs to the caller's checkup and may
        // be gone by the time of the click.
        if (check.hint->command && copy) {
            const QString command = *check.hint->command;
            barRow->addWidget(new QuietLink(kitIcon(KitIcon::copy), l.localAgentsCheckCopyCommand(),
                                            [copy, command] { copy(command); }, bar));
        }
        column->addWidget(bar);
    }
}

// Joins the kind and what pays for the service, as in "kind · credit", or gives the kind alone
// when no credit text exists.
QString addServiceRowSubtitle(const LocalAgentHost& host, bool inModelApiGroup)
{
    const AppLocalizations& l = appL10n();
    QString kind;
    switch (host.serviceKind()) {
    case LocalAgentServiceKind::openSourceCli: kind = l.localAgentsServiceLicenseOpen(); break;
    case LocalAgentServiceKind::proprietaryCli: kind = l.localAgentsServiceLicenseProprietary(); break;
    case LocalAgentServiceKind::modelApi: kind = l.localAgentsServiceKindModelApi(); break;
    case LocalAgentServiceKind::localModel: kind = l.localAgentsServiceKindLocalModel(); break;
    case LocalAgentServiceKind::channelAgent: kind = l.localAgentsServiceKindChannelAgent(); break;
    }
    std::optional<QString> credit;
    if (const std::optional<LocalAgentServiceCredit> c = host.serviceCredit()) {
        switch (*c) {
        case LocalAgentServiceCredit::subscription:
            // A subscription without a name leaves the credit empty, so the row falls back to the
            // kind alone.
            if (host.subscriptionName()) credit = l.localAgentsServiceUsesSubscription(*host.subscriptionName());
            break;
        case LocalAgentServiceCredit::ownIdentity: credit = l.localAgentsServiceOwnIdentity(); break;
        case LocalAgentServiceCredit::ownApiKey: credit = l.localAgentsServiceOwnApiKey(); break;
        case LocalAgentServiceCredit::anyEndpoint: credit = l.localAgentsServiceAnyEndpoint(); break;
        case LocalAgentServiceCredit::offlineFree: credit = l.localAgentsServiceOfflineFree(); break;
        }
    }
    // Under the model heading an API host shows just its credit, as the heading already names the
    // kind. A local model in the same group keeps both parts.
    if (inModelApiGroup && host.serviceKind() == LocalAgentServiceKind::modelApi) return credit.value_or(kind);
    return credit ? kind + QStringLiteral(" \u00B7 ") + *credit : kind;
}

// A host that allows instances can be added repeatedly and so is not reported as added. For the
// others the stored id is reduced to its adapter id before the comparison.
bool addServiceRowAdded(const LocalAgentHost& host, const QList<QString>& addedIds)
{
    if (host.allowsInstances()) return false;
    for (const QString& id : addedIds)
        if (adapterIdOf(id) == host.id()) return true;
    return false;
}

AddLocalAgentServiceSheet::AddLocalAgentServiceSheet(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("add-capability-sheet"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // The sheet stays open beneath the pages it pushes, so a service added there has to reach the
    // list through this subscription.
    sub_ = scope_.listen(addedLocalAgentServicesProvider, [this](const QList<QString>&) { rebuild(); });
    rebuild();
}

// Searches the current body, so a pointer obtained before a rebuild must not be kept: the row
// behind it is about to be deleted.
QWidget* AddLocalAgentServiceSheet::rowFor(const QString& hostId) const
{
    return body_ ? body_->findChild<QWidget*>(QStringLiteral("add-row-") + hostId) : nullptr;
}

// Replaces the scroll area together with its content, which also puts the scroll position back to
// the top.
void AddLocalAgentServiceSheet::rebuild()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    if (body_) body_->deleteLater();
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    body_ = scroll;
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(0);
    QLabel* heading = localAgentsText(l.localAgentsAddServiceTitle(), AppTextStyles::titleMedium(), p.textPrimary(), content, true);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addSpacing(24);
    const QList<QString> added = scope_.read(addedLocalAgentServicesProvider);
    const QList<LocalAgentHosts::HostPtr> offered = scope_.read(localAgentHostsProvider)->offerableLocalAgentHosts();
    for (AddServiceGroup group : {AddServiceGroup::program, AddServiceGroup::modelApi}) {
        if (group == AddServiceGroup::modelApi) column->addSpacing(20);
        QLabel* label = localAgentsText(group == AddServiceGroup::program ? l.localAgentsServiceGroupProgram()
                                                                          : l.localAgentsServiceGroupModelApi(),
                                        AppTextStyles::bodySmall(), p.textTertiary(), content);
        label->setContentsMargins(4, 0, 0, 0);
        column->addWidget(label);
        column->addSpacing(8);
        QList<QWidget*> rows;
        for (const LocalAgentHosts::HostPtr& host : offered) {
            if (groupOf(*host) != group) continue;
            // The divider goes in before each row but the first, so the card neither begins nor
            // ends with one.
            if (!rows.isEmpty()) rows.append(new PanelRowDivider(16));
            // The added state applies to the program group alone; rows of the model group stay
            // tappable whatever has been added.
            const bool isAdded = group == AddServiceGroup::program && addServiceRowAdded(*host, added);
            auto* mark = new ServiceBrandMark(*host, 32, isAdded ? std::optional<QColor>(p.textTertiary()) : std::nullopt);
            auto* row = new AddServiceRow(mark, host->displayName(), addServiceRowSubtitle(*host, group == AddServiceGroup::modelApi),
                                          isAdded, [this, host] { open(host); }, nullptr);
            row->setObjectName(QStringLiteral("add-row-") + host->id());
            rows.append(row);
        }
        // This extra row is appended even when no program is offered, in which case it is the only
        // row of the card and has no divider above it.
        if (group == AddServiceGroup::program) {
            if (!rows.isEmpty()) rows.append(new PanelRowDivider(16));
            auto* glyph = localAgentsText(QStringLiteral("\u2B07"), AppTextStyles::titleMedium(), p.textPrimary(), nullptr);
            auto* other = new AddServiceRow(glyph, l.localAgentsAddServiceOtherTitle(), l.localAgentsAddServiceOtherSubtitle(),
                                            false, [this] {
                // The lambda is a coroutine without captures on purpose: the closure is a
                // temporary that ends with this statement, while parameters are copied into the
                // coroutine frame and survive its suspension.
                fireAndForget("localAgents.add.other", [](QWidget* c, QWidget* page) -> Task<void> {
                    Task<QVariant> pushed = pushModalSubPage(c, page, appL10n().localAgentsAddServiceOtherTitle());
                    co_await std::move(pushed);
                }(this, new ChannelSetupPage(scope_, ChannelSetupPage::Kind::serviceDeclaration)));
            }, nullptr);
            other->setObjectName(QStringLiteral("add-row-other"));
            rows.append(other);
        }
        column->addWidget(new PanelCard(rows, true, content));
    }
    column->addStretch(1);
    scroll->setWidget(content);
    column_->addWidget(scroll);
}

// The type of the host decides the page: an ApiModelHost needs an address and key to be entered,
// any other host is probed on this machine.
void AddLocalAgentServiceSheet::open(const std::shared_ptr<const LocalAgentHost>& host)
{
    QWidget* page = nullptr;
    if (auto api = std::dynamic_pointer_cast<const ApiModelHost>(host)) page = new AddApiServiceFlowPage(scope_, api);
    else page = new AddLocalAgentServiceFlowPage(scope_, host);
    // The values travel as parameters and not as captures, because the frame outlives this
    // temporary lambda.
    fireAndForget("localAgents.add.flow", [](QWidget* context, QWidget* flow, QString title) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(context, flow, std::move(title));
        co_await std::move(pushed);
    }(this, page, host->displayName()));
}

AddLocalAgentServiceFlowPage::AddLocalAgentServiceFlowPage(ProviderContainer& scope,
                                                           std::shared_ptr<const LocalAgentHost> host, QWidget* parent)
    : QWidget(parent), scope_(scope), host_(std::move(host))
{
    setObjectName(QStringLiteral("add-program-flow"));
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(markBox(*host_, this));
    column->addSpacing(20);
    QLabel* name = localAgentsText(host_->displayName(), AppTextStyles::titleMedium(), p.textPrimary(), this, true);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    column->addSpacing(8);
    status_ = localAgentsText(QString(), AppTextStyles::bodySmall(), p.textSecondary(), this, true);
    status_->setAlignment(Qt::AlignCenter);
    status_->setObjectName(QStringLiteral("flow-status"));
    column->addWidget(status_);
    checkingDots_ = new CheckingDots(l.localAgentsStatusChecking(), this);
    checkingDots_->setObjectName(QStringLiteral("flow-checking"));
    column->addWidget(centred(checkingDots_, this));
    column->addSpacing(20);
    guidance_ = localAgentsText(QString(), AppTextStyles::bodySmall(), p.textSecondary(), this, true);
    guidance_->setAlignment(Qt::AlignCenter);
    guidance_->setMaximumWidth(440);
    guidance_->setObjectName(QStringLiteral("flow-guidance"));
    column->addWidget(centred(guidance_, this));
    detailSlot_ = new QVBoxLayout;
    column->addLayout(detailSlot_);
    column->addStretch(1);
    // The switch reports through setAllowTools, which merely records the choice; nothing is stored
    // before add runs.
    auto* toolsRow = new PanelToggleRow({.title = l.localAgentsServiceToolsToggle(),
                                         .subtitle = l.localAgentsServiceToolsConsequence(),
                                         .value = allowTools_,
                                         .onChanged = [this](bool v) { setAllowTools(v); }});
    inheritedNote_ = localAgentsText(l.localAgentsInheritedConfigNotice(), AppTextStyles::bodySmall(), p.textTertiary(), this, true);
    inheritedNote_->setObjectName(QStringLiteral("flow-inherited-config"));
    inheritedNote_->setContentsMargins(16, 0, 16, 12);
    toolsCard_ = new PanelCard({toolsRow, inheritedNote_}, true, this);
    column->addWidget(toolsCard_);
    column->addSpacing(20);
    installLink_ = new QuietLink(kitIcon(KitIcon::document), l.localAgentsInstallGuide(), [this] {
        if (host_->installUrl()) fireAndForget("localAgents.install", openLinkExternally(this, *host_->installUrl()));
    });
    column->addWidget(centred(installLink_, this));
    pickLink_ = new QuietLink(kitIcon(KitIcon::folder), l.localAgentsPickExecutable(), [this] { pickExecutable(); });
    column->addWidget(centred(pickLink_, this));
    // One button has two jobs, chosen at the time of the press: with a ready probe it adds the
    // service, otherwise it probes again.
    button_ = AppButton::primary(l.localAgentsServiceAdd(), [this] {
        if (probe_ && probe_->state == HostProbeState::ready) fireAndForget("localAgents.add.program", add());
        else fireAndForget("localAgents.probe", runProbe());
    }, {.fullWidth = true});
    button_->setObjectName(QStringLiteral("flow-button"));
    column->addWidget(button_);
    sub_ = scope_.listen(localAgentHostProbeProvider, [this](const LocalAgentHostProbes&) { refresh(); });
    // Has to come after the widgets above have been created, since refresh uses them without
    // testing for null.
    refresh();
    // Queued, so the first probe starts from the event loop after construction has finished. With
    // the page as context object, Qt drops the call if the page is destroyed before then.
    QMetaObject::invokeMethod(this, [this] { fireAndForget("localAgents.probe.first", runProbe()); }, Qt::QueuedConnection);
}

// The checkup comes from the shared probe state, not from probe_, so it can already be present
// while this page is still waiting for its own answer.
std::optional<HostCheckup> AddLocalAgentServiceFlowPage::checkup() const
{
    return scope_.read(localAgentHostProbeProvider).checkupFor(host_->id());
}

// Writes the value back to the switch as well, so that a call from code and a click by the user
// both leave the switch and allowTools_ equal.
void AddLocalAgentServiceFlowPage::setAllowTools(bool allow)
{
    allowTools_ = allow;
    if (auto* row = toolsCard_->findChild<PanelToggleRow*>()) row->toggle()->setValue(allow);
}

// Works in two stages: the probe result is shown as soon as it arrives, and the question about the
// owner's configuration follows and redraws the page just when its answer differs.
Task<void> AddLocalAgentServiceFlowPage::runProbe()
{
    // One check runs at a time. A further request made meanwhile is dropped, not queued.
    if (checking_) co_return;
    QPointer<AddLocalAgentServiceFlowPage> self(this);
    checking_ = true;
    // The old answer is cleared before the wait, so the page cannot show or act on a result that
    // is being checked again.
    probe_.reset();
    refresh();
    // The notifier is held in the coroutine frame, so it stays alive during the wait even if the
    // page is closed.
    const std::shared_ptr<LocalAgentHostProbeNotifier> probes = scope_.read(localAgentHostProbeProvider.notifier);
    const std::optional<HostProbe> answer = co_await probes->probeSingle(host_);
    if (!self) co_return;
    checking_ = false;
    probe_ = answer;
    refresh();
    // Codex runs with the owner's own configuration; a provider of its own there is worth a note.
    const bool inherited = co_await hostUsesOwnerProvider(host_->id());
    // The page may have gone during this second wait too, so the pointer is tested again before a
    // member is read.
    if (!self || inheritedConfig_ == inherited) co_return;
    inheritedConfig_ = inherited;
    refresh();
}

Task<void> AddLocalAgentServiceFlowPage::add()
{
    // One press stores once: a second one while storing, or after, does nothing.
    if (adding_ || added_ || !probe_ || probe_->state != HostProbeState::ready) co_return;
    // Set before the first suspension, which is what makes a second press return at the test
    // above.
    adding_ = true;
    refresh();
    QPointer<AddLocalAgentServiceFlowPage> self(this);
    // Own copies of the host and its id, because both are needed after waits during which the page
    // may be destroyed.
    const std::shared_ptr<const LocalAgentHost> host = host_;
    const QString id = host->id();
    // The tool permission is stored before the service is added. Adding wakes the auto-connect
    // rule, and a connection started by it asks for this permission.
    Task<void> tools = scope_.read(localAgentServiceToolsProvider.notifier)->setEnabled(id, allowTools_);
    co_await std::move(tools);
    Task<void> adding = scope_.read(addedLocalAgentServicesProvider.notifier)->add(id);
    co_await std::move(adding);
    // If the page was closed meanwhile, the service is stored all the same; what is skipped is the
    // page state and closing the sheet.
    if (!self) co_return;
    added_ = true;
    adding_ = false;
    // The sheet's result is the added host, so whoever opened the sheet can go on with it.
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(this)) sheet->closeWith(QVariant::fromValue(host));
}

Task<void> AddLocalAgentServiceFlowPage::usePickedExecutable(QString path)
{
    if (path.isEmpty()) co_return;
    QPointer<AddLocalAgentServiceFlowPage> self(this);
    // The path is set before the probe, so that the check covers the picked file.
    host_->setManualExecutablePath(path);
    co_await runProbe();
    // A notInstalled answer is what rejects the file. With needsLogin or failed, for example, the
    // picked path is kept, because a program was found there.
    if (!self || !probe_ || probe_->state != HostProbeState::notInstalled) co_return;
    host_->setManualExecutablePath(std::nullopt);
    showAppSnack(this, appL10n().localAgentsPickExecutableRejected(), AppSnackType::error);
}

void AddLocalAgentServiceFlowPage::pickExecutable()
{
    const LastPickDirectory lastFolder(scope_.read(preferenceStoreProvider), LastPickDirectory::hostExecutable);
    const QStringList files = QFileDialog::getOpenFileNames(this, appL10n().localAgentsPickExecutableTitle(host_->displayName()),
                                                            lastFolder.read().value_or(QString()));
    // Cancelling the dialog gives an empty list, and a selection of several files is ignored as
    // well.
    if (files.size() != 1 || files.first().isEmpty()) return;
    // Remembered before the check, so even a rejected file moves the folder in which the next
    // dialog opens.
    lastFolder.remember(files.first());
    fireAndForget("localAgents.pick", usePickedExecutable(files.first()));
}

QString AddLocalAgentServiceFlowPage::statusWord() const
{
    // Builds a throwaway widget to obtain exactly the text that the animated label shows.
    if (checking_) return CheckingDots(appL10n().localAgentsStatusChecking()).text();
    if (!probe_) return {};
    QString word = hostProbeStatusWord(probe_->state);
    // The version is appended for ready and failed, as in "word · 1.2.0"; in the other states the
    // word stands alone.
    const bool versioned = probe_->state == HostProbeState::ready || probe_->state == HostProbeState::failed;
    if (versioned && probe_->version && !probe_->version->isEmpty()) word += QStringLiteral(" \u00B7 ") + *probe_->version;
    return word;
}

// Gives the sentence under the status, or none when the checkup list already explains the problem
// or no result is available.
std::optional<QString> AddLocalAgentServiceFlowPage::guidance() const
{
    const AppLocalizations& l = appL10n();
    if (const std::optional<HostCheckup> c = checkup()) {
        if (const std::optional<HostCheck> failed = c->firstFailure(); failed && failed->hint) {
            // The same text lookup that the checkup list uses decides here. If it yields a hint
            // for the first failure, the list shows that hint and a second explanation would
            // repeat it.
            if (hostCheckHintText(*failed->hint, host_->loginCommand(), failed->hint->subject.value_or(QString()),
                                  host_->terminalCommand()))
                return std::nullopt;
        }
    }
    if (!probe_ || checking_) return std::nullopt;
    const QString name = host_->displayName();
    switch (probe_->state) {
    case HostProbeState::ready: return l.localAgentsAddFlowReadyBody(name);
    case HostProbeState::notInstalled: return l.localAgentsAddFlowNotDetectedBody(name);
    case HostProbeState::notRunning:
        if (probe_->detail && !probe_->detail->isEmpty()) return l.localAgentsAddFlowNotRunningBody(name, *probe_->detail);
        return l.localAgentsGuideGeneric();
    case HostProbeState::needsLogin:
        // The login sentence names two commands, so a host lacking either one gets the general
        // text.
        if (host_->terminalCommand() && host_->loginCommand())
            return l.localAgentsGuideLogin(*host_->terminalCommand(), *host_->loginCommand());
        return l.localAgentsGuideGeneric();
    case HostProbeState::failed: return l.localAgentsGuideFailed();
    }
    return std::nullopt;
}

QString AddLocalAgentServiceFlowPage::buttonLabel() const
{
    const AppLocalizations& l = appL10n();
    // During a check the button is disabled and carries the add label. "Check again" appears after
    // a result other than ready, or when there was no result.
    return checking_ || (probe_ && probe_->state == HostProbeState::ready) ? l.localAgentsServiceAdd() : l.localAgentsRecheck();
}

// isHidden reports the flag set on the widget itself, so the answer is also right while the page
// as a whole is not on screen. The note lies inside the card, hence both tests.
bool AddLocalAgentServiceFlowPage::showsInheritedConfigNote() const { return !inheritedNote_->isHidden() && !toolsCard_->isHidden(); }

bool AddLocalAgentServiceFlowPage::showsProxyHint() const
{
    return failure_ && failure_->showsProxyHint();
}

// Derives the whole page from checking_, probe_, adding_, added_, inheritedConfig_ and the shared
// checkup. It can be called at any time after construction and does not change those values.
void AddLocalAgentServiceFlowPage::refresh()
{
    status_->setText(statusWord());
    status_->setVisible(!checking_);
    checkingDots_->setVisible(checking_);
    const std::optional<QString> text = guidance();
    guidance_->setText(text.value_or(QString()));
    guidance_->setVisible(text.has_value());
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    // Spacers have no widget. Deferred deletion lets a click handler inside the old list finish
    // first.
    while (QLayoutItem* item = detailSlot_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // Both widgets were just scheduled for deletion, so the pointers are cleared before one of
    // them is possibly created again.
    failure_ = nullptr;
    checkupList_ = nullptr;
    const std::optional<HostCheckup> c = checkup();
    if (!checking_ && probe_ && probe_->state == HostProbeState::failed && probe_->detail && !probe_->detail->isEmpty()) {
        // The proxy hint is allowed when there is no checkup.
        failure_ = new ProbeFailureDetail(*probe_->detail, !c.has_value(), this);
        detailSlot_->addSpacing(12);
        detailSlot_->addWidget(centred(failure_, this));
    }
    if (c) {
        checkupList_ = new HostCheckupList(*c, host_->terminalCommand(), host_->loginCommand(),
                                           [](QString text) { QApplication::clipboard()->setText(text); }, this);
        detailSlot_->addSpacing(16);
        detailSlot_->addWidget(checkupList_);
    }
    // Both flags are false while checking, so the tools card and the two links are hidden until
    // there is a result.
    const bool ready = !checking_ && probe_ && probe_->state == HostProbeState::ready;
    const bool missing = !checking_ && probe_ && probe_->state == HostProbeState::notInstalled;
    toolsCard_->setVisible(ready);
    inheritedNote_->setVisible(inheritedConfig_);
    installLink_->setVisible(missing && host_->installUrl().has_value());
    const LocalAgentServiceKind kind = host_->serviceKind();
    // Picking a file makes sense for the two command line kinds; a model service or a channel
    // agent has no such link here.
    pickLink_->setVisible(missing && (kind == LocalAgentServiceKind::openSourceCli || kind == LocalAgentServiceKind::proprietaryCli));
    button_->setText(buttonLabel());
    button_->setEnabled(!checking_ && !adding_ && !added_);
}

AddApiServiceFlowPage::AddApiServiceFlowPage(ProviderContainer& scope, std::shared_ptr<const ApiModelHost> host, QWidget* parent)
    : QWidget(parent), scope_(scope), host_(std::move(host))
{
    setObjectName(QStringLiteral("add-api-flow"));
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(16);
    column->addWidget(markBox(*host_, this));
    // Builds a labelled input and returns its box, used to hide the whole field, together with the
    // edit itself. The text goes in through the constructor, before the signal is connected,
    // because refresh would otherwise run while later widgets do not exist yet.
    auto field = [&](const QString& label, const QString& text, const QString& hint, bool obscured) {
        auto* box = new QWidget(this);
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        boxColumn->setSpacing(8);
        boxColumn->addWidget(localAgentsText(label, AppTextStyles::bodySmall(), p.textTertiary(), box));
        auto* edit = new QLineEdit(text, box);
        edit->setPlaceholderText(hint);
        // The hidden field keeps the normal font, while the readable ones use a fixed-width font.
        if (obscured) edit->setEchoMode(QLineEdit::Password);
        else edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        boxColumn->addWidget(edit);
        column->addWidget(box);
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
        return std::pair{box, edit};
    };
    auto [nameBox, nameEdit] = field(l.localAgentsFieldName(), host_->displayName(), host_->displayName(), false);
    name_ = nameEdit;
    name_->setObjectName(QStringLiteral("api-name"));
    auto [urlBox, urlEdit] = field(l.localAgentsApiBaseUrl(), host_->defaultBaseUrl(), host_->defaultBaseUrl(), false);
    baseUrl_ = urlEdit;
    baseUrl_->setObjectName(QStringLiteral("api-base-url"));
    // For a vendor the address is hidden but still filled with the default, so canSubmit and the
    // verification read it like a typed one.
    urlBox->setVisible(host_->kind() != ApiServiceKind::vendor);
    auto [keyBox, keyEdit] = field(l.localAgentsApiKey(), QString(), l.localAgentsApiKeyHint(), true);
    key_ = keyEdit;
    key_->setObjectName(QStringLiteral("api-key"));
    keyBox->layout()->addWidget(localAgentsText(l.localAgentsApiKeyDisclosure(), AppTextStyles::bodySmall(), p.textTertiary(), keyBox, true));
    // A local service needs no key; canSubmit and verifyAndAdd make the same exception.
    keyBox->setVisible(host_->kind() != ApiServiceKind::local);
    modelsBox_ = new QWidget(this);
    auto* modelsColumn = new QVBoxLayout(modelsBox_);
    modelsColumn->setContentsMargins(0, 0, 0, 0);
    modelsColumn->addWidget(localAgentsText(l.localAgentsApiModel(), AppTextStyles::bodySmall(), p.textTertiary(), modelsBox_));
    models_ = new ModelPickerField({}, modelsBox_);
    models_->setObjectName(QStringLiteral("api-model"));
    modelsColumn->addWidget(models_);
    column->addWidget(modelsBox_);
    errorSlot_ = new QVBoxLayout;
    column->addLayout(errorSlot_);
    if (host_->installUrl()) {
        auto* link = new QuietLink(kitIcon(KitIcon::document),
                                   host_->kind() == ApiServiceKind::local ? l.localAgentsInstallGuide() : l.localAgentsApiGetKey(),
                                   [this] { fireAndForget("localAgents.api.link", openLinkExternally(this, *host_->installUrl())); });
        // keyLink_ is assigned in this branch alone, so refresh tests it before use.
        link->setObjectName(QStringLiteral("api-link"));
        keyLink_ = centred(link, this);
        column->addWidget(keyLink_);
    }
    column->addStretch(1);
    checkingLabel_ = centred(new CheckingDots(l.localAgentsApiVerifying()), this);
    column->addWidget(checkingLabel_);
    button_ = AppButton::primary(l.localAgentsApiVerifyAndAdd(), [this] { fireAndForget("localAgents.api.verify", verifyAndAdd()); },
                                 {.fullWidth = true});
    button_->setObjectName(QStringLiteral("api-submit"));
    column->addWidget(button_);
    refresh();
}

// A name and an address are required, and a key unless the service is local. Blanks do not count,
// so a name of three spaces leaves the button disabled.
bool AddApiServiceFlowPage::canSubmit() const
{
    if (verifying_) return false;
    if (name_->text().trimmed().isEmpty() || baseUrl_->text().trimmed().isEmpty()) return false;
    return host_->kind() == ApiServiceKind::local || !key_->text().trimmed().isEmpty();
}

QString AddApiServiceFlowPage::buttonLabel() const
{
    return error_ ? appL10n().localAgentsApiReverify() : appL10n().localAgentsApiVerifyAndAdd();
}

// Verifies first and stores afterwards. The steps are: find a model if none is chosen, verify with
// it, mint an id, save the configuration, probe the new instance and finally add its id.
Task<void> AddApiServiceFlowPage::verifyAndAdd()
{
    // Also stops a second press, since canSubmit is false while verifying_ is set.
    if (!canSubmit()) co_return;
    QPointer<AddApiServiceFlowPage> self(this);
    verifying_ = true;
    error_.reset();
    refresh();
    // The input is copied before the first wait, so the verification and the stored configuration
    // use the same values.
    const QString baseUrl = baseUrl_->text().trimmed();
    const QString key = host_->kind() == ApiServiceKind::local ? QString() : key_->text().trimmed();
    // The model is the picked one if there is one, else the first known one. When no model is
    // known, the service is asked for its list first.
    QString model = model_.trimmed();
    if (model.isEmpty() && !known_.isEmpty()) model = known_.first();
    const std::shared_ptr<const ApiModelHost> host = host_;
    if (model.isEmpty()) {
        Task<ApiVerifyResult> listing = host->verify(key, baseUrl, QStringLiteral("probe"), false);
        const ApiVerifyResult listed = co_await std::move(listing);
        if (!self) co_return;
        // This first call serves to obtain the list: its ok flag is not looked at, and an empty
        // list ends the attempt with the service's own error or a general text.
        if (listed.models.isEmpty()) {
            verifying_ = false;
            error_ = listed.error.value_or(appL10n().localAgentsApiNoModelsDetail());
            refresh();
            co_return;
        }
        model = listed.models.first();
        known_ = listed.models;
        model_ = model;
        refresh();
    }
    const ApiVerifyResult verified = co_await host->verify(key, baseUrl, model, true);
    if (!self) co_return;
    if (!verified.ok) {
        verifying_ = false;
        // An answer without models keeps the list from before, so the user does not lose the
        // picker after a failed attempt.
        if (!verified.models.isEmpty()) known_ = verified.models;
        // Even an empty message sets error_. No error box appears then, but the button still
        // changes to the label for verifying again.
        error_ = verified.error.value_or(QString());
        // A model that is not in the known list is cleared, and refresh then falls back to the
        // first known one.
        model_ = known_.contains(model) ? model : QString();
        refresh();
        co_return;
    }
    std::exception_ptr failure;
    try {
        // Takes the ids of the added services and those of the stored configurations, because a
        // configuration can exist without its service having been added. Minting from one source
        // alone could reuse an id and overwrite that configuration.
        QSet<QString> inUse;
        for (const QString& id : scope_.read(addedLocalAgentServicesProvider)) inUse.insert(id);
        const auto stored = scope_.read(apiServiceConfigProvider); // the loop reads into it
        for (const auto& entry : stored.configs.entries()) inUse.insert(entry.first);
        const QString serviceId = LocalAgentHosts::mintServiceInstanceId(host->id(), inUse);
        const std::shared_ptr<const LocalAgentHost> instance = host->forInstance(serviceId, name_->text());
        ApiServiceConfig config;
        config.baseUrl = baseUrl;
        config.displayName = name_->text().trimmed();
        config.apiKey = key;
        config.defaultModel = model;
        config.knownModels = verified.models;
        // Stored just when the verification gave an answer about images, so an unknown result is
        // not recorded as a refusal.
        if (verified.visionAccepted) config.visionByModel.put(model, *verified.visionAccepted);
        // Tool support counts as present when the verification gave no answer about it.
        config.supportsTools = verified.toolsAccepted.value_or(true);
        // The configuration is saved before the id is added, so listeners of the added services
        // find it stored when they react.
        Task<void> saving = scope_.read(apiServiceConfigProvider.notifier)->save(serviceId, config);
        co_await std::move(saving);
        Task<std::optional<HostProbe>> probing = scope_.read(localAgentHostProbeProvider.notifier)->probeSingle(instance);
        // The result of this probe is not examined: a host that answers as not ready is added all
        // the same, while an exception ends up in the handler below.
        co_await std::move(probing);
        Task<void> adding = scope_.read(addedLocalAgentServicesProvider.notifier)->add(serviceId);
        co_await std::move(adding);
    } catch (...) {
        // The exception is kept and dealt with after the page has been tested, since showing the
        // error needs the page.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // A failed storing step ends verifying and says why, so the user can try again.
        verifying_ = false;
        error_ = humanError(failure);
        refresh();
        co_return;
    }
    // Closes with an empty result, unlike the program page, which hands over its host.
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(this)) sheet->closeWith({});
}

// Runs after each edit and each change of state, and derives the page from verifying_, known_,
// model_ and error_. Of these it may correct model_.
void AddApiServiceFlowPage::refresh()
{
    const bool editable = !verifying_;
    name_->setEnabled(editable);
    baseUrl_->setEnabled(editable);
    key_->setEnabled(editable);
    modelsBox_->setVisible(!known_.isEmpty());
    // Keeps the rule that model_ is one of known_ whenever that list is not empty. With known_ =
    // {a, b} and model_ = c, the selection becomes a.
    if (!known_.isEmpty() && !known_.contains(model_)) model_ = known_.first();
    // Read-only while verifying: no change handler.
    models_->setOptions({.models = known_,
                         .value = model_,
                         .onChanged = editable ? std::function<void(QString)>([this](QString picked) {
                             model_ = std::move(picked);
                             refresh();
                         })
                                               : std::function<void(QString)>()});
    if (keyLink_) keyLink_->setVisible(!verifying_);
    // The box is made anew on each call, because its text and the proxy hint are fixed at
    // construction.
    if (errorBox_) {
        errorBox_->deleteLater();
        errorBox_ = nullptr;
    }
    if (error_ && !error_->isEmpty()) {
        errorBox_ = new ProbeFailureDetail(*error_, true, this);
        errorSlot_->addWidget(errorBox_);
    }
    // The moving dots take the button's place while verifying, so exactly one of the two is shown.
    checkingLabel_->setVisible(verifying_);
    button_->setVisible(!verifying_);
    button_->setText(buttonLabel());
    button_->setEnabled(canSubmit());
}
