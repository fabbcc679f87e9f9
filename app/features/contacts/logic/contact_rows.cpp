/*
 * Builds the contact list's rows and works out what changed between two friends lists.
 * ContactIndex interns names: table_ finds a name's entry in keys_, and the entry holds offsets
 * into the shared text_. Sort keys and pinyin are filled in when first needed, or by addPinyin()
 * with what pinyinFor() worked out. Entries are passed around as indexes and texts as offsets,
 * because both buffers may move whenever a name is added. Only prune() renumbers entries, so no
 * index may be held across it.
 */
#include "app/features/contacts/logic/contact_rows.h"

#include "app/features/contacts/logic/contact_letters.h"

#include <QSet>

#include <algorithm>

namespace {

using Kind = ContactRow::Kind;

// Expects text already lower-cased: an upper-case letter fails the test, and so does empty text.
bool onlyAsciiLetters(QStringView text)
{
    for (QChar ch : text)
        if (ch.unicode() < u'a' || ch.unicode() > u'z') return false;
    return !text.isEmpty();
}

ContactRow plainRow(Kind kind)
{
    ContactRow row;
    row.kind = kind;
    return row;
}

ContactRow contactRow(qsizetype at)
{
    ContactRow row;
    row.friendAt = qint32(at);
    return row;
}

// "#" gets 26, one past "Z", so comparing ranks as numbers puts it last.
quint8 letterRankOf(char16_t letter)
{
    return letter == u'#' ? 26 : quint8(letter - u'A');
}

char16_t letterOfRank(quint8 rank)
{
    return rank == 26 ? u'#' : char16_t(u'A' + rank);
}

// The low 48 bits stay free for three UTF-16 units of the sort key, so the rank outweighs any key
// text.
quint64 rankPrefix(quint8 rank)
{
    return quint64(rank) << 48;
}

} // namespace

// The common ends need no lookup. With 10 friends before, 11 after and a tail of 5, place 7 lies
// in the tail and becomes 7 - 10 + 11 = 8.
qsizetype FriendsChange::placeAfter(qsizetype at) const
{
    if (at < head) return at;
    if (at >= before.size() - tail) return at - before.size() + after.size();
    // The binary search relies on kept being sorted by the place in before.
    const auto it = std::lower_bound(kept.begin(), kept.end(), at, [](const auto& k, qsizetype b) { return k.first < b; });
    return it != kept.end() && it->first == at ? it->second : -1;
}

