#pragma once
// The moments tab: the feed header, a centred column of moment cards (at most 608 wide inside
// 640), the next page asked for within 600 px of the end, the empty and failed views, and the
// refresh and post buttons floating at the lower right. Cards are kept by moment id, so a
// moment arriving on top leaves every open composer under its own moment. Only the cards near
// the visible part are built; the others hold their place at their last measured (or
// estimated) height, and a card far away is taken back unless its composer is in use. A few
// taken-back cards wait, hidden, to be bound to the next moments that come near.
//
//   addMomentsPages(pages, scope);  // "/moments"

#include "app/core/router/desktop_refresh.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "platform/state/state.h"

#include <QHash>
#include <QWidget>

class AsyncValueViewBase;
class RoutePages;
class MomentCardDesktop;
class MomentTextLayouts;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
template <typename T> class AsyncValueView;

void addMomentsPages(RoutePages& pages, ProviderContainer& scope);

namespace MomentsPageLook {
inline constexpr int kColumnMax = 640;
inline constexpr int kSide = 16;
inline constexpr int kEnds = 16;
inline constexpr int kGap = 12;
inline constexpr int kLoadMoreWithin = 600;
inline constexpr int kFabInset = 24;
inline constexpr int kRefreshFab = 32;
inline constexpr int kPublishFab = 48;
inline constexpr int kScrollTopMs = 320;
} // namespace MomentsPageLook

// A round floating button that grows to 1.06 while hovered (150 ms); a busy one shows a
// 16 px spinner, keeps its size and ignores taps.
class MomentsFab : public QWidget {
    Q_OBJECT
public:
    MomentsFab(int side, bool accent, QString glyph, const QString& name, QString tooltip, std::function<void()> onTap,
               QWidget* parent = nullptr);
    ~MomentsFab() override;
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    double scale() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Motion;
    int side_;
    bool accent_;
    QString glyph_;
    std::function<void()> onTap_;
    bool busy_ = false;
    std::unique_ptr<Motion> motion_;
    QWidget* spinner_ = nullptr;
};

class MomentsPageDesktop : public QWidget {
    Q_OBJECT
public:
    explicit MomentsPageDesktop(ProviderContainer& scope, QWidget* parent = nullptr);
    ~MomentsPageDesktop() override;

    // The built cards, in the order shown.
    QList<MomentCardDesktop*> cards() const;
    // The built card of a moment, or none.
    MomentCardDesktop* cardFor(const QString& momentId) const { return cards_.value(momentId); }
    // Every moment the feed shows, in order, built or not.
    const MomentList& shownMoments() const { return shown_; }
    // Scrolls until the moment's card is built and returns it; none for a moment not shown.
    MomentCardDesktop* showMoment(const QString& momentId);
    QScrollArea* scrollArea() const { return scroll_; }
    // The footer's text ("No more moments"), empty while none or while the spinner shows.
    QString footerText() const;
    bool footerSpinning() const;
    bool footerShown() const;
    // What the non-list area shows; none while the list shows.
    AsyncValueViewBase* statusView() const;
    MomentsFab* refreshFab() const { return refreshFab_; }
    MomentsFab* publishFab() const { return publishFab_; }
    bool refreshing() const { return refreshing_; }

    Task<void> refresh();
    void publish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();
    // Positions every built card and the footer, and sizes the column.
    void placeColumn();
    // Builds the cards near the visible part, measures them and lets the far idle ones go.
    void syncWindow();
    // Takes the built cards' heights anew after one of them changed its own.
    void remeasure();
    bool measureBuilt(int& shift);
    void releaseFar();
    // A card for the moment: a waiting one bound to it, or a new one.
    MomentCardDesktop* cardOf(const MomentItem& moment);
    // Keeps the card for a later moment, or lets it go once enough wait.
    void takeBack(MomentCardDesktop* card);
    // The page's Tab stops in the order shown: the floating buttons, then each built card's.
    QList<QWidget*> tabStops() const;
    int heightAt(int index) const;
    int cardWidth() const;
    void placeFabs();
    void onScroll();
    void scrollToTop();
    static Task<void> runPublish(QPointer<MomentsPageDesktop> self, ProviderContainer* scope);

    ProviderContainer& scope_;
    QStackedWidget* stack_;
    AsyncValueView<MomentList>* status_;
    QScrollArea* scroll_;
    QWidget* column_;
    QWidget* footer_;
    QLabel* footerText_;
    QWidget* footerSpinner_;
    MomentList shown_;
    QHash<QString, int> indexOf_;
    QHash<QString, MomentCardDesktop*> cards_;
    // The cards' texts laid out once per text and width, for cards built and bound anew.
    std::shared_ptr<MomentTextLayouts> textLayouts_;
    // Hidden, bound to no shown moment, waiting for one.
    std::vector<MomentCardDesktop*> spare_;
    // Measured heights by moment id at measuredWidth_, kept for cards that went.
    QHash<QString, int> heights_;
    int measuredWidth_ = -1;
    // heights_ (or the estimate) by index, and whether the feed or the width changed since.
    std::vector<int> base_;
    bool baseStale_ = true;
    // Each shown moment's top and the height it is placed at, by index.
    std::vector<int> tops_;
    std::vector<int> placed_;
    bool syncing_ = false;
    MomentsFab* refreshFab_;
    MomentsFab* publishFab_;
    bool refreshing_ = false;
    std::shared_ptr<RefreshRegistry> registry_;
    RefreshRegistry::Callback refreshCallback_;
    std::unique_ptr<class QVariantAnimation> scrollAnimation_;
    std::vector<ProviderSubscription> subs_;
};
