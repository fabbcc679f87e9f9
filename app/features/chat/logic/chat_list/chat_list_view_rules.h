#pragma once
// Rules the conversation list's rows and search results show by: the time label, the runs of
// a highlighted match and the rows a Shift-click selects. Pure functions; the widgets draw them.
//
//   label->setText(chatRowTimeLabel(appL10n(), chat.lastMessageEmittedAt, Clock::current().nowMs()));

#include "app/l10n/app_localizations.h"

#include <QList>
#include <QString>
#include <QTimeZone>

#include <cstdint>

// "HH:mm" today, "Yesterday", the short weekday up to 6 days back (or for a later day), then
// month and day; days are calendar days of the zone; 0 gives "".
QString chatRowTimeLabel(const AppLocalizations& l10n, int64_t timeMs, int64_t nowMs,
                         const QTimeZone& zone = QTimeZone::systemTimeZone());

// One run of a highlighted text: a slice of the original text, matched or not.
struct HighlightRun {
    qsizetype start = 0;
    qsizetype length = 0;
    bool hit = false;
    bool operator==(const HighlightRun&) const = default;
};

// The text cut into runs at every non-overlapping occurrence of the trimmed query, matched
// without regard to case; the runs always cover whole characters of the text itself, also where
// lower-casing changes a character's length.
QList<HighlightRun> highlightRuns(const QString& text, const QString& query);

// The ids a Shift-click adds: the displayed rows from the anchor to the clicked row, both
// included; empty when either is not displayed.
QList<QString> shiftRangeIds(const QList<QString>& displayedIds, const QString& anchorId, const QString& clickedId);

// The preview line's marker, first that applies: pending question, a draft that is not blank
// (its white space runs made single spaces), a mention.
struct ChatPreviewParts {
    enum class Marker { none, pendingAsk, draft, mention };
    Marker marker = Marker::none;
    QString text; // what follows the marker
    bool operator==(const ChatPreviewParts&) const = default;
};
ChatPreviewParts chatPreviewParts(const QString& preview, bool mentioned, bool pendingAsk, const QString& draft);
