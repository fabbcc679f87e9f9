#pragma once
// A group's announcements; its owner and admins post, edit and delete them. The editor is the
// Markdown sheet, pushed as a sub-page.

#include "app/features/chat/data/group_announcement.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QList>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

class GroupAnnouncementPage : public QWidget {
    Q_OBJECT
public:
    GroupAnnouncementPage(ProviderContainer& scope, QString sessionId, QWidget* parent = nullptr);
    ~GroupAnnouncementPage() override;

    const QString& sessionId() const { return sessionId_; }
    bool canManage() const { return canManage_; }
    // The post action shown in the sheet's bar (or above the list outside one), when managing.
    QWidget* postAction() const { return post_; }
    QList<QWidget*> cards() const;

    void openEditor(const std::optional<GroupAnnouncement>& announcement);
    void confirmDelete(const GroupAnnouncement& announcement);
    // The manage menu of one card (Edit, Delete) at a global position.
    void openMenu(const GroupAnnouncement& announcement, QPoint globalPos);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void syncChrome();
    ProviderContainer& scope_;
    QString sessionId_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    QWidget* post_ = nullptr;
    bool canManage_ = false;
    std::vector<ProviderSubscription> subs_;
    std::map<QString, ProviderSubscription> authorSubs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The editor of one announcement (none: a new one).
QWidget* makeAnnouncementEditorPage(ProviderContainer& scope, QString chatId, std::optional<GroupAnnouncement> announcement);
