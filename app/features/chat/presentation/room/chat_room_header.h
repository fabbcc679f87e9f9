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

class InkSurface;
class QLabel;

class ChatRoomTitle : public QWidget {
    Q_OBJECT
public:
    ChatRoomTitle(ProviderContainer& scope, ChatRoomArgs args, QWidget* parent = nullptr);

    QString titleText() const;
    QString countText() const;
    // The status line as shown: the agent's live command (with "+N" for its other live ones)
    // while there is one, else typing, presence or last seen.
    QString statusText() const;
    bool statusOnline() const { return online_; }
    // The live command's row, a button to the agent's history; hidden without one.
    InkSurface* activityRow() const { return activityRow_; }
    void rebuild();

private:
    struct ActivityLine {
        QString agentId;
        QString text;
        QString spoken;
        bool running = false;
        int othersLive = 0;
    };
    // The live command line of the user's own local agent, none when it has nothing to show.
    std::optional<ActivityLine> activityLine(int64_t nowMs);
    void showActivity(const ActivityLine& line);
    void openHistory();

    ProviderContainer& scope_;
    ChatRoomArgs args_;
    QLabel* leftCount_;
    QLabel* title_;
    QLabel* count_;
    QLabel* dot_;
    QLabel* status_;
    InkSurface* activityRow_;
    QLabel* activityDot_;
    QLabel* activityText_;
    QLabel* activityMore_;
    QString activityAgentId_;
    bool online_ = false;
    QString lastStatus_;
    std::optional<QString> activityRunId_;
    std::optional<QDateTime> activitySince_;
    TimerHandle activityTicker_;
    std::vector<ProviderSubscription> subs_;
};
