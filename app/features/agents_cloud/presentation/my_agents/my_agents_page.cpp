/*
 * Shows the agents from myAgentsProvider as tappable tiles and starts the registration of a new
 * one. The page gives the provider's current value to an AsyncValueView and forwards later values
 * to it; the builders set in the constructor turn them into tiles or the empty state. A tap goes
 * from the tile through its callback to openAgent_, which is set from outside. The add action and
 * the empty state both run registerAgent(), which ends by reloading the same provider, so a new
 * agent reaches the list by the usual path.
 */
#include "app/features/agents_cloud/presentation/my_agents/my_agents_page.h"

#include "app/core/router/app_router.h"
#include "app/core/shell/agent_pairing_port.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

// Collecting the filled parts first means the separator appears just between two of them: platform
// "X" with bio "Y" gives "X · Y", platform "X" alone gives "X", and neither gives an empty string.
QString myAgentsTileSubtitle(const AgentInfo& agent)
{
    QStringList parts;
    if (!agent.platform.isEmpty()) parts << agent.platform;
    if (!agent.bio.isEmpty()) parts << agent.bio;
    return parts.join(QStringLiteral(" \u00b7 "));
}

MyAgentsTile::MyAgentsTile(ProviderContainer& scope, AgentInfo agent, std::function<void(const AgentInfo&)> onTap,
                           QWidget* parent)
    : QFrame(parent), agent_(std::move(agent)), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("my-agents-tile"));
    setCursor(Qt::PointingHandCursor);
    const AppPalette& palette = AppPaletteContext::palette(this);
    setStyleSheet(QStringLiteral("#my-agents-tile { background: %1; } #my-agents-tile:hover { background: %2; }")
                      .arg(palette.surface().name(), palette.surfaceMuted().name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* avatar = new UnifiedAvatar(scope, {.name = agent_.nickname.isEmpty() ? QStringLiteral("A") : agent_.nickname,
                                             .agent = true,
                                             .size = 48,
                                             .presenceUserId = agent_.userId,
                                             .avatarUrl = agent_.avatarUrl});
    // Lets clicks on the picture fall through to the tile, so the whole row reacts as one target.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(avatar);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* name = new QLabel(agent_.nickname);
    name->setObjectName(QStringLiteral("my-agents-name"));
    QFont f = name->font();
    f.setPixelSize(15);
    name->setFont(f);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textPrimary().name()));
    lines->addWidget(name);
    auto* sub = new QLabel(myAgentsTileSubtitle(agent_));
    sub->setObjectName(QStringLiteral("my-agents-subtitle"));
    sub->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(palette.textSecondary().name()));
    sub->setMinimumWidth(0);
    lines->addWidget(sub);
    row->addLayout(lines, 1);
}

void MyAgentsTile::tap()
{
    if (onTap_) onTap_(agent_);
}

void MyAgentsTile::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt keeps sending mouse events to the widget that was pressed, even outside its bounds. The
    // rect test therefore lets the user cancel by dragging off the tile before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

