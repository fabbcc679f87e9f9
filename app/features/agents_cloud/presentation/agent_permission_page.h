#pragma once
// The full-screen permissions of one cloud agent, opened from its full-screen management page:
// a state per operation in three groups and who sees its moments. A row opens the three states
// as an action sheet; a change shows at once, dims its row while saved, and is taken back with
// an error bar when the service refuses.

#include "app/features/agents_cloud/data/agent_permission_dto.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AgentPermissionsEditor;
class ProviderContainer;
class QLabel;
class QVBoxLayout;

// One operation: its label, the state's label and a chevron; taps are ignored while saving.
class AgentPermissionStateRow : public QWidget {
    Q_OBJECT
public:
    AgentPermissionStateRow(QString label, QString state, bool saving, std::function<void()> onTap, QWidget* parent = nullptr);
    QString stateText() const;
    bool emphasised() const { return emphasised_; }
    bool saving() const { return saving_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* state_ = nullptr;
    bool emphasised_ = false;
    bool saving_ = false;
    std::function<void()> onTap_;
};

class AgentPermissionPage : public QWidget {
    Q_OBJECT
public:
    AgentPermissionPage(ProviderContainer& scope, QString agentId, std::function<void()> onBack, QWidget* parent = nullptr);

    const std::optional<AgentPermissions>& record() const;
    AgentPermissionsEditor* editor() const { return editor_; }
    AgentPermissionStateRow* row(const QString& operation) const;
    // The action sheet of the operation's states, as a tap on its row opens it.
    void openStates(const QString& operation);

private:
    void render();
    QWidget* buildList();
    QWidget* operationRow(const QString& operation);

    AgentPermissionsEditor* editor_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};
