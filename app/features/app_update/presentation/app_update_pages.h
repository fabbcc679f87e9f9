#pragma once
// Where the update flow meets the window: the cold-start check wrapped around the main shell
// (once per process, after the shell's first frame), and the flow's ports bound to the dialog,
// the browser and the runner's restart.
//
//   addColdStartUpdateCheck(pages, scope, showDialog);

#include "app/features/app_update/logic/update_check.h"
#include "platform/state/state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class RoutePages;

using ShowAppUpdateDialog = std::function<Task<void>(QWidget* context, AppUpdateDialogArgs args)>;

// Runs a check once the wrapped page has shown its first frame.
class ColdStartUpdateCheck : public QWidget {
    Q_OBJECT
public:
    ColdStartUpdateCheck(QWidget* child, std::function<void(QWidget* context)> check, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QWidget*)> check_;
    bool painted_ = false;
};

// The ports of the update flow for a screen: the dialog shown over it (the kit's update dialog
// unless another is given), snacks, the browser, the runner's restart and this process's
// update settings.
UpdatePromptPorts updatePromptPortsFor(QPointer<QWidget> context, ShowAppUpdateDialog showDialog);
UpdateCheckPorts updateCheckPortsFor(ProviderContainer& scope, QPointer<QWidget> context, ShowAppUpdateDialog showDialog);

// Wraps the main shell's frame (whichever registration makes it) in the cold-start check.
void addColdStartUpdateCheck(RoutePages& pages, ProviderContainer& scope, ShowAppUpdateDialog showDialog);
// The manual check of the About section.
Task<void> runManualUpdateCheckFrom(ProviderContainer& scope, QPointer<QWidget> context, ShowAppUpdateDialog showDialog);
