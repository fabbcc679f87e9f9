#pragma once
// The chat room's title block: the title (with a group's member count beside it, the title
// kept centred) over one status line (typing, thinking, online or last seen). It watches its
// own sources, so typing and presence changes rebuild only this block.

#include "app/features/chat/logic/room/chat_room_location.h"

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include "platform/time/clock.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

#include <vector>

class QLabel;

class ChatRoomTitle : public QWidget {
    Q_OBJECT
public:
    ChatRoomTitle(ProviderContainer& scope, ChatRoomArgs args, QWidget* parent = nullptr);

    QString titleText() const;
    QString countText() const;
    QString statusText() const;
    bool statusOnline() const { return online_; }
    void rebuild();

private:
    // The live command line of the user's own local agent, none when it has nothing to show.
    std::optional<QString> activityLine(int64_t nowMs, bool* running);

    ProviderContainer& scope_;
    ChatRoomArgs args_;
    QLabel* leftCount_;
    QLabel* title_;
    QLabel* count_;
    QLabel* dot_;
    QLabel* status_;
    bool online_ = false;
    bool activityRunning_ = false;
    QString lastStatus_;
    std::optional<QString> activityRunId_;
    std::optional<QDateTime> activitySince_;
    TimerHandle activityTicker_;
    std::vector<ProviderSubscription> subs_;
};
