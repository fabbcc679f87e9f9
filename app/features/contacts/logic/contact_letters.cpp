/*
 * Derives an index letter and a sort key from a name's first character, and builds the grouped
 * contacts list from the two. groupContacts sorts the friends by key first and then deals them out
 * by letter, so the order inside a group comes from that first sort, and the groups themselves are
 * ordered last. Letter and key use the same tests on the first character, and nothing is kept
 * between calls.
 */
#include "app/features/contacts/logic/contact_letters.h"

#include "app/core/utils/name_search.h"

#include <algorithm>

namespace {

bool asciiLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool cjkIdeograph(char16_t c)
{
    return c >= 0x4E00 && c <= 0x9FFF;
}

} // namespace

QString firstLetterFor(const QString& name)
{
    static const QString hash = QStringLiteral("#");
    if (name.isEmpty()) return hash;
    const char16_t c = name.at(0).unicode();
    if (asciiLetter(c)) return QString(QChar(c)).toUpper();
    if (!cjkIdeograph(c)) return hash;
    const QString initials = pinyinKeysFor(QString(QChar(c))).initials;
    if (initials.isEmpty()) return hash;
    const QString letter = initials.left(1).toUpper();
    // An initial that is no ASCII letter also files under "#", so the result is "A" to "Z" or "#"
    // and nothing else.
    return asciiLetter(letter.at(0).unicode()) ? letter : hash;
}

QString pinyinSortKey(const QString& name)
{
    if (name.isEmpty()) return {};
    const char16_t c = name.at(0).unicode();
    // The first character decides for the whole name: "李Bob" goes on to become "libob", while
    // "Bob李" returns here as "bob李".
    if (asciiLetter(c) || !cjkIdeograph(c)) return name.toLower();
    // Each ideograph on its own, so one without pinyin stands as "#" in its place.
    QString key;
    for (QChar ch : name) {
        if (!cjkIdeograph(ch.unicode())) {
            key.append(ch.toLower());
            continue;
        }
        const QString syllable = pinyinKeysFor(QString(ch)).full;
        key.append(syllable.isEmpty() ? QStringLiteral("#") : syllable);
    }
    return key;
}

int compareLetterGroup(const QString& a, const QString& b)
{
    if (a == b) return 0;
    // "#" (0x23) is below "A" (0x41) by code unit, so without these two cases it would come first.
    if (a == QLatin1String("#")) return 1;
    if (b == QLatin1String("#")) return -1;
    return a < b ? -1 : 1;
}

ContactGroups groupContacts(const QList<Friendship>& friends)
{
    QList<std::pair<QString, Friendship>> keyed;
    keyed.reserve(friends.size());
    for (const Friendship& f : friends) keyed.append({pinyinSortKey(f.displayName()), f});
    // Equal keys by id, as the list view's index orders them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        if (const int c = QString::compare(x.first, y.first); c != 0) return c < 0;
        return x.second.id < y.second.id;
    });
    ContactGroups groups;
    for (const auto& [key, f] : keyed) {
        const QString letter = firstLetterFor(f.displayName());
        auto it = std::find_if(groups.begin(), groups.end(), [&](const ContactGroup& g) { return g.letter == letter; });
        if (it == groups.end()) groups.append({letter, {f}});
        else it->friends.append(f);
    }
    // Groups were appended as their first friend turned up, so "#" can stand ahead of the letters
    // until this sort.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ContactGroup& x, const ContactGroup& y) { return compareLetterGroup(x.letter, y.letter) < 0; });
    return groups;
}

QList<Friendship> flattenGroups(const ContactGroups& groups)
{
    QList<Friendship> out;
    for (const ContactGroup& g : groups) out.append(g.friends);
    return out;
}

QList<Friendship> searchContacts(const QList<Friendship>& friends, const QString& query)
{
    const QString lowered = query.toLower();
    QList<Friendship> out;
    for (const Friendship& f : friends) {
        if (searchMatches(f.displayName(), query) || searchMatches(f.name, query) || f.bio.toLower().contains(lowered))
            out.append(f);
    }
    return out;
}
