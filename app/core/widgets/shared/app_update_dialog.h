#pragma once
// The update dialog: the offer of a newer version and, while an in-app update runs, the
// progress of its download and installation, following the stage holder of its arguments.
// A forced offer has no "Later" and survives Esc and the barrier; while any stage is shown
// only the caller closes it (by closing the route or by the task's context going away).
//
//   co_await showAppUpdateDialog(this, {.description = notes, .versionCode = 125, .versionName = "1.4.0", ...});

#include "app/core/models/app_update_stage.h"
#include "platform/async/task.h"

#include <QString>
#include <QWidget>

#include <optional>

QCoro::Task<void> showAppUpdateDialog(QWidget* context, AppUpdateDialogArgs args);
// Closes the update dialog of context's window that follows this stage holder (none: the one
// shown without), and only that dialog: a route opened above it stays.
void closeAppUpdateDialog(QWidget* context, const AppUpdateStageHolder* stage);

// What the dialog shows for a stage, for the dialog and its tests.
struct AppUpdateDialogView {
    QString title;
    QString buildLine;       // the offer only
    QString notes;           // the offer only
    std::optional<double> progress; // downloading: the fraction, none when unknown
    bool showsProgress = false;
    QString caption;         // downloading and installing
    QStringList actions;     // labels, the dismissing one first
    bool dismissible = false; // Esc or back may close it
};
AppUpdateDialogView appUpdateDialogView(const AppUpdateDialogArgs& args, const std::optional<AppUpdateStage>& stage);
