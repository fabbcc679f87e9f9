/*
 * Turns a friends list into rows, either search hits in the given order or shortcut rows followed
 * by friends under their letters, and keeps the per-name keys that make this cheap. The keys in
 * names_ are filled in stages: lower case on first sight, sort key and letter when a listing needs
 * them, pinyin when a search needs it or addPinyin delivers it. For small edits,
 * friendsChangeBetween finds the friends that differ and placeIn the row for one of them, by the
 * same order that rows sorts in.
 */
#include "app/features/contacts/logic/contact_rows.h"

#include "app/features/contacts/logic/contact_letters.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace {

bool onlyAsciiLetters(const QString& text)
{
    for (QChar ch : text)
        if (ch.unicode() < u'a' || ch.unicode() > u'z') return false;
    return !text.isEmpty();
}

ContactRow plainRow(ContactRow::Kind kind, const QString& key = QString())
{
    ContactRow row;
    row.kind = kind;
    row.key = key;
    return row;
}

// Grouped rows stand in this order: by letter and key, a letter's row before its friends, equal
// keys by id.
struct Place {
    quint64 prefix = 0;
    QString key;
    bool contact = false;
    QString id;
    bool operator<(const Place& o) const
    {
        if (prefix != o.prefix) return prefix < o.prefix;
        if (const int c = QString::compare(key, o.key); c != 0) return c < 0;
        // A letter's row has an empty key and a prefix that holds the rank alone, so it comes
        // before its friends; this line settles the case where even those are equal.
        if (contact != o.contact) return !contact;
        return id < o.id;
    }
};

int letterRankOf(const QString& letter)
{
    return letter == QLatin1String("#") ? 26 : letter.at(0).unicode() - u'A';
}

} // namespace

