#pragma once
// What an agent's management page takes from other parts of the application: the owner's
// choice of a new picture, the closing of the agent's mini apps after a deletion, and the
// local agents' own controls (the model field and the persona and schedule editors). Bound by
// the application; an unbound member is not offered (or, for the mini apps, does nothing).

#include "app/core/services/local_agent/local_agent_binding.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

struct AgentManageModelFieldInputs {
    QStringList models;
    QString value;
    // Shown while no model is set.
    std::optional<QString> defaultModel;
    bool allowCustom = false;
    std::function<void(QString)> onChanged;
};

struct AgentManagePorts {
    // The picked picture as JPEG bytes; none when the owner cancelled.
    std::function<Task<std::optional<QByteArray>>(QPointer<QWidget> context)> pickAvatarImage;
    // Forgets the mini-app entries of the agent's account and these hosts, closing their windows.
    std::function<Task<void>(QString agentUserId, QStringList hosts)> removeAgentZandels;
    std::function<QWidget*(AgentManageModelFieldInputs inputs, QWidget* parent)> modelField;
    std::function<Task<void>(QPointer<QWidget> context, LocalAgentBinding binding)> openPersonaEditor;
    std::function<Task<void>(QPointer<QWidget> context, LocalAgentBinding binding)> openScheduleEditor;
};

extern const Provider<AgentManagePorts> agentManagePortsProvider;
