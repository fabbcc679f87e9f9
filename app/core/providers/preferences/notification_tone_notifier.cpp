/*
 * Converts notification tones to and from their stored keys through one table that both directions
 * scan, so a new row serves reading and writing alike. At startup readInitial turns the stored key
 * into a tone; later setTone updates the state and the store through the base class, then hands
 * the tone to the channel callback if there is one.
 */
#include "app/core/providers/preferences/notification_tone_notifier.h"

#include "app/core/providers/platform_providers.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<NotificationTone, const char*>, 6> kKeys{{
    {NotificationTone::knock, "knock"},
    {NotificationTone::woodChime, "wood_chime"},
    {NotificationTone::glass, "glass"},
    {NotificationTone::echo, "echo"},
    {NotificationTone::warmBell, "warm_bell"},
    {NotificationTone::system, "system"},
}};

} // namespace

QString notification_tone::key(NotificationTone tone)
{
    for (const auto& [t, k] : kKeys)
        if (t == tone) return QString::fromLatin1(k);
    // Reached only by a tone without a row in kKeys.
    return QStringLiteral("knock");
}

NotificationTone notification_tone::fromKey(const std::optional<QString>& key)
{
    if (key) {
        for (const auto& [t, k] : kKeys)
            if (*key == QLatin1String(k)) return t;
    }
    return NotificationTone::knock;
}

Task<NotificationTone> NotificationToneNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    co_return notification_tone::fromKey(prefs_read::lenient<QString>([&] { return store->getString(kKey); }));
}

Task<void> NotificationToneNotifier::setTone(NotificationTone tone)
{
    if (!apply(tone, [tone](PreferenceStore& s) { s.setString(kKey, notification_tone::key(tone)); })) co_return;
    // Runs only once state and store hold the new tone: choosing the current tone returns above,
    // and a write that throws never gets here.
    if (applyChannel_) co_await applyChannel_(tone);
}

const NotifierProvider<NotificationToneNotifier> notificationToneProvider{
    "notificationTone",
    [](Ref& ref) { return std::make_shared<NotificationToneNotifier>(ref.read(preferenceStoreProvider)); }};
