#pragma once
// The service's expiry values in their several forms: whole seconds as a number or as digits,
// or an ISO-8601 date-time; anything unreadable gives the fallback.
//
//   QDateTime until = parseExpiresAt(data.value("expires_at", Json()), Clock::current().now().addSecs(1800));

#include "platform/json/json.h"

#include <QDateTime>

// In local time.
QDateTime parseExpiresAt(const Json& value, const QDateTime& fallback);
