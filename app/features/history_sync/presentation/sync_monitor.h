#pragma once
// The sync monitor the rail's glyph opens: the listed chat-data task as a card with its status,
// progress, the chat it works on, cancel while it runs and retry after a failure; "Sync
// complete" once nothing is listed.
//
//   openSyncMonitor(scope, this);

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "app/core/providers/sync_activity.h"
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <optional>

class AppButton;
class QLabel;
class KitProgressBar;
struct ChatListState;

// The name a history task shows for its chat: the list's title, else the peer's nickname,
// else "Chat " and the id's last six characters.
QString syncMonitorChatName(const QString& chatId, const ChatListState& list);

class TaskCard : public QWidget {
    Q_OBJECT
public:
    struct Content {
        SyncActivity activity;
        std::optional<QString> displayName;
        std::optional<QString> detail;
        std::optional<QString> error;
        SyncActivity::Action onRetry;
    };
    explicit TaskCard(Content content, QWidget* parent = nullptr);
    QString header() const;
    QString line() const;       // the detail or "Syncing <name>", empty when none
    QString countText() const;  // "done / total messages", empty when none
    QString errorText() const;
    AppButton* retryButton() const { return retry_; }
    QWidget* cancelButton() const { return cancel_; }
    KitProgressBar* bar() const { return bar_; }

private:
    QLabel* header_;
    QLabel* line_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* error_ = nullptr;
    AppButton* retry_ = nullptr;
    QWidget* cancel_ = nullptr;
    KitProgressBar* bar_ = nullptr;
};

class SyncMonitorBody : public QWidget {
    Q_OBJECT
public:
    explicit SyncMonitorBody(ProviderContainer& scope, QWidget* parent = nullptr);
    TaskCard* card() const;

private:
    void rebuild();

    ProviderContainer& scope_;
    QWidget* current_ = nullptr;
    std::vector<ProviderSubscription> subs_;
};

// Opens the monitor as a modal titled "Chat data" whose height follows its content.
void openSyncMonitor(ProviderContainer& scope, QWidget* context);
