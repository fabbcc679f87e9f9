#pragma once
// The bubble that stands at the end of the transcript while the user records a voice message:
// the voice bubble's face in the own colours with the play icon, no bar lit and the seconds
// since the start (0..60), then the user's avatar. A 1-second ticker on the application clock
// refreshes the seconds until the bubble goes.

#include "platform/time/clock.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <cstdint>

class UnifiedAvatar;

class PendingVoiceBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAvatarSize = 32;
    // cancelPending: drawn as an ordinary pending bubble (the room passes false throughout).
    PendingVoiceBubble(ProviderContainer& scope, int64_t startedAtMs, bool cancelPending, QString userId, QWidget* parent = nullptr);

    int seconds() const { return seconds_; }
    QString secondsText() const;
    // Where the face stands (tests).
    QRect faceRect() const;
    UnifiedAvatar* avatar() const { return avatar_; }

private:
    void tick();

    int64_t startedAtMs_;
    int seconds_ = 0;
    QWidget* face_;
    UnifiedAvatar* avatar_;
    ProviderSubscription profileSub_;
    TimerHandle ticker_;
};
