#include "app/features/chat/logic/chat_list/chat_list_view_rules.h"

#include <QDateTime>
#include <QRegularExpression>

QString chatRowTimeLabel(const AppLocalizations& l10n, int64_t timeMs, int64_t nowMs, const QTimeZone& zone)
{
    if (timeMs == 0) return {};
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(timeMs, zone);
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs, zone).date();
    // Calendar days: yesterday evening seen this morning is yesterday, whatever the hours between.
    const int64_t days = at.date().daysTo(today);
    if (days == 0) return at.toString(QStringLiteral("HH:mm"));
    if (days == 1) return l10n.relativeYesterday();
    if (days > 6) return l10n.commonMonthDay(QString::number(at.date().month()), at.date().day());
    switch (at.date().dayOfWeek()) {
    case 1: return l10n.commonWeekdayMon();
    case 2: return l10n.commonWeekdayTue();
    case 3: return l10n.commonWeekdayWed();
    case 4: return l10n.commonWeekdayThu();
    case 5: return l10n.commonWeekdayFri();
    case 6: return l10n.commonWeekdaySat();
    default: return l10n.commonWeekdaySun();
    }
}

QList<HighlightRun> highlightRuns(const QString& text, const QString& query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty() || text.isEmpty()) return text.isEmpty() ? QList<HighlightRun>{} : QList<HighlightRun>{{0, text.size(), false}};
    // Lower-case the text one character at a time and remember, for every unit of the lowered
    // text, where its character starts in the original, so matches map back to whole characters.
    QString lowered;
    QList<qsizetype> origin;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString low = text.mid(i, width).toLower();
        lowered += low;
        for (qsizetype k = 0; k < low.size(); ++k) origin.push_back(i);
        i += width;
    }
    auto originEnd = [&](qsizetype loweredEnd) {
        // The end of the original character holding the last matched unit.
        const qsizetype start = origin.at(loweredEnd - 1);
        return start + (text.at(start).isHighSurrogate() && start + 1 < text.size() ? 2 : 1);
    };
    QList<HighlightRun> runs;
    qsizetype pos = 0;      // in the original
    qsizetype from = 0;     // in the lowered text
    while (from < lowered.size()) {
        const qsizetype at = lowered.indexOf(q, from);
        if (at < 0) break;
        const qsizetype start = std::max(origin.at(at), pos);
        const qsizetype end = originEnd(at + q.size());
        if (start > pos) runs.push_back({pos, start - pos, false});
        runs.push_back({start, end - start, true});
        pos = end;
        from = at + q.size();
        // Skip the rest of a character the match ended inside of.
        while (from < lowered.size() && origin.at(from) < pos) ++from;
    }
    if (pos < text.size()) runs.push_back({pos, text.size() - pos, false});
    return runs;
}

QList<QString> shiftRangeIds(const QList<QString>& displayedIds, const QString& anchorId, const QString& clickedId)
{
    const qsizetype a = displayedIds.indexOf(anchorId), b = displayedIds.indexOf(clickedId);
    if (a < 0 || b < 0) return {};
    const qsizetype lo = std::min(a, b), hi = std::max(a, b);
    return displayedIds.mid(lo, hi - lo + 1);
}

ChatPreviewParts chatPreviewParts(const QString& preview, bool mentioned, bool pendingAsk, const QString& draft)
{
    using Marker = ChatPreviewParts::Marker;
    if (pendingAsk) return {Marker::pendingAsk, preview};
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString cleaned = QString(draft).replace(spaces, QStringLiteral(" ")).trimmed();
    if (!cleaned.isEmpty()) return {Marker::draft, cleaned};
    if (mentioned) return {Marker::mention, preview};
    return {Marker::none, preview};
}
