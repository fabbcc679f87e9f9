#pragma once
// The text catalogue: one member per key. Plain texts are getters returning a reference that
// allocates nothing per call; texts with arguments are functions.
// English-only stand-in until the generated catalogue replaces this file.

#include <QString>

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual const QString& relativeJustNow() const = 0;
    virtual QString relativeMinutesAgo(int count) const = 0;
    virtual QString relativeTodayAt(const QString& time) const = 0;
    virtual const QString& relativeYesterday() const = 0;
    virtual QString relativeDaysAgo(int count) const = 0;
    virtual QString commonMonthDay(const QString& month, int day) const = 0;
    virtual QString msgMonthDayAt(const QString& month, int day, const QString& time) const = 0;
};

// The catalogue of the active locale, for code without a widget.
const AppLocalizations& appL10n();