std::optional<FriendsChange> friendsChangeBetween(const FriendList& before, const FriendList& after, qsizetype limit)
{
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    qsizetype tail = 0;
    // Bounded by what the head left over, so no friend counts in both ends: from [x] to [x, x] the
    // head takes 1 and the tail stays 0.
    while (tail < before.size() - head && tail < after.size() - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const qsizetype beforeEnd = before.size() - tail, afterEnd = after.size() - tail;
    // The limit is on the length of the middles, not on the number of real differences: one friend
    // moved from the top of a long list to its bottom stretches the middle over the whole list.
    if (beforeEnd - head > limit || afterEnd - head > limit) return std::nullopt;
    FriendsChange change;
    change.before = before;
    change.after = after;
    change.head = head;
    change.tail = tail;
    QHash<QString, qsizetype> was;
    for (qsizetype i = head; i < beforeEnd; ++i) was.insert(before[i].id, i);
    QSet<qsizetype> kept;
    for (qsizetype i = head; i < afterEnd; ++i) {
        // Friends are paired by id, so an edited record counts as changed rather than as one gone
        // and one come.
        const auto it = was.constFind(after[i].id);
        if (it == was.constEnd()) {
            change.came.append(i);
            continue;
        }
        kept.insert(*it);
        change.kept.append({*it, i});
        // Moved within the list only: the grouped rows do not follow the list's order.
        if (!(before[*it] == after[i])) change.changed.append({*it, i});
    }
    // The pairs were gathered in the order of after; placeAfter() searches them by the first
    // number.
    std::sort(change.kept.begin(), change.kept.end());
    for (qsizetype i = head; i < beforeEnd; ++i)
        if (!kept.contains(i)) change.gone.append(i);
    return change;
}

// ---- keys

QStringView ContactIndex::lowerOf(const Keys& k) const
{
    // The view may point into text_ and is good only until the next append().
    return k.flags & ownLower ? QStringView(text_).mid(k.lowerAt, k.lowerLen) : QStringView(k.name);
}

QStringView ContactIndex::sortKeyOf(const Keys& k) const
{
    // Falls back in two steps: no sort key of its own means the lower-cased form, and without that
    // the name itself.
    return k.flags & ownSort ? QStringView(text_).mid(k.sortAt, k.sortLen) : lowerOf(k);
}

// The rank and the key's first three code units: most comparisons end here.
quint64 ContactIndex::prefixOf(const Keys& k) const
{
    const QStringView key = sortKeyOf(k);
    // The units go to bits 32, 16 and 0, so "zhang" under rank 25 packs as 25, 'z', 'h', 'a' from
    // the top. A shorter key leaves zeros and sorts before its extensions. Equal prefixes decide
    // nothing yet: the whole keys must still be compared.
    quint64 prefix = rankPrefix(k.rank);
    for (int i = 0; i < 3 && i < key.size(); ++i) prefix |= quint64(key.at(i).unicode()) << (32 - 16 * i);
    return prefix;
}

// The buffers grow by an eighth, not twice over: a friend more after thousands would otherwise
// leave as much again spare.
quint32 ContactIndex::append(QStringView text)
{
    // An offset is returned, not a view, since the reserve below may move the text. A full buffer
    // of 8000 units asked for 5 more grows to 8000 + 1256.
    const auto at = quint32(text_.size());
    if (text_.capacity() < text_.size() + text.size()) text_.reserve(text_.size() + std::max(text.size(), text_.size() / 8 + 256));
    text_.append(text);
    return at;
}

quint32 ContactIndex::find(const QString& name) const
{
    // An empty table has no valid mask, so it must be caught here.
    if (table_.empty()) return kNone;
    const std::size_t mask = table_.size() - 1;
    // The mask stands in for a modulo because the width is a power of two (64, doubled as needed).
    // The probe ends because the table never fills up.
    for (std::size_t s = qHash(name) & mask;; s = (s + 1) & mask) {
        const quint32 slot = table_[s];
        if (slot == 0) return kNone;
        if (keys_[slot - 1].name == name) return slot - 1;
    }
}

// Does not look for duplicates: the name must not be in the table yet, and a slot must be free.
void ContactIndex::placeInTable(quint32 at)
{
    const std::size_t mask = table_.size() - 1;
    std::size_t s = qHash(keys_[at].name) & mask;
    while (table_[s] != 0) s = (s + 1) & mask;
    table_[s] = at + 1;
}

void ContactIndex::rehash(std::size_t width)
{
    // The slots are rebuilt from keys_ alone, so this also serves after the entries were
    // renumbered.
    table_.assign(width, 0);
    for (quint32 i = 0; i < keys_.size(); ++i) placeInTable(i);
}

// Finds the name's entry or adds one, which may move keys_ and text_: references and views taken
// before the call are void after it. The table doubles before it passes seven tenths: with 64
// slots the 45th name gives 450 > 448 and widens it to 128.
quint32 ContactIndex::keysFor(const QString& name)
{
    if (const quint32 at = find(name); at != kNone) return at;
    // At most seven tenths full, so a probe ends soon.
    if ((keys_.size() + 1) * 10 > table_.size() * 7) rehash(std::max<std::size_t>(64, table_.size() * 2));
    Keys keys;
    keys.name = name;
    const QString lower = name.toLower();
    if (lower != name) {
        keys.lowerAt = append(lower);
        keys.lowerLen = quint16(std::min<qsizetype>(lower.size(), 0xffff));
        keys.flags |= ownLower;
    }
    const auto at = quint32(keys_.size());
    if (keys_.size() == keys_.capacity()) keys_.reserve(keys_.size() + keys_.size() / 8 + 16);
    // Joins keys_ only after the possible rehash, which places every entry there is; the other way
    // round this one would be placed twice.
    keys_.push_back(std::move(keys));
    placeInTable(at);
    fresh_.push_back(at);
    return at;
}

quint32 ContactIndex::sortedKeysFor(const QString& name)
{
    const quint32 at = keysFor(name);
    // Taken after keysFor(), which may move keys_. Nothing below adds an entry, so the reference
    // holds even while append() moves text_.
    Keys& keys = keys_[at];
    if (!(keys.flags & sorted)) {
        const QString sortKey = pinyinSortKey(name);
        if (sortKey != lowerOf(keys)) {
            keys.sortAt = append(sortKey);
            keys.sortLen = quint16(std::min<qsizetype>(sortKey.size(), 0xffff));
            keys.flags |= ownSort;
        }
        // Rank and sort key are set together, and the sorted flag tells that both are valid; until
        // then the rank is a meaningless 0.
        keys.rank = letterRankOf(firstLetterFor(name).at(0).unicode());
        keys.flags |= sorted;
    }
    return at;
}

void ContactIndex::setPinyin(quint32 at, const PinyinKeys& pinyin)
{
    Keys& keys = keys_[at];
    // Both forms stand back to back, so one offset serves them: "zhangsan" and "zs" are stored as
    // "zhangsanzs" with lengths 8 and 2.
    keys.pinyinAt = append(pinyin.full);
    append(pinyin.initials);
    keys.fullLen = quint16(std::min<qsizetype>(pinyin.full.size(), 0xffff));
    keys.initialsLen = quint16(std::min<qsizetype>(pinyin.initials.size(), 0xffff));
    keys.flags |= hasPinyin;
}

// Growing by appends leaves room to spare; handed back once a whole pass is done.
void ContactIndex::trim()
{
    // The allowed slack matches the step append() grows by, so trimming does not undo the room
    // just made for the next names.
    if (text_.capacity() > text_.size() + text_.size() / 8 + 256) text_.squeeze();
    if (keys_.capacity() > keys_.size() + keys_.size() / 8 + 16) keys_.shrink_to_fit();
    if (fresh_.empty()) fresh_.shrink_to_fit();
}

// As searchMatches: the lower-cased name holds the query, or an ASCII-letter query (blanks
// removed) is in the name's whole pinyin or its initials.
bool ContactIndex::nameMatches(const QString& name, QStringView lowered, QStringView letters)
{
    const quint32 at = keysFor(name);
    if (lowerOf(keys_[at]).contains(lowered)) return true;
    if (letters.isEmpty()) return false;
    // Pinyin not supplied through addPinyin() is worked out here, during the search, and kept for
    // the next one.
    if (!(keys_[at].flags & hasPinyin)) setPinyin(at, pinyinKeysFor(name));
    const Keys& keys = keys_[at];
    // The view is made after setPinyin(), whose appends may move text_.
    const QStringView pinyin = QStringView(text_).mid(keys.pinyinAt, keys.fullLen + keys.initialsLen);
    // The two forms are searched apart, or "nz" would match across the seam of "zhangsanzs".
    return pinyin.left(keys.fullLen).contains(letters) || pinyin.mid(keys.fullLen).contains(letters);
}

// Does nothing until the names exceed three per friend plus 64: with 1000 friends, from the 3065th
// name on. Then the names still in use are copied into new buffers and every index is renumbered.
void ContactIndex::prune(const FriendList& friends)
{
    // Names of friends long gone (renamed, removed) do not pile up.
    if (qsizetype(keys_.size()) <= 3 * friends.size() + 64) return;
    // Maps an old index to the new one; kNone marks an entry not carried over.
    std::vector<quint32> now(keys_.size(), kNone);
    std::vector<Keys> kept;
    kept.reserve(std::size_t(friends.size()) + std::size_t(friends.size()) / 8);
    QString text;
    const auto copy = [&](QStringView from) { const auto at = quint32(text.size()); text.append(from); return at; };
    for (const Friendship& f : friends)
        for (const QString& name : {f.displayName(), f.name}) {
            const quint32 at = find(name);
            // Skips a name already copied, be it shared by two friends or both display name and
            // plain name of one.
            if (at == kNone || now[at] != kNone) continue;
            const Keys& old = keys_[at];
            // Lengths, rank and flags carry over; only the offsets are set anew, for the texts the
            // flags say exist.
            Keys k = old;
            if (old.flags & ownLower) k.lowerAt = copy(QStringView(text_).mid(old.lowerAt, old.lowerLen));
            if (old.flags & ownSort) k.sortAt = copy(QStringView(text_).mid(old.sortAt, old.sortLen));
            if (old.flags & hasPinyin) k.pinyinAt = copy(QStringView(text_).mid(old.pinyinAt, old.fullLen + old.initialsLen));
            now[at] = quint32(kept.size());
            kept.push_back(std::move(k));
        }
    std::vector<quint32> fresh;
    // Translated as well, so names still waiting for their pinyin are not forgotten; dropped names
    // fall out.
    for (quint32 at : fresh_)
        if (now[at] != kNone) fresh.push_back(now[at]);
    keys_ = std::move(kept);
    text_ = std::move(text);
    fresh_ = std::move(fresh);
    std::size_t width = 64;
    while (keys_.size() * 10 > width * 7) width *= 2;
    rehash(width);
    trim();
}

QList<ContactRow> ContactIndex::rows(const FriendList& friends, const QString& query)
{
    // Runs before any index is taken below, since it renumbers them.
    prune(friends);
    QList<ContactRow> out;
    if (!query.isEmpty()) {
        const QString lowered = query.toLower();
        QString letters = lowered;
        // Blanks go only for the pinyin match, so "zhang san" finds "zhangsan"; the name and bio
        // are searched with the blanks kept. Anything but a to z clears letters, which turns the
        // pinyin match off.
        letters.remove(QChar(u' '));
        if (!onlyAsciiLetters(letters)) letters.clear();
        for (qsizetype i = 0; i < friends.size(); ++i) {
            const Friendship& f = friends.at(i);
            // Without a remark the display name is the name: looked at once.
            const bool hit = nameMatches(f.displayName(), lowered, letters) || (!f.remark.isEmpty() && nameMatches(f.name, lowered, letters)) ||
                             (!f.bio.isEmpty() && f.bio.toLower().contains(lowered));
            if (hit) out.append(contactRow(i));
        }
        if (out.isEmpty()) out.append(plainRow(Kind::noMatch));
        trim();
        return out;
    }
    struct Sorted {
        quint64 prefix;
        quint32 keys;
        qint32 at;
    };
    // Equal keys by id, so that a friend placed alone (placeIn) lands where a listing puts him.
    std::vector<Sorted> order;
    order.reserve(std::size_t(friends.size()));
    for (qsizetype i = 0; i < friends.size(); ++i) {
        const Friendship& f = friends.at(i);
        const quint32 keys = sortedKeysFor(f.displayName());
        // Holds the entry's index, as a later name in this loop may move keys_. The prefix is
        // copied so that most comparisons never reach the texts.
        order.push_back({prefixOf(keys_[keys]), keys, qint32(i)});
        // The plain name under a remark is searched too: met now, its pinyin comes with the rest.
        if (!f.remark.isEmpty()) keysFor(f.name);
    }
    // The letters in their order ("#" last, as compareLetterGroup orders them), each group by its
    // names' keys.
    std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (const int c = sortKeyOf(keys_[a.keys]).compare(sortKeyOf(keys_[b.keys])); c != 0) return c < 0;
        return friends.at(a.at).id < friends.at(b.at).id;
    });
    out.reserve(qsizetype(order.size()) + 32);
    out.append(plainRow(Kind::newFriends));
    out.append(plainRow(Kind::registerAgent));
    out.append(plainRow(Kind::toolsHeader));
    out.append(plainRow(Kind::selfNote));
    // No rank is -1, so the first friend always opens a letter row; without friends only the four
    // shortcut rows remain.
    int rank = -1;
    for (const Sorted& s : order) {
        if (const int r = keys_[s.keys].rank; r != rank) {
            rank = r;
            ContactRow letter = plainRow(Kind::letter);
            letter.letter = letterOfRank(quint8(r));
            out.append(letter);
        }
        out.append(contactRow(s.at));
    }
    trim();
    return out;
}