MyAgentsPage::MyAgentsPage(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("my-agents-page"));
    const AppLocalizations& l = appL10n();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QLabel(l.agentMyAgents());
    title->setObjectName(QStringLiteral("my-agents-title"));
    ProviderContainer* s = &scope_;
    auto* back = new AppBackButton(kitIcon(KitIcon::back), [s] {
        // Goes back one step when the router can pop; otherwise, as when this route has nothing
        // beneath it, it goes to the chat route, so the button still leads somewhere.
        if (const std::shared_ptr<AppRouter> router = s->read(appRouterProvider))
            if (!router->pop()) router->go(app_paths::chat);
    });
    const QIcon addIcon = kitIcon(KitIcon::add);
    QLabel* addGlyph = nullptr;
    if (addIcon.isNull()) {
        // Without an icon theme the action would draw nothing at all.
        addGlyph = new QLabel(QStringLiteral("+"));
        addGlyph->setStyleSheet(QStringLiteral("font-size: 22px;"));
    }
    auto* add = new AppBarActionIcon({.icon = addIcon,
                                      .onTap = [this] { fireAndForget("agentPairing.register", registerAgent()); },
                                      .tooltip = l.agentRegister(),
                                      .iconControl = addGlyph});
    add->setObjectName(QStringLiteral("my-agents-add"));
    layout->addWidget(new FrostedAppBar({.title = title, .leading = back, .actions = {add}, .centerTitle = true}));

    AsyncValueViewOptions<AgentList> options;
    options.fillViewport = true;
    // Decides between the two builders below: a loaded list without agents gets the empty state,
    // any other loaded list gets the tiles.
    options.isEmpty = [](const AgentList& list) { return list.isEmpty(); };
    options.empty = [this]() -> QWidget* {
        auto* empty = new EmptyState(kitIcon(KitIcon::agent), appL10n().agentEmptyTitle(),
                                     appL10n().agentRegister(),
                                     [this] { fireAndForget("agentPairing.register", registerAgent()); });
        empty->setObjectName(QStringLiteral("my-agents-empty"));
        return empty;
    };
    // Builds the whole list afresh from the value it is given, reading the palette at that time
    // and not when the page was constructed.
    options.data = [this](const AgentList& list) -> QWidget* {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("my-agents-list"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        const AppPalette& palette = AppPaletteContext::palette(this);
        for (qsizetype i = 0; i < list.size(); ++i) {
            // Lines go between tiles and not above the first, so three agents get two lines.
            if (i > 0) {
                auto* line = new QFrame;
                line->setFixedHeight(1);
                line->setContentsMargins(76, 0, 0, 0);
                auto* holder = new QHBoxLayout;
                // 76 is the tile's left margin of 16, the avatar's 48 and the spacing of 12, so
                // the line starts where the text starts. It has to change together with those
                // three.
                holder->setContentsMargins(76, 0, 0, 0);
                line->setStyleSheet(QStringLiteral("background: %1;").arg(palette.border().name()));
                holder->addWidget(line);
                v->addLayout(holder);
            }
            // openAgent_ is read at the time of the tap, so setOpenAgent() may be called after the
            // tiles were built; until then a tap does nothing.
            v->addWidget(new MyAgentsTile(scope_, list[i], [this](const AgentInfo& agent) {
                if (openAgent_) openAgent_(this, agent);
            }));
        }
        // Takes up the height left over by a short list, so the tiles stay together at the top.
        v->addStretch(1);
        scroll->setWidget(inner);
        return scroll;
    };
    // The view must exist before the subscription below, whose callback uses it without a null
    // check.
    view_ = new AsyncValueView<AgentList>(scope_.read(myAgentsProvider), std::move(options), this);
    layout->addWidget(view_, 1);
    sub_ = scope_.listen(myAgentsProvider, [this](const AsyncValue<AgentList>& value) { view_->setValue(value); });
}

// Runs in three steps: the optional gate, the create page as a modal, then the reload. The page
// can be destroyed during either wait, so self is checked again after each one before the page is
// used.
Task<void> MyAgentsPage::registerAgent()
{
    QPointer<MyAgentsPage> self(this);
    // A local reference to the container, so the code after a wait doesn't have to reach through
    // this for it.
    ProviderContainer& scope = scope_;
    const AgentPairingPort port = scope.read(agentPairingPortProvider);
    // Stays true when no gate is installed, which leads straight to the create page.
    bool goOn = true;
    if (port.desktopHandoffGate) {
        auto gate = port.desktopHandoffGate(this, false);
        goOn = co_await std::move(gate);
    }
    // A gate that answers false skips the create page but not the reload at the end.
    if (goOn && self) {
        debugPrint(std::string("[agent_pairing] create-agent page opened"));
        auto sheet = pushAsModal(self, new CreateAgentPage(scope), {.title = appL10n().agentRegister()});
        // Waits until the modal has closed, so the reload below comes after the user is done and
        // can pick up an agent created there.
        co_await std::move(sheet);
    }
    if (!self) co_return;
    // Reloads after a cancelled sheet as well, since the code doesn't look at its result. The load
    // isn't awaited: registerAgent() ends at once, and the new list arrives through the
    // subscription.
    fireAndForget("agentPairing.reload", scope.read(myAgentsProvider.notifier)->load());
}
