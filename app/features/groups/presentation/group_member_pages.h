#pragma once
// The twin pages that change a group's membership: adding friends and removing members. Both
// tick people in the friend picker and apply the change one person at a time.

#include "app/features/groups/logic/membership_changes.h"
#include "app/core/widgets/shared/friend_picker_area.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QList>
#include <QSet>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class AppButton;

// What the two pages share: the selection, the busy flag, the footer and the loop.
class GroupMembershipPage : public QWidget {
    Q_OBJECT
public:
    ~GroupMembershipPage() override;
    const QList<QString>& selected() const { return selected_; }
    bool busy() const { return busy_; }
    AppButton* actionButton() const { return action_; }
    FriendMultiPickerBody* picker() const { return list_->picker(); }
    QString emptyText() const { return emptyText_; }
    QString titleText() const;
    void toggle(const QString& id);
    void confirm();

protected:
    GroupMembershipPage(ProviderContainer& scope, QString chatId, MembershipChange kind, QWidget* parent);
    // Shows the entries the source gives, or the page's empty block when there are none.
    template <typename T> void showEntries(const AsyncValue<T>& source, const QList<PickerEntry>& entries)
    {
        list_->setSource(source, entries, QSet<QString>(selected_.cbegin(), selected_.cend()));
    }
    void showEvent(QShowEvent* event) override;
    ProviderContainer& scope_;
    QString chatId_;

private:
    void refresh();
    MembershipChange kind_;
    QList<QString> selected_;
    bool busy_ = false;
    FriendPickerArea* list_;
    AppButton* action_ = nullptr;
    QString emptyText_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class GroupMemberPickerPage : public GroupMembershipPage {
    Q_OBJECT
public:
    GroupMemberPickerPage(ProviderContainer& scope, QString chatId, QSet<QString> participantIds, QWidget* parent = nullptr);

private:
    void rebuild();
    QSet<QString> participantIds_;
    std::vector<ProviderSubscription> subs_;
};

class GroupMemberRemovePage : public GroupMembershipPage {
    Q_OBJECT
public:
    GroupMemberRemovePage(ProviderContainer& scope, QString chatId, QWidget* parent = nullptr);

private:
    void rebuild();
    std::vector<ProviderSubscription> subs_;
    std::map<QString, ProviderSubscription> peerSubs_;
};