qsizetype ContactIndex::placeIn(const QList<ContactRow>& rows, const FriendList& friends, const Friendship& f)
{
    // Grouped rows stand in this order: by letter and key, a letter's row before its friends,
    // equal keys by id. Keys are read at each comparison: working out a row's keys may move the
    // texts.
    struct Place {
        quint64 prefix = 0;
        quint32 keys = kNone; // none for a letter's row
        QStringView id;
    };
    const auto before = [this](const Place& a, const Place& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        // A letter's row has zeros below its rank, so it ties with a friend only when his key adds
        // nothing to the prefix, as an empty key does; the letter then goes first.
        if ((a.keys == kNone) != (b.keys == kNone)) return a.keys == kNone;
        if (a.keys == kNone) return false;
        if (const int c = sortKeyOf(keys_[a.keys]).compare(sortKeyOf(keys_[b.keys])); c != 0) return c < 0;
        return a.id < b.id;
    };
    const auto placeOf = [&](const ContactRow& row) {
        if (row.kind == Kind::letter) return Place{.prefix = rankPrefix(letterRankOf(row.letter))};
        const Friendship& g = friends.at(row.friendAt);
        const quint32 keys = sortedKeysFor(g.displayName());
        return Place{.prefix = prefixOf(keys_[keys]), .keys = keys, .id = g.id};
    };
    // Calculated once for the friend sought; the rows' own keys are looked up only where the
    // search probes.
    const quint32 keys = sortedKeysFor(f.displayName());
    const Place wanted{.prefix = prefixOf(keys_[keys]), .keys = keys, .id = f.id};
    // The plain name under a remark is searched too, as in a listing.
    if (!f.remark.isEmpty()) keysFor(f.name);
    // Past the shortcut rows.
    qsizetype first = 0;
    while (first < rows.size() && rows[first].kind != Kind::letter && rows[first].kind != Kind::contact) ++first;
    // Needs rows sorted by the names now in friends. If the friend's letter has no row, the result
    // is where that row belongs too: with four shortcuts, then A, Ann, C, Carl, a Bob gets 6, the
    // place of the C row.
    const auto it = std::lower_bound(rows.begin() + first, rows.end(), wanted,
                                     [&](const ContactRow& row, const Place& p) { return before(placeOf(row), p); });
    return it - rows.begin();
}

