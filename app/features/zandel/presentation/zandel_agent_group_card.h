#pragma once
// One card of the mini-app tab: the owning agent (its avatar and name, "made these for you"),
// or the apps without known owner, over a grid of the apps' tiles. A click on the header opens
// the agent's chat; a tile opens its app, its menu removes it; a running app is outlined.
//
//   auto* card = new ZandelAgentGroupCard(scope, {.group = g, .columns = 4, .onOpen = open, .onOpenChat = chat});

#include "app/features/zandel/logic/zandel_agent_groups.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#include "platform/time/clock.h"
#endif

#include <QSet>
#include <QWidget>

#include <functional>

class DesktopAgentCardHeader;
class QVBoxLayout;
class ZandelTile;

struct ZandelAgentGroupCardOptions {
    ZandelAgentGroup group;
    int columns = ZandelTabLook::kMinColumns;
    QSet<QString> warmHosts; // hosts with an open window
    std::function<void(const ZandelEntry&)> onOpen;
    std::function<void(const QString& ownerAgentId)> onOpenChat; // none: the header opens nothing
    std::function<void(const ZandelEntry&)> onRemove;
};

// The small speech bubble at the header's end; its tooltip shows 300 ms after the pointer came.
class ZandelChatGlyph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 20;
    static constexpr int kTooltipDelayMs = 300;
    explicit ZandelChatGlyph(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    TimerHandle tip_;
};

class ZandelAgentGroupCard : public QWidget {
    Q_OBJECT
public:
    ZandelAgentGroupCard(ProviderContainer& scope, ZandelAgentGroupCardOptions options, QWidget* parent = nullptr);

    static int widthFor(int columns) { return zandelCardWidthFor(columns); }
    const ZandelAgentGroupCardOptions& options() const { return options_; }
    bool opensChat() const;
    QString shownName() const { return name_; }
    DesktopAgentCardHeader* header() const { return header_; }
    ZandelChatGlyph* chatGlyph() const { return glyph_; }
    const QList<ZandelTile*>& tiles() const { return tiles_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader();
    QWidget* buildTiles();

    ProviderContainer& scope_;
    ZandelAgentGroupCardOptions options_;
    QVBoxLayout* column_;
    DesktopAgentCardHeader* header_ = nullptr;
    ZandelChatGlyph* glyph_ = nullptr;
    QString name_;
    bool hovered_ = false;
    QList<ZandelTile*> tiles_;
    ProviderSubscription displaySub_;
};
