#pragma once
// Every member of a group in one searchable list: owner, admins, then the rest, each with
// avatar, name, agent badge and role label. Inside a sheet it keeps the title "Members (n)".

#include "app/features/chat/logic/conversation_details.h"
#include "app/features/groups/logic/group_member_layout.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QList>
#include <QWidget>

#include <map>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

class GroupMemberListPage : public QWidget {
    Q_OBJECT
public:
    GroupMemberListPage(ProviderContainer& scope, QString chatId, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    // The shown names of the rows, in order.
    QList<QString> shownNames() const { return shownNames_; }
    QString placeholderText() const;
    QString titleText() const { return title_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void watchPeers(const QList<ConversationParticipant>& participants);
    ProviderContainer& scope_;
    QString chatId_;
    QLineEdit* search_;
    QVBoxLayout* listColumn_;
    QWidget* list_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QString query_;
    QString title_;
    QList<QString> shownNames_;
    bool rebuildPosted_ = false;
    std::vector<ProviderSubscription> subs_;
    std::map<QString, ProviderSubscription> peerSubs_;
};
