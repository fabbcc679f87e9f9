#pragma once
// The new-agent form: which ready service runs the agent (a menu with two or more), its project
// directory, its name (the folder's last segment unless typed) and, for a model service, its
// model. "Create" hands the choices to LocalAgentCreator and closes with the new binding.

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_host.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppButton;
class ModelPickerField;
class QLabel;
class QLineEdit;
class ServiceBrandMark;

Q_DECLARE_METATYPE(LocalAgentBinding)

class CreateLocalAgentPage : public QWidget {
    Q_OBJECT
public:
    using HostPtr = std::shared_ptr<const LocalAgentHost>;
    // Asks for a folder; empty when cancelled.
    using DirectoryPicker = std::function<QString(QWidget* context)>;

    CreateLocalAgentPage(ProviderContainer& scope, QList<HostPtr> hosts, int initial, QWidget* parent = nullptr);

    void setDirectoryPicker(DirectoryPicker picker) { picker_ = std::move(picker); }
    void pickHost(const HostPtr& host);
    void pickDirectory();
    // The directory as a pick gives it: refused with a snack when another agent has it.
    void useDirectory(const QString& path);
    void pickModel(const QString& model);
    // For a profile-binding service: the picker, and the profile it gave.
    void pickProfile();
    void useProfile(const HostProfileOption& option);
    Task<void> create();

    const HostPtr& host() const { return host_; }
    const std::optional<QString>& directory() const { return directory_; }
    const std::optional<QString>& model() const { return model_; }
    const std::optional<QString>& profile() const { return profile_; }
    bool bindsProfile() const;
    // The name of the agent of the selected host bound to a profile id, or none.
    std::optional<QString> profileTakenBy(const QString& profileId) const;
    QLineEdit* nameField() const { return name_; }
    AppButton* createButton() const { return button_; }
    ModelPickerField* modelField() const { return modelField_; }
    bool hasServiceMenu() const { return hosts_.size() >= 2; }
    // The menu's entries, as the service field would open it.
    QList<QString> serviceMenuLabels() const;
    bool takesModel() const;

private:
    void refresh();
    void openServiceMenu();
    // A service a coding session declared over the device channel brings its folder and name.
    void seedDeclaredDefaults();

    ProviderContainer& scope_;
    QList<HostPtr> hosts_;
    HostPtr host_;
    std::optional<QString> directory_;
    std::optional<QString> model_;
    std::optional<QString> profile_;
    bool picking_ = false;
    bool creating_ = false;
    DirectoryPicker picker_;
    QWidget* serviceBox_;
    QLabel* serviceName_;
    QWidget* serviceMarkSlot_;
    QLabel* directoryText_;
    QWidget* directoryBox_;
    QWidget* directoryNote_;
    QWidget* profileBox_;
    QLabel* profileText_;
    QLineEdit* name_;
    QWidget* modelBox_;
    ModelPickerField* modelField_;
    AppButton* button_;
    ProviderSubscription sub_;
};
