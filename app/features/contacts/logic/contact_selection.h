#pragma once
// The contacts tab's selection as one value: the contact open in the right pane, the picked
// contacts, the anchor of a Shift range and the row the keyboard is on. Clicks and keys turn
// one value into the next over the ids in the order the list shows them.
//
//   ContactSelection next = clickContact(current, id, ContactClick::extend, shownIds);
//   QStringList names = namesToCopy(next, allFriends);

#include "app/core/models/friendship.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct ContactSelection {
    std::optional<QString> open;
    QSet<QString> selected;
    std::optional<QString> anchor;
    std::optional<QString> focused;

    bool operator==(const ContactSelection&) const = default;
};

// A plain click; Ctrl or Meta held (toggle); Shift held (extend, tested first).
enum class ContactClick { plain, toggle, extend };

ContactSelection clickContact(const ContactSelection& s, const QString& id, ContactClick kind, const QList<QString>& shownIds);
// Up (-1) or Down (+1); extend with Shift. Unchanged at the list's edges and on an empty list.
ContactSelection arrowContact(const ContactSelection& s, int delta, bool extend, const QList<QString>& shownIds);
// Every shown row selected, nothing open, anchored and focused on the first.
ContactSelection selectAllContacts(const ContactSelection& s, const QList<QString>& shownIds);
// Nothing picked, no anchor, no focus; the open contact stays.
ContactSelection clearContactSelection(const ContactSelection& s);
// After a bulk copy: nothing picked, no focus; anchor and open contact stay.
ContactSelection afterBulkCopy(const ContactSelection& s);

// The display names of the picked friends that are still in the list, in the list's order.
// Ids of friends that left the list yield nothing.
QStringList namesToCopy(const ContactSelection& s, const QList<Friendship>& friends);
// How many names a bulk copy would copy now: the count the menu and the notice show.
int copyableNameCount(const ContactSelection& s, const QList<Friendship>& friends);
