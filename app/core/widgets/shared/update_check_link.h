#pragma once
// The About section's link: "Check for updates", or "Checking for updates…" without a tap
// while a check runs. The check itself is its owner's.
//
//   new UpdateCheckLink([s](QWidget* ctx) { return runManualUpdateCheckFrom(*s, ctx, {}); });

#include "platform/async/task.h"

#include <QWidget>

#include <functional>

class QPushButton;

class UpdateCheckLink : public QWidget {
    Q_OBJECT
public:
    UpdateCheckLink(std::function<Task<void>(QWidget* context)> runCheck, QWidget* parent = nullptr);
    bool checking() const { return checking_; }
    // For a check its owner started elsewhere.
    void setChecking(bool checking);
    QPushButton* button() const { return button_; }

private:
    void tapped();
    void refresh();

    std::function<Task<void>(QWidget*)> runCheck_;
    QPushButton* button_;
    bool checking_ = false;
};
