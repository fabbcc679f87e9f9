#pragma once
// Group creation: an optional name and the friends to add; on success the list reloads and the
// new group opens. Shown as a page of a desktop sheet; a plain picker until the kit's friend picker lands.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class AppButton;

// "Group-" and 4 characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789" (no I, O, 0 or 1).
QString randomGroupTitle();

class CreateGroupDialog : public QWidget {
    Q_OBJECT
public:
    explicit CreateGroupDialog(ProviderContainer& scope, QWidget* parent = nullptr);
    ~CreateGroupDialog() override;

    // Opens the new group: its id and the title sent. The page pushes its route by default.
    std::function<void(const QString& chatId, const QString& title)> openGroup;

    QLineEdit* nameField() const { return name_; }
    QListWidget* friendList() const { return friends_; }
    AppButton* createButton() const { return create_; }
    QList<QString> picked() const { return picked_; }
    QString errorText() const;
    void toggle(const QString& userId);
    void create();

private:
    void rebuildFriends();
    void refresh();

    ProviderContainer& scope_;
    QLineEdit* name_;
    QListWidget* friends_;
    QLabel* noFriends_;
    AppButton* create_;
    QLabel* error_;
    QList<QString> picked_;
    bool creating_ = false;
    ProviderSubscription sub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
