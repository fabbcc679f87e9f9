#pragma once
// Selection mode of a chat room: the transcript's rows turn checkable, the selection bar takes
// the composer's place, and the checked messages can be deleted or forwarded at once. Also the
// single-message forward and delete of a bubble's menu.
//
//   selection_ = new RoomSelection(scope, this, transcript_, composerSlot_, args_);

#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/logic/room/chat_room_location.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QShortcut;
class QWidget;
class SelectionBar;
class TranscriptPane;

class RoomSelection : public QObject {
    Q_OBJECT
public:
    RoomSelection(ProviderContainer& scope, QWidget* room, TranscriptPane* pane, QWidget* composerSlot, ChatRoomArgs args);
    ~RoomSelection() override;

    bool active() const { return active_; }
    const QStringList& selectedKeys() const { return keys_; }
    bool noticeShown() const { return notice_; }
    SelectionBar* bar() const { return bar_; }

    void enter(const QString& rowKey);
    void exit();
    void toggle(const QString& rowKey);
    // The messages of the list whose server id is checked, in list order.
    QList<Message> selectedMessages() const;
    Task<void> deleteSelected();
    Task<void> forwardSelected();
    Task<void> deleteSingle(QString messageId);
    Task<void> forwardSingle(Message message);

    // Replaceable by tests: the delete confirmation and the forward host.
    std::function<Task<bool>(QWidget* context, QString title, QString message)> confirm;
    std::function<ForwardHost()> hostFactory;

private:
    void refresh();
    QList<Message> messages() const;
    QString ownUserId() const;

    ProviderContainer& scope_;
    QPointer<QWidget> room_;
    QPointer<TranscriptPane> pane_;
    QPointer<QWidget> composerSlot_;
    ChatRoomArgs args_;
    bool active_ = false;
    QStringList keys_;
    bool notice_ = false;
    SelectionBar* bar_ = nullptr;
    QShortcut* escape_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
