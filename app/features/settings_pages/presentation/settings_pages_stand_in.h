#pragma once
// Until the settings window exists, the settings tab shows these pages: a list of the general
// sections at the left, the chosen section's page at the right. The detail pane is a page
// stack, so a page pushed from a section (the chat colours) slides in over it and its back
// chevron pops it; choosing another section drops it.
//
//   pages.page(app_paths::settings, [s, ports](...) { return new SettingsPagesStandIn(*s, ports); });

#ifndef Q_MOC_RUN
#include "app/core/providers/preferences/notification_tone_notifier.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#endif

#include <QStackedWidget>
#include <QWidget>

#include <functional>

// What the pages take from the rest of the program.
struct SettingsPagesPorts {
    std::function<void(NotificationTone)> previewTone;
    std::function<Task<void>(QWidget* context)> runUpdateCheck;
};

enum class SettingsPagesSection { notification, storage, language, appearance, about };

// The detail pane: a root page and the pages pushed over it.
class SettingsDetailStack : public QStackedWidget, public AppPageStack {
    Q_OBJECT
public:
    explicit SettingsDetailStack(QWidget* parent = nullptr) : QStackedWidget(parent) {}
    void setRoot(QWidget* page);
    void push(QWidget* page);
    bool maybePop() override;
};

class SettingsPagesStandIn : public QWidget {
    Q_OBJECT
public:
    SettingsPagesStandIn(ProviderContainer& scope, SettingsPagesPorts ports, QWidget* parent = nullptr);
    void show(SettingsPagesSection section);
    SettingsDetailStack* detail() const { return detail_; }
    SettingsPagesSection section() const { return section_; }

private:
    QWidget* pageFor(SettingsPagesSection section);

    ProviderContainer& scope_;
    SettingsPagesPorts ports_;
    SettingsDetailStack* detail_;
    SettingsPagesSection section_ = SettingsPagesSection::notification;
};
