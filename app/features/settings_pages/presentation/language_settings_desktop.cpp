/*
 * Offers the interface languages as one card of selectable rows. A tap starts two separate tasks,
 * one that sets the locale and one that reports it, and neither waits for the other. The mark
 * moves when the localeProvider listener rebuilds the body, not in the tap itself.
 */
#include "app/features/settings_pages/presentation/language_settings_desktop.h"

#include "app/core/providers/locale_provider.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/settings_pages/logic/locale_report.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QVBoxLayout>

LanguageSettingsDesktop::LanguageSettingsDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("language-settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    body_ = new SettingsPageBody([this] { return build(); }, this);
    column->addWidget(body_);
    // The header and the "Follow system" row are translated texts, so they too need the rebuild to
    // appear in the new language.
    subs_.push_back(scope_.listen(localeProvider, [this](const LocalePref&) { body_->rebuild(); }));
}

QWidget* LanguageSettingsDesktop::build()
{
    const AppLocalizations& l = appL10n();
    const LocalePref current = scope_.read(localeProvider);
    ProviderContainer* s = &scope_;
    // Each language in its own words, whatever the interface speaks.
    const std::pair<LocalePref, QString> choices[] = {
        {LocalePref::system, l.settingsLanguageFollowSystem()},
        {LocalePref::zh, QStringLiteral("简体中文")},
        {LocalePref::zhHant, QStringLiteral("繁體中文")},
        {LocalePref::en, QStringLiteral("English")},
        {LocalePref::ja, QStringLiteral("日本語")},
        {LocalePref::es, QStringLiteral("Español")},
        {LocalePref::ko, QStringLiteral("한국어")},
    };
    QList<QWidget*> rows;
    for (const auto& [pref, label] : choices) {
        if (!rows.isEmpty()) rows << new OptionRowSeparator(16);
        // Both captures are copies, because the choices array is gone once build() returns. The
        // container is held by pointer and has to outlive the rows.
        auto* row = new SelectableOptionRow(label, pref == current, [s, pref = pref] {
            fireAndForget("settings.language", s->read(localeProvider.notifier)->setLocale(pref));
            fireAndForget("settings.language.report", reportLocaleChange(*s, pref));
        }, true);
        row->setObjectName(QStringLiteral("language-row-") + locale_pref::key(pref));
        rows << row;
    }
    return new PanelScaffold(new PanelHeader(l.settingsLanguage()), {new PanelCard(rows)});
}
