#pragma once
// The settings window's "Devices & privacy" page: the account-wide encryption switch and its
// explainer, the doors to the user's devices, history transfer from another device, chat export
// and restore, and blocked users. The host gives the doors to pages it owns; a door left unset
// does nothing. The switch reads the local policy once, when the page opens.
//
//   auto* page = new PrivacySettingsPage(scope, {.openDevices = [=](QWidget* at) { ... }});

#include "app/core/e2ee_policy/toggle/e2ee_toggle.h"
#include "app/core/widgets/shared/app_snack.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>

class PanelActionRow;
class PanelToggleRow;
class QVBoxLayout;

// The pages the host owns, each opened over the page it is given.
struct PrivacySettingsDoors {
    std::function<void(QWidget* context)> openDevices;
    std::function<void(QWidget* context)> openSyncHistory;
    std::function<void(QWidget* context)> openBlockedUsers;
};

class PrivacySettingsPage : public QWidget {
    Q_OBJECT
public:
    using Toggle = std::function<Task<E2eeToggleResult>(ProviderContainer& scope, bool on)>;

    PrivacySettingsPage(ProviderContainer& scope, PrivacySettingsDoors doors, QWidget* parent = nullptr);
    ~PrivacySettingsPage() override;

    bool enabled() const { return enabled_; }
    bool busy() const { return busy_; }
    // The switch call; setE2eeEnabled unless replaced.
    void setToggle(Toggle toggle) { toggle_ = std::move(toggle); }

    PanelToggleRow* switchRow() const { return switchRow_; }
    // The rows in order: learn, devices, sync history, export, restore, blocked users.
    QList<PanelActionRow*> actionRows() const { return actionRows_; }
    PanelActionRow* exportRow() const { return actionRows_.value(3); }
    PanelActionRow* restoreRow() const { return actionRows_.value(4); }
    // The subtitle under "Export chats" and "Restore from archive" (the busy message or empty).
    QString archiveRowsSubtitle() const;

    // What a tap on the switch does.
    void onToggle(bool on);

private:
    void rebuild();
    void openArchivePage(bool exporting);

    ProviderContainer& scope_;
    PrivacySettingsDoors doors_;
    Toggle toggle_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool enabled_ = false;
    bool busy_ = false;
    ProviderSubscription busySub_;
    QWidget* content_ = nullptr;
    PanelToggleRow* switchRow_ = nullptr;
    QList<PanelActionRow*> actionRows_;
};

// The snack a switch outcome shows; none for a quiet one (turned off).
struct E2eeToggleSnack {
    QString text;
    AppSnackType type = AppSnackType::info;
};
std::optional<E2eeToggleSnack> e2eeToggleSnackFor(const E2eeToggleResult& result);