std::optional<FriendsChange> friendsChangeBetween(const QList<Friendship>& before, const QList<Friendship>& after, qsizetype limit)
{
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    qsizetype tail = 0;
    // Stopping at size minus head keeps the common tail from overlapping the common head. From [a,
    // a] to [a], head is 1 and tail must stay 0, so one a is left in the window and reported as
    // gone.
    while (tail < before.size() - head && tail < after.size() - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const qsizetype beforeEnd = before.size() - tail, afterEnd = after.size() - tail;
    // For [a, b, c] against [a, x, b, c], head is 1 and tail 2, so the windows hold nothing before
    // and x after. The limit applies to each window's length, unchanged friends inside it
    // included.
    if (beforeEnd - head > limit || afterEnd - head > limit) return std::nullopt;
    QHash<QString, qsizetype> was;
    for (qsizetype i = head; i < beforeEnd; ++i) was.insert(before[i].id, i);
    FriendsChange change;
    QSet<QString> kept;
    for (qsizetype i = head; i < afterEnd; ++i) {
        const Friendship& f = after[i];
        const auto it = was.constFind(f.id);
        if (it == was.constEnd()) {
            change.came.append(f);
            continue;
        }
        kept.insert(f.id);
        // Moved within the list only: the grouped rows do not follow the list's order.
        if (!(before[*it] == f)) change.changed.append({before[*it], f});
    }
    for (qsizetype i = head; i < beforeEnd; ++i)
        if (!kept.contains(before[i].id)) change.gone.append(before[i]);
    return change;
}

// The reference points into names_ and holds until the next insertion or a prune, so a caller that
// looks up further names has to copy what it needs first.
ContactIndex::NameKeys& ContactIndex::keysFor(const QString& name)
{
    auto it = names_.find(name);
    if (it == names_.end()) {
        NameKeys keys;
        keys.lower = name.toLower();
        it = names_.insert(name, std::move(keys));
        newNames_.append(name);
    }
    return *it;
}

ContactIndex::NameKeys& ContactIndex::sortedKeysFor(const QString& name)
{
    NameKeys& keys = keysFor(name);
    if (!keys.sorted) {
        keys.sortKey = pinyinSortKey(name);
        keys.letter = firstLetterFor(name);
        keys.letterRank = letterRankOf(keys.letter);
        keys.prefix = quint64(keys.letterRank) << 48;
        // The rank sits from bit 48 up, then three UTF-16 units at bits 32, 16 and 0: key "bob"
        // under "B" gives 0x0001'0062'006F'0062. A shorter key leaves zeros, which sort first, so
        // prefix order agrees with comparing the letter and then the key.
        for (int i = 0; i < 3 && i < keys.sortKey.size(); ++i) keys.prefix |= quint64(keys.sortKey.at(i).unicode()) << (32 - 16 * i);
        keys.sorted = true;
    }
    return keys;
}

// As searchMatches: the lower-cased name holds the query, or an ASCII-letter query (blanks
// removed) is in the name's whole pinyin or its initials.
bool ContactIndex::nameMatches(const QString& name, const QString& lowered, const QString& letters)
{
    NameKeys& keys = keysFor(name);
    if (keys.lower.contains(lowered)) return true;
    if (letters.isEmpty()) return false;
    // Worked out here, on the calling thread, when addPinyin has not brought it yet; it then stays
    // with the name.
    if (!keys.pinyin) keys.pinyin = pinyinKeysFor(name);
    return keys.pinyin->full.contains(letters) || keys.pinyin->initials.contains(letters);
}

// Runs at the start of each rows call. With 100 friends nothing happens up to 364 names; past that
// only the current display and plain names survive, with the keys already worked out.
void ContactIndex::prune(const QList<Friendship>& friends)
{
    // Names of friends long gone (renamed, removed) do not pile up.
    if (names_.size() <= 3 * friends.size() + 64) return;
    QHash<QString, NameKeys> kept;
    kept.reserve(friends.size() * 2);
    for (const Friendship& f : friends)
        for (const QString& name : {f.displayName(), f.name})
            if (auto it = names_.constFind(name); it != names_.constEnd()) kept.insert(name, *it);
    names_ = std::move(kept);
}

QList<ContactRow> ContactIndex::rows(const QList<Friendship>& friends, const QString& query)
{
    prune(friends);
    QList<ContactRow> out;
    if (!query.isEmpty()) {
        const QString lowered = query.toLower();
        QString letters = lowered;
        letters.remove(QChar(u' '));
        // "Zhang San" becomes "zhangsan" and can match pinyin; a query with a digit or an
        // ideograph clears letters, which leaves the lower-cased names and the bio to match
        // against.
        if (!onlyAsciiLetters(letters)) letters.clear();
        for (const Friendship& f : friends) {
            const bool hit = nameMatches(f.displayName(), lowered, letters) || nameMatches(f.name, lowered, letters) ||
                             (!f.bio.isEmpty() && f.bio.toLower().contains(lowered));
            if (hit) out.append({.kind = ContactRow::Kind::contact, .key = f.id, .friendship = f});
        }
        if (out.isEmpty()) out.append(plainRow(ContactRow::Kind::noMatch));
        return out;
    }
    // Copies (shared, not deep): the hash moves its entries as it grows.
    struct Sorted {
        quint64 prefix;
        QString letter;
        QString sortKey;
        const Friendship* friendship;
    };
    // Equal keys by id, so that a friend placed alone (placeIn) lands where a listing puts him.
    std::vector<Sorted> sorted;
    sorted.reserve(friends.size());
    for (const Friendship& f : friends) {
        const NameKeys& keys = sortedKeysFor(f.displayName());
        sorted.push_back({keys.prefix, keys.letter, keys.sortKey, &f});
        // The plain name under a remark is searched too: met now, its pinyin comes with the rest.
        if (!f.remark.isEmpty()) keysFor(f.name);
    }
    // The letters in their order ("#" last, as compareLetterGroup orders them), each group by its
    // names' keys; ties keep the list's order.
    std::sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (const int c = QString::compare(a.sortKey, b.sortKey); c != 0) return c < 0;
        return a.friendship->id < b.friendship->id;
    });
    out.reserve(qsizetype(sorted.size()) + 32);
    out.append(plainRow(ContactRow::Kind::newFriends));
    out.append(plainRow(ContactRow::Kind::registerAgent));
    out.append(plainRow(ContactRow::Kind::toolsHeader));
    out.append(plainRow(ContactRow::Kind::selfNote));
    const QString* letter = nullptr;
    for (const Sorted& s : sorted) {
        if (!letter || *letter != s.letter) {
            letter = &s.letter;
            out.append(plainRow(ContactRow::Kind::letter, *letter));
        }
        out.append({.kind = ContactRow::Kind::contact, .key = s.friendship->id, .friendship = *s.friendship});
    }
    return out;
}

