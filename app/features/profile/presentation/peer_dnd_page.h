#pragma once
// The do-not-disturb rows of one account: the direct conversation's mute switch (when there is
// one), "Hide their moments", and the hidden moments of the agents that account owns, each with
// its own switch. Shown as a sub-page titled "Do not disturb" of the profile's sheet.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

class PeerDndSubPage : public QWidget {
    Q_OBJECT
public:
    PeerDndSubPage(ProviderContainer& scope, QString peerId, std::optional<QString> directChatId, QWidget* parent = nullptr);

private:
    void renderAgents();

    ProviderContainer& scope_;
    QString peerId_;
    QVBoxLayout* agentsSlot_;
    QWidget* agents_ = nullptr;
    std::vector<ProviderSubscription> subs_;
};
