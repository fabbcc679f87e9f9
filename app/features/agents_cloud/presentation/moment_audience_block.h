#pragma once
// Who sees an agent's moments, under its "Post moment" row: the owner always (locked), the
// owner's friends and the agent's friends as toggles; dimmed with a note while posting is denied.

#include "app/features/agents_cloud/data/agent_permission_dto.h"

#include <QWidget>

#include <functional>

class AudienceToggleRow;

class MomentAudienceBlock : public QWidget {
    Q_OBJECT
public:
    using Toggle = std::function<void(const QString& audience, bool included)>;
    MomentAudienceBlock(const AgentPermissions& permissions, bool inactive, bool busy, bool compact, Toggle onToggle,
                        QWidget* parent = nullptr);

    AudienceToggleRow* ownerFriendsRow() const { return ownerFriends_; }
    AudienceToggleRow* agentFriendsRow() const { return agentFriends_; }

private:
    AudienceToggleRow* ownerFriends_ = nullptr;
    AudienceToggleRow* agentFriends_ = nullptr;
};

// The three state options in the order ask, allow, deny.
struct PermissionStateOption {
    QString value;
    QString label;
};
QList<PermissionStateOption> permissionStateOptions();
// The option's label, or the state text itself for an unknown state.
QString permissionStateLabel(const QString& state);
