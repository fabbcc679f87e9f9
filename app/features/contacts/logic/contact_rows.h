#pragma once
// The contacts list as its view shows it, one row per line: the shortcut rows and the friends
// under their index letters, or the search hits alone. A friend's row is his place in the
// friends list it was made from (shared with the state, never copied). The index keeps each
// name's sort key, letter and search keys packed in one buffer, so a keystroke or a friend more
// costs a pass over the list, never a transliteration per name.
//
//   ContactIndex index;
//   QList<ContactRow> rows = index.rows(friends, QStringLiteral("zs"));
//   const Friendship& f = friends.at(rows[0].friendAt);
//   index.addPinyin(pinyinOnWorker(index.namesWithoutPinyin(friends)));
//   if (auto change = friendsChangeBetween(before, after)) // a few friends came, left or changed
//       at = index.placeIn(rows, after, friend);            // where each one's row goes

#include "app/core/models/friendship.h"
#include "app/core/utils/name_search.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

using FriendList = QList<Friendship>;

struct ContactRow {
    enum class Kind : quint8 { newFriends, registerAgent, toolsHeader, selfNote, letter, contact, noMatch };
    Kind kind = Kind::contact;
    char16_t letter = 0; // a letter row's letter
    qint32 friendAt = -1; // a contact row's friend: his place in the list the rows stand for

    bool operator==(const ContactRow&) const = default;
};
// Eight bytes: a friend filed near the top of thousands moves the rows under him as one block.
Q_DECLARE_TYPEINFO(ContactRow, Q_PRIMITIVE_TYPE);

// The friends that left, came or changed from one list to the next, by their places in them.
struct FriendsChange {
    FriendList before, after; // shared, not copied
    qsizetype head = 0, tail = 0; // the friends alike at both ends
    QList<qsizetype> gone; // in before
    QList<qsizetype> came; // in after
    QList<std::pair<qsizetype, qsizetype>> changed; // before, after: the same id, a new record
    // Every friend of both middles, before and after, in the order of before.
    QList<std::pair<qsizetype, qsizetype>> kept;

    // Where the friend at that place before stands after; -1 when he left.
    qsizetype placeAfter(qsizetype before) const;
};

// What differs between two lists, looked for only between their common ends; none when more
// than `limit` friends differ there (a reload: listing again costs less).
std::optional<FriendsChange> friendsChangeBetween(const FriendList& before, const FriendList& after, qsizetype limit = 64);

class ContactIndex {
public:
    // Without a query the shortcut rows, then the friends grouped as groupContacts groups them
    // (equal keys by id); with one (trimmed) the friends searchContacts finds, in the given order,
    // or one noMatch row.
    QList<ContactRow> rows(const FriendList& friends, const QString& query);
    // Where the friend's row stands, or would stand, in grouped rows (rows(friends, {}) and
    // their edits) that point into friends: the first row that does not come before it. A
    // binary search.
    qsizetype placeIn(const QList<ContactRow>& rows, const FriendList& friends, const Friendship& f);
    // The letter the friend is filed under: 'A' to 'Z' or '#'.
    char16_t letterOf(const Friendship& f);
    // Drops the keys of names no friend holds any more, once they outnumber the friends.
    void prune(const FriendList& friends);
    // The names a search may need the pinyin of that the index does not hold yet.
    QStringList namesWithoutPinyin(const FriendList& friends) const;
    // The same for the names the index met since the last call (only those: a friends change
    // costs no pass over every name for it).
    QStringList takeNewNamesWithoutPinyin();
    void addPinyin(const QHash<QString, PinyinKeys>& keys);

private:
    // One name's keys; the texts stand in text_ (the lower-cased name only when it differs from
    // the name, the sort key only when it differs from that).
    struct Keys {
        QString name; // shared with a friend's record
        quint32 lowerAt = 0, sortAt = 0, pinyinAt = 0; // the pinyin: the whole form, then the initials
        quint16 lowerLen = 0, sortLen = 0, fullLen = 0, initialsLen = 0;
        quint8 rank = 0; // of the letter: "A" 0 to "Z" 25, "#" 26
        quint8 flags = 0;
    };
    enum Flag : quint8 { ownLower = 1, ownSort = 2, sorted = 4, hasPinyin = 8 };

    quint32 find(const QString& name) const; // an index into keys_, or kNone
    quint32 keysFor(const QString& name);
    quint32 sortedKeysFor(const QString& name);
    void setPinyin(quint32 at, const PinyinKeys& pinyin);
    bool nameMatches(const QString& name, QStringView lowered, QStringView letters);
    quint32 append(QStringView text);
    void placeInTable(quint32 at);
    void rehash(std::size_t width);
    void trim();
    QStringView lowerOf(const Keys& k) const;
    QStringView sortKeyOf(const Keys& k) const;
    quint64 prefixOf(const Keys& k) const;

    static constexpr quint32 kNone = 0xffffffffu;
    std::vector<Keys> keys_;
    // Open addressing over keys_: each slot an index plus one, 0 empty.
    std::vector<quint32> table_;
    QString text_;
    std::vector<quint32> fresh_; // met since the last takeNewNamesWithoutPinyin
};

// The pinyin keys of the names, worked out one by one (slow: run it off the UI thread).
QHash<QString, PinyinKeys> pinyinFor(const QStringList& names);
