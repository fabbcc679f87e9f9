#pragma once
// Group creation: an optional name and the friends to add, picked in the kit's friend picker; on
// success the list reloads and the new group opens. Shown as a page of a desktop sheet.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QVBoxLayout;
class AppButton;
class FriendMultiPickerBody;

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
    enum class Shown { loading, error, empty, picker };
    Shown shown() const { return shown_; }

    QLineEdit* nameField() const { return name_; }
    // The picker while friends are listed, else none.
    FriendMultiPickerBody* picker() const { return picker_; }
    AppButton* createButton() const { return create_; }
    QList<QString> picked() const { return picked_; }
    void toggle(const QString& userId);
    void create();

private:
    void rebuildFriends();
    void refresh();

    ProviderContainer& scope_;
    QLineEdit* name_;
    QVBoxLayout* listArea_;
    QPointer<QWidget> listView_;
    FriendMultiPickerBody* picker_ = nullptr;
    Shown shown_ = Shown::loading;
    AppButton* create_;
    QList<QString> picked_;
    bool creating_ = false;
    ProviderSubscription sub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
