/*
 * Declares the page that changes a group's add policy and admins, and the picker it opens to
 * promote a member. The picker knows nothing of the group: it gets the candidate ids and a promote
 * function, and awaits that function before closing. The plain getters return what the last build
 * or action left in the fields and trigger no reading.
 */
#pragma once
// The owner's group management: who may add members, and appointing or dismissing admins;
// the admin picker lists the ordinary members for promotion.

#include "app/features/chat/logic/conversation_details.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// A forward declaration is enough, as the header only holds a pointer to the layout.
class QVBoxLayout;

class GroupManagePage : public QWidget {
    Q_OBJECT
public:
    GroupManagePage(ProviderContainer& scope, QString chatId, QWidget* parent = nullptr);
    ~GroupManagePage() override;

    // The policy the check mark is on ("all_members" or "owner_only"); empty without details.
    QString shownPolicy() const { return shownPolicy_; }
    bool saving() const { return saving_; }
    QList<QString> adminIds() const { return adminIds_; }
    QList<QString> memberIds() const { return memberIds_; }

    void setPolicy(const QString& policy);
    void promoteToAdminNow(const QString& userId);
    // The awaitable form, for callers such as the picker that must wait for the write;
    // promoteToAdminNow() starts the same work and returns at once.
    Task<void> promoteToAdmin(QString userId);
    void removeAdmin(const QString& userId);
    void openMemberAdminPicker();

private:
    void rebuild();
    QWidget* buildContent(const ConversationDetails& details);
    Task<void> setRole(QString userId, QString role);

    ProviderContainer& scope_;
    QString chatId_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    // Set from the tap on and kept after a successful write; a failure restores the value from
    // before the tap.
    std::optional<QString> pendingPolicy_;
    bool saving_ = false;
    QString shownPolicy_;
    QList<QString> adminIds_;
    QList<QString> memberIds_;
    std::vector<ProviderSubscription> subs_;
    // Keyed by user id, so repeated builds do not subscribe twice.
    std::map<QString, ProviderSubscription> peerSubs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class GroupMemberAdminPickerPage : public QWidget {
    Q_OBJECT
public:
    GroupMemberAdminPickerPage(ProviderContainer& scope, QList<QString> eligibleIds,
                               std::function<Task<void>(QString userId)> promote, QWidget* parent = nullptr);
    ~GroupMemberAdminPickerPage() override;
    bool busy() const { return busy_; }
    QString emptyText() const;
    void pick(const QString& userId);

private:
    ProviderContainer& scope_;
    QList<QString> eligibleIds_;
    std::function<Task<void>(QString)> promote_;
    bool busy_ = false;
    // Null unless the picker was built without candidates.
    class QLabel* empty_ = nullptr;
    std::vector<ProviderSubscription> subs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
