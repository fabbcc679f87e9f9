#pragma once
// The mini-app tab on "/zandel": the header with the help link and, while a mini app's window
// is open, "Close all"; then one card per owning agent in the user's order (the apps without
// known owner last), which the user rearranges by dragging a card onto another, or the
// introduction when the user has no mini apps. The page holds no data: it rebuilds from the
// entries controller and the saved order.
//
//   addZandelTabRoutes(pages, scope);

#include "app/features/zandel/logic/zandel_agent_groups.h"

#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <vector>

class AppButton;
class ReorderableCardGrid;
class RoutePages;
class QScrollArea;
class QVBoxLayout;
class ZandelAgentGroupCard;

class ZandelDesktopPage : public QWidget {
    Q_OBJECT
public:
    explicit ZandelDesktopPage(ProviderContainer& scope, QWidget* parent = nullptr);
    ~ZandelDesktopPage() override;

    bool showsIntro() const;
    AppButton* closeAllButton() const { return closeAll_; }
    QWidget* helpLink() const { return help_; }
    ReorderableCardGrid* grid() const { return grid_; }
    // The cards as shown, the one without owner last.
    QList<ZandelAgentGroupCard*> cards() const { return cards_; }
    int tileColumns() const { return columns_; }
    // What a drop of card `from` onto card `to` does.
    void swapCards(int from, int to);
    void rebuildNow();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRebuild();
    void openEntry(const ZandelEntry& entry);
    static Task<void> openAgentChat(QPointer<ZandelDesktopPage> self, ProviderContainer* scope, QString ownerAgentId);
    double bodyWidth() const;

    ProviderContainer& scope_;
    AppButton* closeAll_;
    QWidget* help_;
    QScrollArea* scroll_;
    QWidget* intro_;
    QWidget* gridSlot_;
    ReorderableCardGrid* grid_ = nullptr;
    QList<ZandelAgentGroupCard*> cards_;
    QStringList ownerIds_; // the owned cards' owners as shown
    int columns_ = 0;
    bool rebuildQueued_ = false;
    std::vector<ProviderSubscription> subs_;
};

// The tab's route "/zandel".
void addZandelTabRoutes(RoutePages& pages, ProviderContainer& scope);
