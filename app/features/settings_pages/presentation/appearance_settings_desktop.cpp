/*
 * Shows the theme choice, the entry to the chat colours and the avatar switches, all drawn from
 * provider state. A tap only calls a notifier; when the provider then changes, its listener makes
 * the body rebuild, and build reads the new values. The widgets therefore hold no settings of
 * their own, and a change made elsewhere takes the same path.
 */
#include "app/features/settings_pages/presentation/appearance_settings_desktop.h"

#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/settings_pages/presentation/chat_color_scheme_settings_desktop.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QVBoxLayout>

AppearanceSettingsDesktop::AppearanceSettingsDesktop(ProviderContainer& scope, PushDetail pushDetail, QWidget* parent)
    : QWidget(parent), scope_(scope), pushDetail_(std::move(pushDetail))
{
    setObjectName(QStringLiteral("appearance-settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The body has to exist before the listeners are registered, because their callback uses
    // body_. It calls build whenever it needs fresh content.
    body_ = new SettingsPageBody([this] { return build(); }, this);
    column->addWidget(body_);
    auto rebuild = [this](const auto&) { body_->rebuild(); };
    // Each provider read in build needs a subscription here; a setting read there without one
    // would keep showing its old value. The subscriptions are kept in subs_ so that they last as
    // long as the page.
    subs_.push_back(scope_.listen(themeModeProvider, rebuild));
    subs_.push_back(scope_.listen(hideDirectAvatarsProvider, rebuild));
    subs_.push_back(scope_.listen(minimalAvatarProvider, rebuild));
}

// Creates a whole new widget tree on each call from the current provider values, so nothing kept
// in an earlier tree may be relied on after a rebuild.
QWidget* AppearanceSettingsDesktop::build()
{
    const AppLocalizations& l = appL10n();
    // The setting callbacks capture this pointer to the container instead of the page, so they do
    // not depend on the page's members. The container must outlive the rows.
    ProviderContainer* s = &scope_;
    const ThemeMode mode = scope_.read(themeModeProvider);
    QList<QWidget*> themeRows;
    const std::pair<ThemeMode, QString> modes[] = {{ThemeMode::system, l.settingsThemeFollowSystem()},
                                                   {ThemeMode::light, l.settingsAppearanceLight()},
                                                   {ThemeMode::dark, l.settingsAppearanceDark()}};
    for (const auto& [m, label] : modes) {
        if (!themeRows.isEmpty()) themeRows << new OptionRowSeparator(16);
        // The mode is copied into the callback because m refers into the local modes array, which
        // is gone by the time of a tap. The row is marked selected only by comparison with the
        // stored mode, so exactly one of the three rows is marked when that mode is among them.
        auto* row = new SelectableOptionRow(label, m == mode, [s, m = m] {
            fireAndForget("settings.theme", s->read(themeModeProvider.notifier)->setMode(m));
        }, true);
        row->setObjectName(QStringLiteral("theme-row-") + themeModeName(m));
        themeRows << row;
    }

    QPointer<AppearanceSettingsDesktop> self = this;
    auto* colors = new PanelActionRow({.icon = kitIcon(KitIcon::palette),
                                       .title = l.settingsChatColorScheme(),
                                       .onTap = [self, s] {
                                           // Unlike the setting callbacks, this one needs a member
                                           // of the page, so it goes through a QPointer and does
                                           // nothing once the page is gone or when no pushDetail
                                           // was given.
                                           if (self && self->pushDetail_) self->pushDetail_(new ChatColorSchemeSettingsDesktop(*s));
                                       }});
    colors->setObjectName(QStringLiteral("chat-colors-row"));
    auto* hide = new PanelToggleRow({.title = l.settingsHideDirectAvatars(),
                                     .subtitle = l.settingsHideDirectAvatarsHint(),
                                     .value = scope_.read(hideDirectAvatarsProvider),
                                     .onChanged = [s](bool on) {
                                         fireAndForget("settings.avatars", s->read(hideDirectAvatarsProvider.notifier)->setEnabled(on));
                                     }});
    hide->setObjectName(QStringLiteral("hide-direct-avatars"));
    auto* minimal = new PanelToggleRow({.title = l.settingsMinimalAvatars(),
                                        .subtitle = l.settingsMinimalAvatarsHint(),
                                        .value = scope_.read(minimalAvatarProvider),
                                        .onChanged = [s](bool on) {
                                            fireAndForget("settings.avatars", s->read(minimalAvatarProvider.notifier)->setEnabled(on));
                                        }});
    minimal->setObjectName(QStringLiteral("minimal-avatars"));

    return new PanelScaffold(new PanelHeader(l.settingsAppearance()),
                             {new PanelSectionTitle(l.settingsAppearanceGroupTheme()), new PanelCard(themeRows),
                              new PanelSectionTitle(l.chatDefaultSessionName()),
                              new PanelCard({colors, new PanelRowDivider(), hide, new PanelRowDivider(), minimal})});
}
