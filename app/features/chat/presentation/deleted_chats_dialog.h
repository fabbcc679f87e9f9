#pragma once
// The deleted chats: hidden conversations, each restorable or deletable from this device, and
// "Clear" for all of them. A plain modal dialog until the kit's sheet lands.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

class DeletedChatsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeletedChatsDialog(ProviderContainer& scope, QWidget* parent = nullptr);

    QListWidget* rows() const { return rows_; }
    QString noticeText() const;
    void restore(const QString& chatId);
    void purgeOne(const QString& chatId);
    void purgeAll();

private:
    void rebuild();
    void showRowMenu(const QString& chatId, const QPoint& globalPos);
    void notice(const QString& text);

    ProviderContainer& scope_;
    QListWidget* rows_;
    QLabel* empty_;
    QPushButton* clear_;
    QLabel* notice_;
    ProviderSubscription sub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~DeletedChatsDialog() override { *alive_ = false; }
};
