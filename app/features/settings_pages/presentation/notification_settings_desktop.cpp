/*
 * Shows the notification switches and the list of message tones. The two kinds of setting travel
 * differently: a switch goes through write(), which updates the page's copy, stores it and
 * rebuilds, while a tone goes to its provider, whose listener rebuilds. Both end in build(), which
 * draws all rows from the current values.
 */
#include "app/features/settings_pages/presentation/notification_settings_desktop.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"

#include <QVBoxLayout>

const QList<NotificationTone>& selectableNotificationTones()
{
    static const QList<NotificationTone> tones{NotificationTone::knock, NotificationTone::woodChime, NotificationTone::glass,
                                               NotificationTone::echo, NotificationTone::warmBell};
    return tones;
}

QString notificationToneLabel(NotificationTone tone)
{
    const AppLocalizations& l = appL10n();
    // There is no default case, so a compiler can warn when a tone is added without a label.
    switch (tone) {
    case NotificationTone::knock:
        return l.notifToneKnock();
    case NotificationTone::woodChime:
        return l.notifToneWoodChime();
    case NotificationTone::glass:
        return l.notifToneGlass();
    case NotificationTone::echo:
        return l.notifToneEcho();
    case NotificationTone::warmBell:
        return l.notifToneWarmBell();
    case NotificationTone::system:
        return l.notifToneSystem();
    }
    // A value that matches no case is shown under the knock label.
    return l.notifToneKnock();
}

NotificationSettingsDesktop::NotificationSettingsDesktop(ProviderContainer& scope, PreviewTone previewTone, QWidget* parent)
    : QWidget(parent), scope_(scope), previewTone_(std::move(previewTone))
{
    setObjectName(QStringLiteral("notification-settings"));
    const std::shared_ptr<PreferenceStore> prefs = scope_.read(preferenceStoreProvider);
    // A switch that was never stored counts as on. Both values must be set before the body is
    // created, because build() gives no content while either is missing.
    desktop_ = prefs->getBool(kDesktopKey).value_or(true);
    sound_ = prefs->getBool(kSoundKey).value_or(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    body_ = new SettingsPageBody([this] { return build(); }, this);
    column->addWidget(body_);
    subs_.push_back(scope_.listen(notificationToneProvider, [this](const NotificationTone&) { body_->rebuild(); }));
}

// Any key other than kDesktopKey changes the sound switch. The copy is set before the rebuild,
// since build() draws from it and does not read the store.
void NotificationSettingsDesktop::write(const QString& key, bool value)
{
    (key == kDesktopKey ? desktop_ : sound_) = value;
    scope_.read(preferenceStoreProvider)->setBool(key, value);
    body_->rebuild();
}

QWidget* NotificationSettingsDesktop::build()
{
    // Tests whether the values are present, not whether they are on: a switch turned off holds
    // false and passes.
    if (!desktop_ || !sound_) return nullptr;
    const AppLocalizations& l = appL10n();
    // Becomes null when the page is destroyed, so a late callback does nothing to it.
    QPointer<NotificationSettingsDesktop> self = this;
    auto* desktop = new PanelToggleRow({.title = l.notifDesktop(), .subtitle = l.notifDesktopDescription(), .value = *desktop_,
                                        .onChanged = [self](bool on) {
                                            if (self) self->write(kDesktopKey, on);
                                        }});
    desktop->setObjectName(QStringLiteral("notif-desktop"));
    auto* sound = new PanelToggleRow({.title = l.notifSound(), .subtitle = l.notifSoundDescription(), .value = *sound_,
                                      .onChanged = [self](bool on) {
                                          if (self) self->write(kSoundKey, on);
                                      }});
    sound->setObjectName(QStringLiteral("notif-sound"));

    const NotificationTone current = scope_.read(notificationToneProvider);
    ProviderContainer* s = &scope_;
    QList<QWidget*> tones;
    for (NotificationTone tone : selectableNotificationTones()) {
        if (!tones.isEmpty()) tones << new OptionRowSeparator(16);
        auto* row = new SelectableOptionRow(notificationToneLabel(tone), tone == current, [self, s, tone] {
            // Storing the tone needs just the container; the preview needs the page and a player,
            // which may be empty. Tapping the tone already chosen plays it again.
            fireAndForget("settings.tone", s->read(notificationToneProvider.notifier)->setTone(tone));
            if (self && self->previewTone_) self->previewTone_(tone);
        }, true);
        row->setObjectName(QStringLiteral("tone-row-") + notification_tone::key(tone));
        tones << row;
    }
    return new PanelScaffold(new PanelHeader(l.settingsNotifications()),
                             {new PanelCard({desktop, new PanelRowDivider(), sound}), new PanelSectionTitle(l.notifTone()),
                              new PanelCard(tones), new PanelFootNote(l.notifFootnoteDesktop())});
}
