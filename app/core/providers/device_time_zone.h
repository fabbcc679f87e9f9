#pragma once
// The user's time zone as an IANA name for requests that carry one ("time_zone"): the system's
// zone when it names one, else a guess from the device's country and the application language.
//
//   const QString zone = resolveDeviceTimeZone(scope.read(localeProvider));

#include "app/core/providers/locale_provider.h"
#include "app/l10n/app_locale.h"

#include <QByteArray>
#include <QString>

// The system's zone (TZ, /etc/localtime), then the fallback; never fails.
QString resolveDeviceTimeZone(LocalePref pref);
// The same from the given system answer and the device's primary locale.
QString resolveDeviceTimeZoneFrom(LocalePref pref, const QString& systemZoneId, const AppLocale& devicePrimary);
// By country first, then by language ("zh" with script "Hant" is Taipei), else "Etc/UTC".
QString fallbackTimeZone(const QString& languageCode, const QString& countryCode, const QString& scriptCode);
