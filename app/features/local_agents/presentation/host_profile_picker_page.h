#pragma once
// The profile picker of a profile-binding service: one profile is one agent, so the user picks
// a profile instead of a folder. Lists the host's profiles once; a profile another agent of the
// same host already holds is refused with a snack, any other closes the page with it.
//
//   QVariant picked = co_await pushModalSubPage(ctx, new SelectHostProfilePage(host, takenBy), title);
//   if (picked.canConvert<HostProfileOption>()) use(picked.value<HostProfileOption>());

#include "app/core/services/local_agent/local_agent_host.h"

#include <QMetaType>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(HostProfileOption)

class QVBoxLayout;

class SelectHostProfilePage : public QWidget {
    Q_OBJECT
public:
    // The name of the agent of this host already bound to a profile id, or none.
    using TakenBy = std::function<std::optional<QString>(const QString& profileId)>;

    SelectHostProfilePage(std::shared_ptr<const LocalAgentHost> host, TakenBy takenBy, QWidget* parent = nullptr);
    ~SelectHostProfilePage() override;

    bool loading() const { return !options_.has_value(); }
    const std::optional<QList<HostProfileOption>>& options() const { return options_; }
    // The empty state's body ("Run hermes profile create <name> …"), or empty while it does not show.
    QString emptyText() const;
    void choose(const HostProfileOption& option);

private:
    void load();
    void show(QList<HostProfileOption> options);

    std::shared_ptr<const LocalAgentHost> host_;
    TakenBy takenBy_;
    std::optional<QList<HostProfileOption>> options_;
    QVBoxLayout* body_;
    QString emptyText_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