// The rows have to be in grouped order, or the binary search misses. When the friend's letter has
// no row yet, the index returned is where that whole group would begin, and adding the letter's
// row is left to the caller.
qsizetype ContactIndex::placeIn(const QList<ContactRow>& rows, const Friendship& f)
{
    const auto placeOf = [this](const ContactRow& row) {
        if (row.kind == ContactRow::Kind::letter) return Place{.prefix = quint64(letterRankOf(row.key)) << 48};
        const NameKeys& keys = sortedKeysFor(row.friendship.displayName());
        return Place{.prefix = keys.prefix, .key = keys.sortKey, .contact = true, .id = row.key};
    };
    const NameKeys& keys = sortedKeysFor(f.displayName());
    // Copies the strings out of keys, since the lookups below may insert into names_ and move its
    // entries.
    const Place wanted{.prefix = keys.prefix, .key = keys.sortKey, .contact = true, .id = f.id};
    // The plain name under a remark is searched too, as in a listing.
    if (!f.remark.isEmpty()) keysFor(f.name);
    // Past the shortcut rows.
    qsizetype first = 0;
    while (first < rows.size() && rows[first].kind != ContactRow::Kind::letter && rows[first].kind != ContactRow::Kind::contact) ++first;
    const auto it = std::lower_bound(rows.begin() + first, rows.end(), wanted,
                                     [&](const ContactRow& row, const Place& p) { return placeOf(row) < p; });
    return it - rows.begin();
}

QString ContactIndex::letterOf(const Friendship& f)
{
    return sortedKeysFor(f.displayName()).letter;
}

// Nothing is recorded here, so a name is listed again on the next call until addPinyin or a search
// has filled in its pinyin.
QStringList ContactIndex::namesWithoutPinyin(const QList<Friendship>& friends) const
{
    QStringList out;
    for (const Friendship& f : friends)
        for (const QString& name : {f.displayName(), f.name}) {
            const auto it = names_.constFind(name);
            if (it == names_.constEnd() || !it->pinyin) out.append(name);
        }
    out.removeDuplicates();
    return out;
}

// A name dropped by prune, or given its pinyin since it was met, is passed over. The queue is
// emptied in any case, so a name returned here is not offered again while its entry lasts.
QStringList ContactIndex::takeNewNamesWithoutPinyin()
{
    QStringList out;
    for (const QString& name : std::as_const(newNames_))
        if (const auto it = names_.constFind(name); it != names_.constEnd() && !it->pinyin) out.append(name);
    newNames_.clear();
    return out;
}

void ContactIndex::addPinyin(const QHash<QString, PinyinKeys>& keys)
{
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) keysFor(it.key()).pinyin = it.value();
}

// Works on its argument alone and touches no index, so it can run on another thread and hand its
// result to addPinyin.
QHash<QString, PinyinKeys> pinyinFor(const QStringList& names)
{
    QHash<QString, PinyinKeys> out;
    out.reserve(names.size());
    for (const QString& name : names) out.insert(name, pinyinKeysFor(name));
    return out;
}
