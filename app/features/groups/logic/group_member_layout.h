#pragma once
// The member grid's cap and the member list's search, kept apart from the widgets that show them.
//
//   MemberGridCap cap = memberGridCap(width, count, showAdd, showRemove);
//   QList<int> shown = filterMemberEntries(entries, query);

#include <QList>
#include <QString>

// Tiles are at most 96 wide with 8 between them.
inline constexpr int kMemberGridStride = 104;
inline constexpr int kMemberGridRows = 3;

struct MemberGridCap {
    int columns = 1;
    int shownMembers = 0;
    bool viewAll = false;
    bool operator==(const MemberGridCap&) const = default;
};

// Columns = ceil(width / 104), at least 1; three rows at most, the action tiles included; when
// the members do not fit, the view-all row follows the ones that do (at least one).
MemberGridCap memberGridCap(int width, int memberCount, bool showAdd, bool showRemove);

// What the member list searches and shows of one member.
struct MemberSearchEntry {
    QString shownName;
    QString profileName; // empty until the peer record has loaded
};

// The indexes of the entries that a trimmed query finds, in order; a blank query keeps all.
QList<int> filterMemberEntries(const QList<MemberSearchEntry>& entries, const QString& query);

// The name a member tile or row shows: the trimmed group nickname when not blank, else the
// profile name, else the fallback member name.
QString memberShownName(const QString& groupNickname, const QString& profileName);
