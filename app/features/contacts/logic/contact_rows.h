#pragma once
// The contacts list as its view shows it, one row per line: the shortcut rows and the friends
// under their index letters, or the search hits alone. The index keeps each name's sort key,
// letter and search keys, so a keystroke or a friend more costs a pass over the list, never a
// transliteration per name.
//
//   ContactIndex index;
//   QList<ContactRow> rows = index.rows(friends, QStringLiteral("zs"));
//   index.addPinyin(pinyinOnWorker(index.namesWithoutPinyin(friends)));
//   if (auto change = friendsChangeBetween(before, after)) // a few friends came, left or changed
//       at = index.placeIn(rows, friend);                  // where each one's row goes

#include "app/core/models/friendship.h"
#include "app/core/utils/name_search.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

struct ContactRow {
    enum class Kind { newFriends, registerAgent, toolsHeader, selfNote, letter, contact, noMatch };
    Kind kind = Kind::contact;
    QString key; // a letter row's letter, a contact's id
    Friendship friendship;

    bool operator==(const ContactRow&) const = default;
    bool sameKey(const ContactRow& o) const { return kind == o.kind && key == o.key; }
};
// Strings only: a friend filed near the top of thousands moves the rows under him as one block.
Q_DECLARE_TYPEINFO(ContactRow, Q_RELOCATABLE_TYPE);

// The friends that left, came or changed from one list to the next.
struct FriendsChange {
    QList<Friendship> gone;
    QList<Friendship> came;
    QList<std::pair<Friendship, Friendship>> changed; // before, after: the same id
};

// What differs between two lists, looked for only between their common ends; none when more
// than `limit` friends differ there (a reload: listing again costs less).
std::optional<FriendsChange> friendsChangeBetween(const QList<Friendship>& before, const QList<Friendship>& after,
                                                  qsizetype limit = 64);

class ContactIndex {
public:
    // Without a query the shortcut rows, then the friends grouped as groupContacts groups them
    // (equal keys by id); with one (trimmed) the friends searchContacts finds, in the given order,
    // or one noMatch row.
    QList<ContactRow> rows(const QList<Friendship>& friends, const QString& query);
    // Where the friend's row stands, or would stand, in grouped rows (rows(friends, {}) and
    // their edits): the first row that does not come before it. A binary search.
    qsizetype placeIn(const QList<ContactRow>& rows, const Friendship& f);
    // The letter the friend is filed under.
    QString letterOf(const Friendship& f);
    // Drops the keys of names no friend holds any more, once they outnumber the friends.
    void prune(const QList<Friendship>& friends);
    // The names a search may need the pinyin of that the index does not hold yet.
    QStringList namesWithoutPinyin(const QList<Friendship>& friends) const;
    // The same for the names the index met since the last call (only those: a friends change
    // costs no pass over every name for it).
    QStringList takeNewNamesWithoutPinyin();
    void addPinyin(const QHash<QString, PinyinKeys>& keys);

private:
    struct NameKeys {
        QString lower;
        QString sortKey;
        QString letter;
        int letterRank = 0; // "A" 0 to "Z" 25, "#" 26
        // The rank and the key's first three code units: most comparisons end here.
        quint64 prefix = 0;
        bool sorted = false;
        std::optional<PinyinKeys> pinyin;
    };
    NameKeys& keysFor(const QString& name);
    NameKeys& sortedKeysFor(const QString& name);
    bool nameMatches(const QString& name, const QString& lowered, const QString& letters);

    QHash<QString, NameKeys> names_;
    QStringList newNames_;
};

// The pinyin keys of the names, worked out one by one (slow: run it off the UI thread).
QHash<QString, PinyinKeys> pinyinFor(const QStringList& names);
