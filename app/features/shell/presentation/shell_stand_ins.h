#pragma once
// The shell's use of the shared avatar and the agent badge, and the add-contact flow until its
// page exists. Kept together so that each swap to the kit's own member happens in this one place.

#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

struct ShellAvatarSpec {
    int size = 36;
    QString displayName;
    QString toneKey;
    QString avatarUrl;
    bool agent = false;
    bool ring = false;
    bool minimalAllowed = true;
};

// The shared avatar without a presence dot; "?" stands for an empty name.
class ShellAvatar : public QWidget {
    Q_OBJECT
public:
    ShellAvatar(ProviderContainer& scope, const ShellAvatarSpec& spec, QWidget* parent = nullptr);
    // The name the avatar's monogram is drawn from.
    QString monogram() const { return name_; }

private:
    QString name_;
};

// The small "Agent" tag after an agent's name.
QWidget* makeShellAgentBadge(const QString& text, QWidget* parent);

