/*
 * Supplies appL10n with a single English catalogue that ignores the active locale. It defines the
 * same function as the full catalogue lookup, so a program can link only one of the two.
 */
#include "app/l10n/app_localizations.h"

namespace {

class EnglishStandIn final : public AppLocalizations {
public:
    const QString& relativeJustNow() const override { return justNow_; }
    QString relativeMinutesAgo(int count) const override
    {
        return count == 1 ? QString("1 minute ago") : QString("%1 minutes ago").arg(count);
    }
    QString relativeTodayAt(const QString& time) const override { return "Today at " + time; }
    const QString& relativeYesterday() const override { return yesterday_; }
    QString relativeDaysAgo(int count) const override
    {
        return count == 1 ? QString("1 day ago") : QString("%1 days ago").arg(count);
    }
    QString commonMonthDay(const QString& month, int day) const override
    {
        return monthName(month) + " " + QString::number(day);
    }
    QString msgMonthDayAt(const QString& month, int day, const QString& time) const override
    {
        return monthName(month) + " " + QString::number(day) + " " + time;
    }

private:
    // Turns only the exact decimal form of 1 to 12 into a name: "3" gives "Mar", while "13" and
    // "March" come back unchanged. Comparing with QString::number(m) also keeps "03" as it is,
    // although toInt reads it as 3.
    static QString monthName(const QString& month)
    {
        static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        bool ok = false;
        int m = month.toInt(&ok);
        return ok && m >= 1 && m <= 12 && month == QString::number(m) ? QString(names[m - 1]) : month;
    }

    // Kept as members because the getters return references, which must not point at temporaries.
    QString justNow_ = "Just now";
    QString yesterday_ = "Yesterday";
};

} // namespace

const AppLocalizations& appL10n()
{
    static const EnglishStandIn english;
    return english;
}