char16_t ContactIndex::letterOf(const Friendship& f)
{
    return letterOfRank(keys_[sortedKeysFor(f.displayName())].rank);
}

QStringList ContactIndex::namesWithoutPinyin(const FriendList& friends) const
{
    QStringList out;
    for (const Friendship& f : friends)
        for (const QString& name : {f.displayName(), f.name}) {
            const quint32 at = find(name);
            // A name the index has never met counts as lacking pinyin; being const, this does not
            // add it.
            if (at == kNone || !(keys_[at].flags & hasPinyin)) out.append(name);
        }
    // Without a remark the display name and the plain name are the same, so most friends would be
    // listed twice.
    out.removeDuplicates();
    return out;
}

// Each name is handed out once, and those a search gave pinyin meanwhile are left out. If the
// caller drops the result, namesWithoutPinyin() still lists the names.
QStringList ContactIndex::takeNewNamesWithoutPinyin()
{
    QStringList out;
    out.reserve(qsizetype(fresh_.size()));
    for (quint32 at : fresh_)
        if (!(keys_[at].flags & hasPinyin)) out.append(keys_[at].name);
    fresh_.clear();
    fresh_.shrink_to_fit();
    return out;
}

void ContactIndex::addPinyin(const QHash<QString, PinyinKeys>& keys)
{
    text_.reserve(text_.size() + keys.size() * 16);
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        // The name may have been pruned while its pinyin was being worked out; it is then added
        // again.
        const quint32 at = keysFor(it.key());
        // A search may have filled the pinyin in first; setting it again would leave the earlier
        // copy as dead text in text_.
        if (!(keys_[at].flags & hasPinyin)) setPinyin(at, it.value());
    }
    trim();
}

// Touches no ContactIndex: the result goes in through addPinyin(), on the thread that uses the
// index.
QHash<QString, PinyinKeys> pinyinFor(const QStringList& names)
{
    QHash<QString, PinyinKeys> out;
    out.reserve(names.size());
    for (const QString& name : names) out.insert(name, pinyinKeysFor(name));
    return out;
}
