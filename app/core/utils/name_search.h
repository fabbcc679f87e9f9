#pragma once
// Name search of the lists: a plain substring match, or for an ASCII-letter query a match
// against the name's pinyin (the whole form "zhangsan" or the initials "zs").
//
//   if (searchMatches(friend.displayName, filterText)) visible.push_back(friend);

#include <QString>

#include <cstddef>

bool searchMatches(const QString& name, const QString& query);

// The two pinyin search keys of a name, lower-case ASCII: `full` joins the syllables without
// separator, `initials` holds the first letter of each syllable.
struct PinyinKeys {
    QString full;
    QString initials;
};

// Keys of a name from the process-wide cache (512 entries, cleared whole when full).
PinyinKeys pinyinKeysFor(const QString& name);
std::size_t pinyinCacheSize();
