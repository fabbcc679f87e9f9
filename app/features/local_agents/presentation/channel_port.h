#pragma once
// What the tab needs of the device channel: its identities and pipes as cards, the services it
// declared a run command for, and the removal of an identity or a pipe. Empty until the
// machine channel's runtime binds it.

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

struct LocalAgentsChannelCreds {
    QString agentId;
    QString userId;
    QString conversationId;
    QString nickname;
    bool operator==(const LocalAgentsChannelCreds&) const = default;
};

// One identity of a session scope.
struct LocalAgentsChannelAgent {
    QString scope;
    LocalAgentsChannelCreds creds;
    // The channel's connection state as the card labels it.
    QString stateLabel;
    bool operator==(const LocalAgentsChannelAgent&) const = default;
};

// A spare identity a scope lends to one session.
struct LocalAgentsChannelPipe {
    QString scope;
    LocalAgentsChannelCreds creds;
    // The name of the scope's main agent that lent it.
    QString ownerName;
    // Empty while no session holds the pipe.
    QString boundSessionId;
    QString affinityFolder;
    bool online = false;
    bool operator==(const LocalAgentsChannelPipe&) const = default;
};

struct LocalAgentsChannelPort {
    std::function<QList<LocalAgentsChannelAgent>()> agents;
    std::function<QList<LocalAgentsChannelPipe>()> pipes;
    // Ids of declared services whose run command is not empty.
    std::function<QList<QString>()> declaredServiceIds;
    // Whether a machine-channel host still waits for its declared service's run command
    // (false for other hosts and while the declarations load).
    std::function<bool(QString hostId)> waitsForDeclaredService;
    std::function<Task<void>(QString scope)> deleteAgent;
    std::function<Task<void>(QString agentId)> deletePipe;
    // Removes the declaration of a removed channel service.
    std::function<Task<void>(QString serviceId)> withdrawDeclaration;
    // A scope's settings file as text, its rejected lines (0-based index, text), and the save,
    // which answers false when the runtime no longer holds the scope and wrote nothing.
    std::function<QString(QString scope)> renderSettings;
    std::function<QList<QPair<int, QString>>(QString text)> settingsIssues;
    std::function<Task<bool>(QString scope, QString text)> saveSettings;
    // The instruction a coding tool follows to mount the channel ("SKILL.md"), or, once the
    // channel is activated, to join as a separate agent; empty while the files are not ready.
    std::function<QString()> skillInstallText;
    // The instruction that makes a tool declare itself as a service; empty while not ready.
    std::function<QString()> serviceInstallText;
    // True once the channel holds an identity (online or offline).
    std::function<bool()> activated;
    // Live sessions of a scope; throws when it cannot tell.
    std::function<Task<int>(QString scope)> liveSessionCount;
    // The channel's away mark, and clearing or setting it.
    std::function<bool()> away;
    std::function<void(bool away)> setAway;

    QList<LocalAgentsChannelAgent> agentList() const { return agents ? agents() : QList<LocalAgentsChannelAgent>{}; }
    QList<LocalAgentsChannelPipe> pipeList() const { return pipes ? pipes() : QList<LocalAgentsChannelPipe>{}; }
    QList<QString> declaredIds() const { return declaredServiceIds ? declaredServiceIds() : QList<QString>{}; }
    bool isAway() const { return away && away(); }
    bool isActivated() const { return activated && activated(); }
};

extern const Provider<LocalAgentsChannelPort> localAgentsChannelPortProvider;
