#include "app/features/contacts/logic/contact_rows.h"

#include "app/features/contacts/logic/contact_letters.h"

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

} // namespace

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
        keys.letterRank = keys.letter == QLatin1String("#") ? 26 : keys.letter.at(0).unicode() - u'A';
        keys.prefix = quint64(keys.letterRank) << 48;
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
    if (!keys.pinyin) keys.pinyin = pinyinKeysFor(name);
    return keys.pinyin->full.contains(letters) || keys.pinyin->initials.contains(letters);
}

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
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return a.sortKey < b.sortKey;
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

QHash<QString, PinyinKeys> pinyinFor(const QStringList& names)
{
    QHash<QString, PinyinKeys> out;
    out.reserve(names.size());
    for (const QString& name : names) out.insert(name, pinyinKeysFor(name));
    return out;
}
