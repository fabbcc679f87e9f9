#pragma once
// The settings page of one group conversation: members, avatar, name, description,
// announcements, id, the user's nickname there, the user's agents, management for the owner,
// muting, dissolving and leaving. Every further page opens as a sub-page of its sheet.

#include "app/features/chat/logic/conversation_details.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class GroupInfoMemberGrid;
class QScrollArea;
class QVBoxLayout;
struct GroupMemberGating;

class GroupInfoPage : public QWidget {
    Q_OBJECT
public:
    GroupInfoPage(ProviderContainer& scope, QString sessionId, QString sessionName, QWidget* parent = nullptr);
    ~GroupInfoPage() override;

    const QString& sessionId() const { return sessionId_; }
    const QString& sessionName() const { return sessionName_; }
    // What tests look at.
    GroupInfoMemberGrid* memberGrid() const { return grid_; }
    QWidget* content() const { return content_; }
    QWidget* findRow(const QString& objectName) const;
    QString groupName() const;
    // Where notices go once the sheet has closed (a leave, a dissolve, a completed change).
    void setOpener(QWidget* opener) { opener_ = opener; }

    // The actions of the rows (tests run them directly).
    void renameGroup();
    void editMyNickname();
    void openDescriptionEditor();
    void openAnnouncements();
    void openManagement();
    void openMemberList();
    void openMemberProfile(const QString& userId);
    void openAddMembers();
    void openRemoveMembers();
    void openAgentGovernance();
    // The avatar row's tap: a viewer for members who may not edit, the view-or-change menu for
    // those who may when there is a picture, else the change at once.
    void avatarTapped();
    void viewAvatar();
    void changeAvatar();
    bool avatarUploading() const { return avatarUploading_; }
    void leaveGroup();
    void dissolveGroup();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* buildContent(const ConversationDetails& details);
    std::optional<ConversationDetails> details() const;
    QString myId() const;
    void reloadDetails();
    void setAvatarUploading(bool uploading);
    QWidget* buildAvatarValue();

    ProviderContainer& scope_;
    QString sessionId_;
    QString sessionName_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    GroupInfoMemberGrid* grid_ = nullptr;
    QPointer<QWidget> opener_;
    bool openerRemembered_ = false;
    // One avatar change at a time; the row shows the uploading overlay meanwhile.
    bool avatarUploading_ = false;
    std::vector<ProviderSubscription> subs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
