#pragma once
// The group information page's member grid: up to three rows of member tiles with the add and
// remove tiles, then a "View all n members" row when the members do not fit.

#include "app/features/chat/logic/conversation_details.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;
class QVBoxLayout;

struct GroupInfoMemberGridInputs {
    QList<ConversationParticipant> participants; // in display order
    bool showAdd = false;
    bool showRemove = false;
    std::function<void(const ConversationParticipant&)> onMemberTap;
    std::function<void()> onAdd;
    std::function<void()> onRemove;
    std::function<void()> onViewAll;
};

// One member: avatar and name from the peer record (placeholders while it loads), role label.
class GroupMemberTile : public QWidget {
    Q_OBJECT
public:
    GroupMemberTile(ProviderContainer& scope, ConversationParticipant participant, std::function<void()> onTap,
                    QWidget* parent = nullptr);
    QString shownName() const;
    QString roleText() const;
    bool loading() const { return loading_; }
    bool gone() const { return gone_; }
    QString avatarName() const { return avatarName_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuild();
    ProviderContainer& scope_;
    ConversationParticipant participant_;
    std::function<void()> onTap_;
    QVBoxLayout* column_;
    QLabel* name_ = nullptr;
    QLabel* role_ = nullptr;
    bool loading_ = true;
    bool gone_ = false;
    QString avatarName_;
    std::vector<ProviderSubscription> subs_;
};

class GroupInfoMemberGrid : public QWidget {
    Q_OBJECT
public:
    GroupInfoMemberGrid(ProviderContainer& scope, GroupInfoMemberGridInputs inputs, QWidget* parent = nullptr);
    QList<GroupMemberTile*> memberTiles() const { return tiles_; }
    QWidget* addTile() const { return add_; }
    QWidget* removeTile() const { return remove_; }
    // The view-all row, or none.
    QWidget* viewAllRow() const { return viewAll_; }
    int columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild(int width);
    ProviderContainer& scope_;
    GroupInfoMemberGridInputs inputs_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    QList<GroupMemberTile*> tiles_;
    QWidget* add_ = nullptr;
    QWidget* remove_ = nullptr;
    QWidget* viewAll_ = nullptr;
    int columns_ = 0;
};
