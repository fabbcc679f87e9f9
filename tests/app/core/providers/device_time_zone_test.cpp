// The zone a request carries: the system's IANA name when it has one, else the guess from the
// device's country and the application language.
#include "app/core/providers/device_time_zone.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceTimeZoneTest, SystemAnswerOrFallback)
{
    // The pref column stands for the application language and device for the phone or desktop
    // locale, so a row shows which of the three inputs wins.
    struct Case {
        const char* system;
        LocalePref pref;
        AppLocale device;
        const char* zone;
    };
    const AppLocale enUs{"en", "", "US"}, bareDe{"de", "", ""}, bare{"fr", "", ""};
    // A usable system name beats the preference and the country. GMT is passed over like an empty
    // answer, so enUs turns it into America/Los_Angeles. Country beats language, as ko with gb
    // gives Europe/London.
    const Case cases[] = {
        {"Europe/Berlin", LocalePref::ja, enUs, "Europe/Berlin"},
        {" UTC ", LocalePref::system, bareDe, "UTC"},
        {"Etc/Unknown", LocalePref::system, bareDe, "Etc/UTC"},
        {"GMT", LocalePref::system, enUs, "America/Los_Angeles"},
        {"", LocalePref::ja, enUs, "America/Los_Angeles"},
        {"", LocalePref::zhHant, bare, "Asia/Taipei"},
        {"", LocalePref::zh, bare, "Asia/Shanghai"},
        {"", LocalePref::system, bareDe, "Etc/UTC"},
        {"", LocalePref::ko, AppLocale{"en", "", "gb"}, "Europe/London"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveDeviceTimeZoneFrom(c.pref, QString::fromUtf8(c.system), c.device), c.zone)
            << c.system << " " << c.device.toString().toStdString();
}

TEST(DeviceTimeZoneTest, FallbackTablesTrimAndIgnoreCase)
{
    EXPECT_EQ(fallbackTimeZone(" ES ", " nl ", ""), "Europe/Amsterdam");
    EXPECT_EQ(fallbackTimeZone("ZH", "", " HANT "), "Asia/Taipei");
    // XX has no entry, so the language decides, whereas nl above wins over the same language.
    EXPECT_EQ(fallbackTimeZone("es", "XX", ""), "Europe/Madrid");
    EXPECT_EQ(fallbackTimeZone("", "", ""), "Etc/UTC");
}

TEST(DeviceTimeZoneTest, TheSystemZoneComesFromTz)
{
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    const QString zone = resolveDeviceTimeZone(LocalePref::ja);
    // A null array means TZ was unset, so it is removed again instead of being left behind as an
    // empty variable for later tests.
    if (previous.isNull()) qunsetenv("TZ");
    else qputenv("TZ", previous);
    EXPECT_EQ(zone, "Europe/Berlin");
}

} // namespace
