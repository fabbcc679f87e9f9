#pragma once
// The Local Agents tab on "/local-agents": the feed header with its help link, the sections
// (capabilities with the add tile, agents in the user's order with the create tile) or, while
// local agents are off, the introduction, and the footer with the master switch and links.
// The page holds no data: it rebuilds from the providers and hands every action to
// LocalAgentsPageActions.
//
//   addLocalAgentsPages(pages, scope);

#include "app/features/local_agents/presentation/local_agents_cards.h"
#include "app/features/local_agents/presentation/local_agents_page_actions.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <memory>
#include <vector>

class AppSwitch;
class LocalAgentsTileGrid;
class ReorderableCardGrid;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class RoutePages;

class LocalAgentsDesktopPage : public QWidget {
    Q_OBJECT
public:
    explicit LocalAgentsDesktopPage(ProviderContainer& scope, QWidget* parent = nullptr);
    ~LocalAgentsDesktopPage() override;

    LocalAgentsPageActions& actions() { return *actions_; }
    LocalAgentsTileGrid* servicesGrid() const { return services_; }
    // The Agents section's board: its cards, then the create tile.
    ReorderableCardGrid* agentsGrid() const { return agents_; }
    AppSwitch* masterSwitch() const { return switch_; }
    // The introduction shows instead of the sections while local agents are off.
    bool showsIntro() const;
    bool showsNoServiceHint() const;
    // The board keys in the order the Agents section shows them.
    const QList<QString>& boardKeys() const { return boardKeys_; }
    // What a drop of card `from` onto card `to` does.
    void swapCards(int from, int to);
    // Rebuilds now instead of on the next turn.
    void rebuildNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitAgentTiles();
    void scheduleRebuild();
    void rebuildSections();
    QWidget* buildIntro();
    QWidget* buildFooter();
    LocalAgentsChannelCardInputs channelCardInputs(const LocalAgentsChannelPort& port, const LocalAgentsChannelAgent& a);
    LocalAgentsChannelCardInputs pipeCardInputs(const LocalAgentsChannelPipe& pipe);

    ProviderContainer& scope_;
    std::unique_ptr<LocalAgentsPageActions> actions_;
    QScrollArea* scroll_;
    QWidget* sections_;
    QWidget* intro_;
    LocalAgentsTileGrid* services_;
    QWidget* agentsSlot_;
    ReorderableCardGrid* agents_ = nullptr;
    QList<QWidget*> agentTiles_;
    QLabel* noServiceHint_;
    AppSwitch* switch_;
    QList<QString> boardKeys_;
    bool rebuildQueued_ = false;
    std::vector<ProviderSubscription> subs_;
};

// Registers the tab's page.
void addLocalAgentsPages(RoutePages& pages, ProviderContainer& scope);
