#pragma once
// Group creation: an optional name and the friends to add, picked in the kit's friend picker; on
// success the list reloads and the new group opens. Shown as a page of a desktop sheet.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include "app/core/widgets/shared/friend_picker_area.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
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

    // What the list area shows now.
    using Shown = FriendPickerArea::Shown;
    Shown shown() const { return list_->shown(); }

    QLineEdit* nameField() const { return name_; }
    // The picker while friends are listed, else none.
    FriendMultiPickerBody* picker() const { return list_->picker(); }
    AppButton* createButton() const { return create_; }
    QList<QString> picked() const { return picked_; }
    void toggle(const QString& userId);
    void create();

private:
    void rebuildFriends();
    void refresh();

    ProviderContainer& scope_;
    QLineEdit* name_;
    FriendPickerArea* list_;
    AppButton* create_;
    QList<QString> picked_;
    bool creating_ = false;
    ProviderSubscription sub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
