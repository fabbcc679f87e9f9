#pragma once
// One moment of the desktop feed: author, time, text, images and files, the heart and comment
// pills and the comments section, with the owner's delete menu and, for other authors, the
// hide menu. The card follows one moment id: the page hands it that moment's newer versions,
// and a card the page took back and keeps for later is bound to another moment as a whole.
//
//   auto* card = new MomentCardDesktop(scope, moment, textLayouts, column);
//   card->setMoment(updated);
//   card->rebind(other);                  // another id: header, body, pills and comments anew

#include "app/features/moments/data/moment_item.h"
#include "app/features/moments/presentation/moment_media_views.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QWidget>

class CommentsSectionDesktop;
class MomentImageGrid;
class MomentTextLayouts;
class MomentTextView;
class QLabel;
class QVBoxLayout;
class UnifiedAvatar;

// The menu entry that hides an author's moments or shows them again, at a global position.
Task<void> showMomentHideMenu(QWidget* context, ProviderContainer& scope, QString authorId, QPoint at);

// "Hide their moments" and a switch that follows the hidden set.
class MomentHideSwitchRow : public QWidget {
    Q_OBJECT
public:
    MomentHideSwitchRow(ProviderContainer& scope, QString authorId, QWidget* parent = nullptr);
    class AppSwitch* toggle() const { return switch_; }

private:
    ProviderContainer& scope_;
    QString authorId_;
    class AppSwitch* switch_ = nullptr;
    ProviderSubscription sub_;
};

class MomentCardDesktop : public QWidget {
    Q_OBJECT
public:
    // The text layouts are shared with the page's other cards (none: the card keeps its own).
    MomentCardDesktop(ProviderContainer& scope, MomentItem moment, std::shared_ptr<MomentTextLayouts> textLayouts = nullptr,
                      QWidget* parent = nullptr);

    const MomentItem& moment() const { return moment_; }
    void setMoment(MomentItem moment);
    // Shows another moment: building a card's widgets costs far more than filling them.
    void rebind(MomentItem moment);
    bool own() const;

    CommentsSectionDesktop* comments() const { return comments_; }
    QWidget* likePill() const { return likePill_; }
    QWidget* commentPill() const { return commentPill_; }
    QWidget* moreButton() const { return more_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* timeLabel() const { return time_; }
    // The moment's pictures; none without any (a kept grid waits hidden).
    MomentImageGrid* imageGrid() const { return moment_.images.isEmpty() ? nullptr : grid_; }
    QWidget* fileList() const { return files_; }
    UnifiedAvatar* avatar() const { return avatar_; }

    // Its Tab stops top to bottom: itself, the avatar, the more button, the pictures and files,
    // the pills, then the comments section's.
    QList<QWidget*> tabStops() const;
    // The owner menu (own moments) or the hide menu, at a global position.
    void openMenu(QPoint at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A click on the author's avatar opens their card with "Send message".
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildHeader();
    void syncAccessibleName();
    void openAuthorCard(QPoint at);
    void rebuildBody();
    MomentMediaActions mediaActions();
    void syncPills();
    void openOwnerMenu(QPoint at);
    void mediaMenu(const ViewerContent& content, QPoint at);
    static Task<void> runDeleteWithLoading(QPointer<MomentCardDesktop> self, ProviderContainer* scope, QString momentId);

    ProviderContainer& scope_;
    MomentItem moment_;
    QVBoxLayout* column_;
    UnifiedAvatar* avatar_ = nullptr;
    QLabel* name_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* time_ = nullptr;
    QWidget* more_ = nullptr;
    QWidget* body_ = nullptr;
    std::shared_ptr<MomentTextLayouts> textLayouts_;
    MomentTextView* text_ = nullptr;
    MomentImageGrid* grid_ = nullptr;
    QWidget* files_ = nullptr;
    QWidget* likePill_ = nullptr;
    QWidget* commentPill_ = nullptr;
    CommentsSectionDesktop* comments_ = nullptr;
    std::vector<ProviderSubscription> subs_;
};
