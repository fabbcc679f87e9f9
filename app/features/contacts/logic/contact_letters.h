#pragma once
// The contacts tab's index: the letter a friend is filed under, the key the list sorts by, the
// grouped list itself and the search over it. A name in Chinese files under the first letter
// of its pinyin; everything else that does not start with an ASCII letter goes under "#", last.
//
//   ContactGroups groups = groupContacts(friends);
//   QList<Friendship> hits = searchContacts(friends, QStringLiteral("zs"));

#include "app/core/models/friendship.h"

#include <QList>
#include <QString>

// "A" to "Z", or "#".
QString firstLetterFor(const QString& name);
// Lower-cased; for a name starting with a CJK ideograph its toneless pinyin run together.
QString pinyinSortKey(const QString& name);
// "#" after every letter, the rest by code units.
int compareLetterGroup(const QString& a, const QString& b);

struct ContactGroup {
    QString letter;
    QList<Friendship> friends;
};
using ContactGroups = QList<ContactGroup>;

// Sorted by the display names' keys (equal keys by id), grouped by their letters, groups in
// letter order.
ContactGroups groupContacts(const QList<Friendship>& friends);
// The friends of the groups, in the order shown.
QList<Friendship> flattenGroups(const ContactGroups& groups);
// The friends whose display name or plain name the name search matches, or whose bio holds the
// query; in the given order. query is already trimmed and not empty.
QList<Friendship> searchContacts(const QList<Friendship>& friends, const QString& query);
