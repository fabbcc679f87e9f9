/*
 * Computes the next contact selection from the current one, without changing its input. Clicks and
 * arrow keys start from a copy and change what the action calls for; the anchor carries a range
 * from one step to the next, and positions are looked up by id in shownIds. The names for a copy
 * come from the friends list instead, so picked contacts hidden by a search still count.
 */
#include "app/features/contacts/logic/contact_selection.h"

#include <algorithm>

namespace {

QSet<QString> range(const QList<QString>& ids, qsizetype a, qsizetype b)
{
    QSet<QString> out;
    for (qsizetype i = std::min(a, b); i <= std::max(a, b); ++i) out.insert(ids.at(i));
    return out;
}

} // namespace

ContactSelection clickContact(const ContactSelection& s, const QString& id, ContactClick kind, const QList<QString>& shownIds)
{
    ContactSelection next = s;
    switch (kind) {
    // The range is added to what is picked and the anchor stays: with a, b, c, d shown and the
    // anchor on b, extending to d picks b, c and d, and a later extend to c takes nothing away.
    case ContactClick::extend:
        if (!s.anchor || *s.anchor == id) {
            next.anchor = id;
            next.selected = {id};
        } else {
            const qsizetype from = shownIds.indexOf(*s.anchor);
            const qsizetype to = shownIds.indexOf(id);
            // An anchor no longer shown (the search changed) leaves the selection as it was.
            if (from >= 0 && to >= 0) next.selected.unite(range(shownIds, from, to));
        }
        next.focused = id;
        break;
    case ContactClick::toggle:
        if (next.selected.contains(id)) next.selected.remove(id);
        else next.selected.insert(id);
        next.anchor = id;
        next.focused = id;
        break;
    case ContactClick::plain:
        next.selected.clear();
        next.open = id;
        next.anchor = id;
        next.focused = id;
        break;
    }
    return next;
}

ContactSelection arrowContact(const ContactSelection& s, int delta, bool extend, const QList<QString>& shownIds)
{
    if (shownIds.isEmpty()) return s;
    ContactSelection next = s;
    // A focus alone is no starting point: with nothing open, anchored or picked, the arrow begins
    // at the first row, as it does when the focused row is no longer shown.
    const bool nothing = !s.focused || (!s.open && !s.anchor && s.selected.isEmpty());
    const qsizetype current = nothing ? -1 : shownIds.indexOf(*s.focused);
    if (current < 0) {
        const QString& first = shownIds.first();
        if (extend) {
            next.selected = {first};
        } else {
            next.selected.clear();
            next.open = first;
        }
        next.anchor = first;
        next.focused = first;
        return next;
    }
    const qsizetype target = std::clamp<qsizetype>(current + delta, 0, shownIds.size() - 1);
    if (target == current) return s;
    const QString& targetId = shownIds.at(target);
    if (extend) {
        if (!next.anchor) next.anchor = shownIds.at(current);
        qsizetype anchorAt = shownIds.indexOf(*next.anchor);
        // A hidden anchor narrows the range to the target row, while next.anchor keeps its id.
        if (anchorAt < 0) anchorAt = target;
        // Replaces the selection, so stepping back shrinks it: from anchor b, down to d and up to
        // c leaves b and c.
        next.selected = range(shownIds, anchorAt, target);
    } else {
        next.selected.clear();
        next.open = targetId;
        next.anchor = targetId;
    }
    next.focused = targetId;
    return next;
}

ContactSelection selectAllContacts(const ContactSelection& s, const QList<QString>& shownIds)
{
    if (shownIds.isEmpty()) return s;
    ContactSelection next;
    next.selected = QSet<QString>(shownIds.begin(), shownIds.end());
    next.anchor = shownIds.first();
    next.focused = shownIds.first();
    return next;
}

ContactSelection clearContactSelection(const ContactSelection& s)
{
    return {.open = s.open};
}

ContactSelection afterBulkCopy(const ContactSelection& s)
{
    return {.open = s.open, .anchor = s.anchor};
}

QStringList namesToCopy(const ContactSelection& s, const QList<Friendship>& friends)
{
    QStringList names;
    if (s.selected.isEmpty()) return names;
    for (const Friendship& f : friends)
        if (s.selected.contains(f.id)) names.append(f.displayName());
    return names;
}

int copyableNameCount(const ContactSelection& s, const QList<Friendship>& friends)
{
    return static_cast<int>(namesToCopy(s, friends).size());
}
