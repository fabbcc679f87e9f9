/*
 * Lays out a fixed-width section list beside a stack of detail pages. Clicking a row builds that
 * section's page afresh and makes it the stack's root, which discards whatever was shown before,
 * pushed pages included. The appearance page receives a callback that pushes further pages over
 * itself, and popping goes back down to the root but never removes it. The list rebuilds itself on
 * theme or language changes, independently of the detail side.
 */
#include "app/features/settings_pages/presentation/settings_pages_stand_in.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/features/settings_pages/presentation/about_desktop.h"
#include "app/features/settings_pages/presentation/appearance_settings_desktop.h"
#include "app/features/settings_pages/presentation/language_settings_desktop.h"
#include "app/features/settings_pages/presentation/notification_settings_desktop.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/features/settings_pages/presentation/storage_management_desktop.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
constexpr int kSectionListWidth = 240;
} // namespace

void SettingsDetailStack::setRoot(QWidget* page)
{
    // QStackedWidget's removeWidget neither deletes the page nor gives up its parent, so each page
    // is also scheduled for deletion. Deferring that lets a page that is still handling an event
    // finish first.
    while (count() > 0) {
        QWidget* w = widget(0);
        removeWidget(w);
        w->deleteLater();
    }
    addWidget(page);
    setCurrentWidget(page);
}

void SettingsDetailStack::push(QWidget* page)
{
    addWidget(page);
    setCurrentWidget(page);
}

bool SettingsDetailStack::maybePop()
{
    // The root stays put: with one page or none the result is false, which tells the caller that
    // nothing was popped.
    if (count() <= 1) return false;
    // Pushed pages are appended, so the highest index is the newest one. After its removal the
    // last remaining index is the page beneath it.
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    top->deleteLater();
    setCurrentIndex(count() - 1);
    return true;
}

SettingsPagesStandIn::SettingsPagesStandIn(ProviderContainer& scope, SettingsPagesPorts ports, QWidget* parent)
    : QWidget(parent), scope_(scope), ports_(std::move(ports)), detail_(new SettingsDetailStack(this))
{
    setObjectName(QStringLiteral("settings-pages"));
    // Rebuilt in each theme and language, as the pages are.
    auto* list = new SettingsPageBody([this]() -> QWidget* {
        const AppLocalizations& l = appL10n();
        const std::tuple<SettingsPagesSection, const char*, QString> sections[] = {
            {SettingsPagesSection::notification, "preferences-desktop-notification", l.settingsNotifications()},
            {SettingsPagesSection::storage, "drive-harddisk", l.settingsStorage()},
            {SettingsPagesSection::language, "preferences-desktop-locale", l.settingsLanguage()},
            {SettingsPagesSection::appearance, "preferences-desktop-theme", l.settingsAppearance()},
            {SettingsPagesSection::about, "help-about", l.settingsAbout()},
        };
        QList<QWidget*> rows;
        for (const auto& [section, icon, title] : sections) {
            // Dividers go before every row except the first, so five sections get four dividers.
            if (!rows.isEmpty()) rows << new PanelRowDivider();
            // The section is copied into the handler, because the loop's binding is gone by the
            // time the row is clicked.
            auto* row = new SettingsMenuRow(QIcon::fromTheme(QString::fromLatin1(icon)), title, [this, section = section] { show(section); });
            // The name ends in the enum's numeric value, for example settings-section-1 for
            // storage, so reordering the enum changes these names.
            row->setObjectName(QStringLiteral("settings-section-%1").arg(static_cast<int>(section)));
            rows << row;
        }
        return new PanelScaffold(nullptr, {new SectionCard(rows)});
    }, this);
    list->setFixedWidth(kSectionListWidth);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(list);
    line->addWidget(detail_, 1);
    show(SettingsPagesSection::notification);
}

void SettingsPagesStandIn::show(SettingsPagesSection section)
{
    section_ = section;
    // A new page is built on every call, even for the section already shown, so state held only in
    // the old page's widgets is lost.
    detail_->setRoot(pageFor(section));
}

QWidget* SettingsPagesStandIn::pageFor(SettingsPagesSection section)
{
    switch (section) {
    case SettingsPagesSection::notification:
        return new NotificationSettingsDesktop(scope_, ports_.previewTone);
    case SettingsPagesSection::storage:
        return new StorageManagementDesktop(scope_);
    case SettingsPagesSection::language:
        return new LanguageSettingsDesktop(scope_);
    case SettingsPagesSection::appearance: {
        // The callback captures the stack pointer itself rather than `this`; the stack owns the
        // page that holds the callback.
        SettingsDetailStack* stack = detail_;
        return new AppearanceSettingsDesktop(scope_, [stack](QWidget* page) { stack->push(page); });
    }
    case SettingsPagesSection::about:
        return new AboutDesktop(defaultAboutPorts(ports_.runUpdateCheck));
    }
    // Reached only for a value outside the enum, since each listed section returns above.
    return nullptr;
}
