#pragma once
// The settings window's right-hand pane: an inner page stack whose root is the selected
// section's page. The stack starts over whenever the pane's identity (section, tool, service,
// expand flags) changes, which drops pages pushed inside it; another agent keeps the stack.
//
//   co_await pushSettingsPanePage(this, new ChatColourPage(scope));

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/features/settings/logic/settings_window_model.h"
#include "app/features/settings/presentation/settings_pages.h"
#include "platform/async/task.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

class SettingsDetailPane : public QWidget {
    Q_OBJECT
public:
    SettingsDetailPane(ProviderContainer& scope, SettingsWindowModel& model, const SettingsPages& pages, QWidget* window,
                       std::function<void()> openCreateAgent, QWidget* parent = nullptr);

    // Starts over when the model's pane identity changed since the last call.
    void sync();
    ModalPageStack* navigator() const { return navigator_; }
    // The root page on the stack (for the agents section: its changing root).
    QWidget* rootPage() const { return root_; }
    // How often the stack started over.
    int starts() const { return starts_; }

private:
    QWidget* buildRoot();

    ProviderContainer& scope_;
    SettingsWindowModel& model_;
    const SettingsPages& pages_;
    QWidget* window_;
    std::function<void()> openCreateAgent_;
    QVBoxLayout* layout_;
    QPointer<ModalPageStack> navigator_;
    QPointer<QWidget> root_;
    std::optional<SettingsPaneIdentity> identity_;
    int starts_ = 0;
};

// Pushes page on the settings pane's stack around context; completes with the value it is
// popped with. Outside the settings window it opens a sheet as pushModalSubPage does.
Task<QVariant> pushSettingsPanePage(QWidget* context, QWidget* page, QString title);

// Puts next in place of what slot holds in layout (the old one goes on the next turn).
void swapSettingsContent(QVBoxLayout* layout, QPointer<QWidget>& slot, QWidget* next);

// The page of a section whose page has not landed: its title over the kit's empty state.
QWidget* settingsPlaceholderPage(const QString& title);
// The sidebar's label of a general-door section.
QString settingsSectionTitle(SettingsSection section);
