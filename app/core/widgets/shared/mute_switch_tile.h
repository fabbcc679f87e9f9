#pragma once
// The "Mute notifications" row of one conversation, bound to the conversation list's muted set:
// the switch always shows the list's answer, and every change asks the list to flip it.
//
//   auto* tile = new MuteSwitchTile(chatId, chatListMuteSource(scope));

#include "platform/state/provider_container.h"

#include <QString>
#include <QWidget>

#include <functional>

class AppSwitch;

// Where the muted set lives (the conversation list, reached through its feature).
struct MuteSwitchSource {
    std::function<bool(const QString& chatId)> isMuted;
    std::function<void(const QString& chatId)> toggleMute;
    // Calls back after every change of the list; the tile holds the subscription.
    std::function<ProviderSubscription(std::function<void()> changed)> listen;
};

class MuteSwitchTile : public QWidget {
    Q_OBJECT
public:
    MuteSwitchTile(QString chatId, MuteSwitchSource source, QWidget* parent = nullptr);

    AppSwitch* toggle() const { return switch_; }
    bool muted() const { return muted_; }
    // How often the tile redrew for a changed answer.
    int rebuilds() const { return rebuilds_; }

private:
    void follow();

    QString chatId_;
    MuteSwitchSource source_;
    AppSwitch* switch_ = nullptr;
    bool muted_ = false;
    int rebuilds_ = 0;
    ProviderSubscription sub_;
};
